#pragma once

#include "test_support/TlsPeers.h"

// The engine's tests and benchmark name the shared TLS peers in their own namespace.
namespace zal::modbus::testing {
using ::zal::test_support::ListeningProcess;
using ::zal::test_support::SocketServer;
using ::zal::test_support::StartOpensslServer;
using ::zal::test_support::StartSocat;
using ::zal::test_support::TlsFiles;
}  // namespace zal::modbus::testing
