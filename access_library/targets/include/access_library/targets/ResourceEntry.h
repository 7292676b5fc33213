#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library_interface/Text.h"

// What a resource names: the kind of target behind it and how to reach it. The resource files
// (registry/ResourceFile.h) are read into these entries, and a target is made from one, so the
// entry lives below both.
namespace zal::access {

// The kinds of target a resource file can name.
enum class TargetKind : std::uint8_t {
    Simulated,     // "simulated": the built-in simulated target
    ModbusTcp,     // "modbus-tcp": a device reached over Modbus TCP
    ModbusRtu,     // "modbus-rtu": a device on a serial line (Modbus RTU)
    ModbusRtuTcp,  // "modbus-rtu-tcp": RTU frames over TCP, through a serial gateway
    ModbusTls,     // "modbus-tls": Modbus/TCP Security, MBAP over TLS with certificates
};

// The parity of a serial line.
enum class LineParity : std::uint8_t { None, Even, Odd };

// One [[resource]] table of a resource file, with every default filled in.
struct ResourceEntry {
    Text id;  // canonical form, as CanonicalResourceId gives it
    TargetKind target = TargetKind::ModbusTcp;
    // TCP (modbus-tcp, modbus-rtu-tcp, modbus-tls): an IPv4 literal, or an IPv6 literal without
    // brackets and with its zone where one applies ("::1", "fe80::1%eth0"); "localhost" is stored
    // as "127.0.0.1".
    std::string host;
    std::uint16_t port = 502;  // 802 for modbus-tls
    std::uint8_t unit = 1;
    // Modbus/TCP Security (modbus-tls): the CAs the device's certificate must lead to (required),
    // our certificate and its private key (both or neither), and the name the device's
    // certificate must hold ("localhost" when the host was given so, else the host's address).
    // Paths as given, or made absolute from the resource file's folder.
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string serverName;
    // A serial line (modbus-rtu): the device and its settings.
    std::string device;
    std::uint32_t baud = 19200;
    LineParity parity = LineParity::Even;
    std::uint8_t dataBits = 8;
    std::uint8_t stopBits = 1;
    bool echo = false;                        // an RS-485 adapter that gives back what it sends
    std::optional<std::uint16_t> identityAt;  // IR address of the identity block; none for "none"
    std::string project;                      // shown for a device without identity block
    std::uint32_t timeoutMs = 50;
    std::uint32_t openTimeoutMs = 500;
    std::uint32_t backoffMs = 100;
    std::uint32_t backoffMaxMs = 2000;
    std::string description;
    // Where it was defined: the file and the line of its [[resource]] header (empty and 0 for
    // entries not read from a file).
    std::string file;
    int line = 0;
};

}  // namespace zal::access
