#pragma once

#include <memory>
#include <string>

namespace zal::modbus {
class TraceSink;
}  // namespace zal::modbus

namespace zal::access::facade {

// The frame trace that the environment asks for: ZOLV_ACCESS_TRACE=FILE (text lines) and
// ZOLV_ACCESS_PCAP=FILE (a capture Wireshark reads), for programs that have no other way to
// turn it on (the window). Read at every creation of a library instance that was given no sink
// of its own; each file is opened once per process, and every instance that names it shares its
// one sink, so that two instances never empty each other's file. The sinks live until the process
// ends (then everything is written out).
struct EnvironmentTrace {
    std::shared_ptr<::zal::modbus::TraceSink> sink;  // none when neither variable names a file
    // A file that cannot be opened, said once per process: to the instance whose creation tried
    // it first. Empty when there is nothing to say.
    std::wstring warning;
};
EnvironmentTrace TraceFromEnvironment();

}  // namespace zal::access::facade
