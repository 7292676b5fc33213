/*
 * Checks how TOML text becomes resource entries and problem messages, first from strings through
 * ParseResourceFile, then from disk through LoadResourceFile, and lastly through
 * ResourceSearchPath, the registry and a library that opens a resource. The expected messages are
 * compared almost always as whole strings, so a change of wording, line number or order in the
 * parser shows up here. The environment belongs to the whole process, so two fixtures save the
 * variables they touch, clear them before a test and put them back afterwards. Tests that need
 * files build them in a TempDir.
 */
#include "access_library/registry/ResourceFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "access_library/Factory.h"
#include "access_library/registry/ResourceRegistry.h"
#include "access_library/text/Errors.h"

namespace zal::access {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

using testing::Narrow;

// Joins the problems into one string, so that a failed expectation prints the messages themselves.
// An empty list gives an empty string, because the line break is added after a part and not
// between parts.
std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        out += part + "\n";
    }
    return out;
}

// Upper case on purpose: entries hold their id in upper case whatever the file wrote, as the first
// test shows with a lower-case id, and the comparison with this text is exact.
constexpr const char* kModbusId = "{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}";

// The four entries play different parts: one gives nearly every key of a TCP resource, one gives
// the bare minimum, one sets values above the defaults of related keys, and one has a target that
// needs no host. The name "devices.toml" is a label for the parser here; the text comes from the
// string.
TEST(ResourceFileTest, ReadsEveryKeyAndFillsInTheDefaults) {
    const ResourceFileResult result = ParseResourceFile(R"(# a comment
[[resource]]
id = "{7d3e2a10-5b64-4c1f-9e8a-2f6b0c4d1a35}"
target = "modbus-tcp"
host = "127.0.10.200"
port = 1502
unit = 255
identity = "IR 100"
project = "PUMP_STATION_2"
timeout_ms = 80
open_timeout_ms = 900
backoff_ms = 250
backoff_max_ms = 8000
description = "Pump station, \"north\" hall"

[[resource]]
id = "{00000000-0000-0000-0000-000000000001}"
target = "modbus-tcp"
host = "localhost"

[[resource]]
id = "{00000000-0000-0000-0000-000000000002}"
target = "modbus-tcp"
host = "127.0.0.1"
unit = 0
identity = "ir	7"
timeout_ms = 2000
backoff_ms = 5000

[[resource]]
id = "{00000000-0000-0000-0000-000000000003}"
target = "simulated"
project = "TEST_ZOLVACCESSLIBRARY01"
)",
                                                        "devices.toml");
    EXPECT_TRUE(result.found);
    EXPECT_EQ(Join(result.problems), "");
    // ASSERT, not EXPECT, because the lines below index the list; with fewer entries they would
    // read past its end.
    ASSERT_EQ(result.entries.size(), 4u);

    const ResourceEntry& full = result.entries[0];
    // The file has this id in lower case and as UTF-8 text; the entry holds it in upper case as a
    // wide string. Comparisons by id elsewhere rely on this one spelling.
    EXPECT_EQ(full.id, L"{7D3E2A10-5B64-4C1F-9E8A-2F6B0C4D1A35}");
    EXPECT_EQ(full.target, TargetKind::ModbusTcp);
    EXPECT_EQ(full.host, "127.0.10.200");
    EXPECT_EQ(full.port, 1502);
    EXPECT_EQ(full.unit, 255);
    // The number after "IR" is held as an optional, so that address 0 stays distinct from no
    // identity at all. "IR 100" gives 100, and an entry without the key gives nullopt.
    EXPECT_EQ(full.identityAt, std::optional<std::uint16_t>(100));
    EXPECT_EQ(full.project, "PUMP_STATION_2");
    EXPECT_EQ(full.timeoutMs, 80u);
    EXPECT_EQ(full.openTimeoutMs, 900u);
    EXPECT_EQ(full.backoffMs, 250u);
    EXPECT_EQ(full.backoffMaxMs, 8000u);
    EXPECT_EQ(full.description, "Pump station, \"north\" hall");
    EXPECT_EQ(full.file, "devices.toml");
    EXPECT_EQ(full.line, 2);

    const ResourceEntry& defaults = result.entries[1];
    EXPECT_EQ(defaults.host, "127.0.0.1");  // localhost, never looked up
    EXPECT_EQ(defaults.port, 502);
    EXPECT_EQ(defaults.unit, 1);
    EXPECT_EQ(defaults.identityAt, std::nullopt);
    EXPECT_EQ(defaults.project, "");
    EXPECT_EQ(defaults.timeoutMs, 50u);
    EXPECT_EQ(defaults.openTimeoutMs, 500u);
    EXPECT_EQ(defaults.backoffMs, 100u);
    EXPECT_EQ(defaults.backoffMaxMs, 2000u);
    EXPECT_EQ(defaults.line, 16);

    // Defaults below a value given rise to it, so that they never contradict it.
    const ResourceEntry& raised = result.entries[2];
    EXPECT_EQ(raised.unit, 0);
    // Written as "ir", a tab and 7 in the file: neither the case of the letters nor the kind of
    // white space before the address matters.
    EXPECT_EQ(raised.identityAt, std::optional<std::uint16_t>(7));
    // With no open_timeout_ms given, the default of 500 would lie below timeout_ms = 2000, so it
    // becomes 2000. In the same way the backoff_max_ms default of 2000 rises to the given
    // backoff_ms of 5000. Values written out in the file are refused instead of raised, as the
    // next test shows.
    EXPECT_EQ(raised.openTimeoutMs, 2000u);
    EXPECT_EQ(raised.backoffMaxMs, 5000u);

    EXPECT_EQ(result.entries[3].target, TargetKind::Simulated);
    EXPECT_EQ(result.entries[3].project, "TEST_ZOLVACCESSLIBRARY01");
}

// Each faulty entry stands between two good ones at line 6; it is skipped with its reason, and the
// others load.
TEST(ResourceFileTest, AFaultyEntryIsSkippedWithItsLineAndReason) {
    // The body is pasted under a [[resource]] header, so it must not end in a line break; the test
    // adds the blank line that follows it.
    struct Case {
        const char* body;  // the keys of the faulty entry, from line 7 on
        // The one complete message expected, starting with file and line. An entry with several
        // faults still gives a single message.
        const char* problem;
    };
    const Case cases[] = {
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhots = "
         "\"127.0.0.1\"",
         "f.toml:9: unknown key \"hots\"; a resource has id, target, host, port, device, unit, "
         "identity, project, timeout_ms and the others RESOURCES_FORMAT.md lists"},
        {"target = \"modbus-tcp\"\nhost = \"127.0.0.1\"", "f.toml:6: the resource has no id"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\nhost = \"127.0.0.1\"",
         "f.toml:6: the resource has no target; expected \"modbus-tcp\", \"modbus-rtu\", "
         "\"modbus-rtu-tcp\", \"modbus-tls\" or \"simulated\""},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"",
         "f.toml:6: the resource has no host; a modbus-tcp resource needs one"},
        {"id = \"00000000-0000-0000-0000-0000000000AA\"\ntarget = \"simulated\"",
         "f.toml:7: id \"00000000-0000-0000-0000-0000000000AA\" is not a resource identifier; "
         "expected the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} with hexadecimal digits"},
        {"id = 17\ntarget = \"simulated\"", "f.toml:7: id must be a string, not an integer"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-ascii\"",
         "f.toml:8: target \"modbus-ascii\" is unknown; expected \"modbus-tcp\", \"modbus-rtu\", "
         "\"modbus-rtu-tcp\", \"modbus-tls\" or \"simulated\""},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"plc.example.com\"",
         "f.toml:9: host \"plc.example.com\" is no IPv4 or IPv6 address such as 127.0.0.1 or "
         "::1 (host names other than localhost are not looked up)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.000.0.1\"",
         "f.toml:9: host \"127.000.0.1\" is no IPv4 or IPv6 address such as 127.0.0.1 or "
         "::1 (host names other than localhost are not looked up)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nport = 0",
         "f.toml:10: port 0 is out of range 1..65535"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nport = \"502\"",
         "f.toml:10: port must be an integer, not a string"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nport = 502.0",
         "f.toml:10: port must be an integer, not a floating-point number"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nunit = 248",
         "f.toml:10: unit 248 is out of range 0..247 or 255"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nunit = 256",
         "f.toml:10: unit 256 is out of range 0..255"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nidentity = \"HR 0\"",
         "f.toml:10: identity \"HR 0\" is neither \"none\" nor \"IR\" and an address 0..65535, "
         "e.g. \"IR 0\""},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nidentity = \"IR 65536\"",
         "f.toml:10: identity \"IR 65536\" is neither \"none\" nor \"IR\" and an address "
         "0..65535, e.g. \"IR 0\""},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nproject = \"PUMP STATION\"",
         "f.toml:10: project \"PUMP STATION\" is no project name (letters, digits and _, at most "
         "128)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\ntimeout_ms = 10001",
         "f.toml:10: timeout_ms 10001 is out of range 2..10000"},
        // A call of 1 ms can never send a request.
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\ntimeout_ms = 1",
         "f.toml:10: timeout_ms 1 is out of range 2..10000: a request is sent only with 1 ms or "
         "more of the call's time left, so a call needs 2 ms at least"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\ntimeout_ms = 100\nopen_timeout_ms = 99",
         "f.toml:11: open_timeout_ms 99 is out of range 100..30000 (at least timeout_ms)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nopen_timeout_ms = 30001",
         "f.toml:10: open_timeout_ms 30001 is out of range 1..30000"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nbackoff_ms = 0",
         "f.toml:10: backoff_ms 0 is out of range 1..60000"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nbackoff_ms = 300\nbackoff_max_ms = 200",
         "f.toml:11: backoff_max_ms 200 is out of range 300..600000 (at least backoff_ms)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nbackoff_max_ms = 600001",
         "f.toml:10: backoff_max_ms 600001 is out of range 1..600000"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\ndescription = [\"a\"]",
         "f.toml:10: description must be a string, not an array"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"simulated\"\nproject = "
         "\"TEST_ZOLVACCESSLIBRARY01\"\nport = 502",
         "f.toml:10: port does not apply to a simulated resource, which takes only id, target, "
         "project and description"},
        // A key of control characters shows them as "?".
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"simulated\"\n\"ho\\u0001\\n"
         "st\" = 1",
         "f.toml:9: unknown key \"ho??st\"; a resource has id, target, host, port, device, unit, "
         "identity, project, timeout_ms and the others RESOURCES_FORMAT.md lists"},
        // IPv6 literals, but no name and no zone that is no interface of this machine.
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"fe80::1%nosuchinterface0\"",
         "f.toml:9: host \"fe80::1%nosuchinterface0\" is no IPv4 or IPv6 address such as "
         "127.0.0.1 or ::1 (host names other than localhost are not looked up)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"[::1]:502\"",
         "f.toml:9: host \"[::1]:502\" is no IPv4 or IPv6 address such as 127.0.0.1 or ::1 (host "
         "names other than localhost are not looked up)"},
        // A serial line: its keys and their values, and what does not apply to it.
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu\"",
         "f.toml:6: the resource has no device; a modbus-rtu resource needs one, such as device = "
         "\"/dev/ttyUSB0\""},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu\"\ndevice = "
         "\"ttyUSB0\"",
         "f.toml:9: device \"ttyUSB0\" is no absolute path of a serial device such as "
         "/dev/ttyUSB0"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu\"\ndevice = "
         "\"/tmp/zal-no-line-0\"\nbaud = 12345",
         "f.toml:10: baud 12345 is no rate a serial line takes here; the rates are 50, 75, 110, "
         "134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, "
         "230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, "
         "3000000, 3500000, 4000000"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu\"\ndevice = "
         "\"/tmp/zal-no-line-0\"\nbaud = 0",
         "f.toml:10: baud 0 is out of range 1..4000000"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu\"\ndevice = "
         "\"/tmp/zal-no-line-0\"\nparity = \"mark\"",
         "f.toml:10: parity \"mark\" is unknown; expected \"none\", \"even\" or \"odd\""},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu\"\ndevice = "
         "\"/tmp/zal-no-line-0\"\ndata_bits = 9",
         "f.toml:10: data_bits 9 is out of range 7..8"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu\"\ndevice = "
         "\"/tmp/zal-no-line-0\"\nstop_bits = 3",
         "f.toml:10: stop_bits 3 is out of range 1..2"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu\"\ndevice = "
         "\"/tmp/zal-no-line-0\"\necho = 1",
         "f.toml:10: echo must be a boolean (true or false), not an integer"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu\"\ndevice = "
         "\"/tmp/zal-no-line-0\"\nunit = 0",
         "f.toml:10: unit 0 is out of range 1..247 for modbus-rtu (0 is the broadcast, to which no "
         "device answers)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu\"\ndevice = "
         "\"/tmp/zal-no-line-0\"\nunit = 255",
         "f.toml:10: unit 255 is out of range 1..247 for modbus-rtu (0 is the broadcast, to which "
         "no device answers)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu\"\ndevice = "
         "\"/tmp/zal-no-line-0\"\nhost = \"127.0.0.1\"",
         "f.toml:10: host does not apply to a modbus-rtu resource, which is reached by its "
         "device"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu-tcp\"\nhost = "
         "\"::1\"\nunit = 0",
         "f.toml:10: unit 0 is out of range 1..247 for modbus-rtu-tcp (0 is the broadcast, to "
         "which no device answers)"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-rtu-tcp\"\nport = 502",
         "f.toml:6: the resource has no host; a modbus-rtu-tcp resource needs one"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nbaud = 9600",
         "f.toml:10: baud does not apply to a modbus-tcp resource; device and the line's settings "
         "are for modbus-rtu"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"simulated\"\nproject = "
         "\"TEST_ZOLVACCESSLIBRARY01\"\ndevice = \"/tmp/zal-no-line-0\"",
         "f.toml:10: device does not apply to a simulated resource, which takes only id, target, "
         "project and description"},
        // Modbus/TCP Security: its files, and what applies to it alone.
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tls\"\nhost = "
         "\"127.0.0.1\"",
         "f.toml:6: the resource has no ca_file; a modbus-tls resource needs the CA that issued "
         "the device's certificate, such as ca_file = \"plant-ca.pem\""},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tls\"\nca_file = "
         "\"ca.pem\"",
         "f.toml:6: the resource has no host; a modbus-tls resource needs one"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tls\"\nhost = "
         "\"127.0.0.1\"\nca_file = \"ca.pem\"\ncert_file = \"me.pem\"",
         "f.toml:6: the resource has cert_file without key_file: cert_file and key_file go "
         "together; give both or neither"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tls\"\nhost = "
         "\"127.0.0.1\"\nca_file = \"ca.pem\"\nkey_file = \"me.key\"",
         "f.toml:6: the resource has key_file without cert_file: cert_file and key_file go "
         "together; give both or neither"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tls\"\nhost = "
         "\"127.0.0.1\"\nca_file = \"\"",
         "f.toml:10: ca_file \"\" is no file name; give the path of a PEM file"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tls\"\nhost = "
         "\"127.0.0.1\"\nca_file = \"ca.pem\"\nserver_name = \"plc 7\"",
         "f.toml:11: server_name \"plc 7\" is no name a certificate holds; give a DNS name such "
         "as plc-7.example or an address such as 127.0.0.1"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tcp\"\nhost = "
         "\"127.0.0.1\"\nca_file = \"ca.pem\"",
         "f.toml:10: ca_file does not apply to a modbus-tcp resource; ca_file, cert_file, "
         "key_file and server_name are for modbus-tls"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"modbus-tls\"\nhost = "
         "\"127.0.0.1\"\nca_file = \"ca.pem\"\nbaud = 9600",
         "f.toml:11: baud does not apply to a modbus-tls resource; device and the line's settings "
         "are for modbus-rtu"},
        {"id = \"{00000000-0000-0000-0000-0000000000AA}\"\ntarget = \"simulated\"\nproject = "
         "\"TEST_ZOLVACCESSLIBRARY01\"\nserver_name = \"x\"",
         "f.toml:10: server_name does not apply to a simulated resource, which takes only id, "
         "target, project and description"},
        // Of several faults, the first in the file is named.
        {"port = 0\nid = \"{00000000-0000-0000-0000-0000000000AA}\"\nzzz = 1\ntarget = "
         "\"modbus-tcp\"\nhost = \"127.0.0.1\"",
         "f.toml:7: port 0 is out of range 1..65535"},
    };
    for (const Case& c : cases) {
        // The messages name the same file in all cases, so the body is put into the failure output
        // to tell which case failed.
        SCOPED_TRACE(c.body);
        const std::string text = std::string("[[resource]]\nid = \"{00000000-0000-0000-0000-") +
                                 "000000000001}\"\ntarget = \"simulated\"\nproject = " +
                                 "\"TEST_ZOLVACCESSLIBRARY01\"\n\n[[resource]]\n" + c.body +
                                 "\n\n[[resource]]\nid = \"{00000000-0000-0000-0000-" +
                                 "000000000002}\"\ntarget = \"modbus-tcp\"\nhost = \"127.0.0.1\"\n";
        const ResourceFileResult result = ParseResourceFile(text, "f.toml");
        // ElementsAre with one element demands exactly one problem. It therefore also fails when a
        // faulty entry reports a follow-up fault, or when one of the good neighbours is blamed.
        EXPECT_THAT(result.problems, ElementsAre(c.problem));
        ASSERT_EQ(result.entries.size(), 2u);
        // The two ids show which entries survived and that the file's order is kept; the entry
        // after the fault matters most, as it proves that parsing went on.
        EXPECT_EQ(result.entries[0].id, L"{00000000-0000-0000-0000-000000000001}");
        EXPECT_EQ(result.entries[1].id, L"{00000000-0000-0000-0000-000000000002}");
    }
}

// A Modbus/TCP Security resource: port 802 by default; the server's name is the host as given
// ("localhost" stays a name, an address stays the address) unless server_name says otherwise;
// relative file names are found from the resource file's folder, absolute ones kept.
TEST(ResourceFileTest, ReadsATlsResourceWithItsDefaults) {
    // The raw string begins with a line break and the file name carries a folder, because that
    // folder is what relative file names are joined to. The test creates none of the named PEM
    // files and still expects no problems, so reading an entry must not depend on their being
    // there.
    const ResourceFileResult result = ParseResourceFile(R"(
[[resource]]
id = "{00000000-0000-0000-0000-000000000001}"
target = "modbus-tls"
host = "localhost"
ca_file = "pki/ca.pem"
cert_file = "/etc/zolv/operator.pem"
key_file = "operator.key"

[[resource]]
id = "{00000000-0000-0000-0000-000000000002}"
target = "modbus-tls"
host = "[::1]"
port = 8020
unit = 3
ca_file = "ca.pem"
server_name = "plc-7.example"

[[resource]]
id = "{00000000-0000-0000-0000-000000000003}"
target = "modbus-tls"
host = "127.0.0.2"
ca_file = "ca.pem"
)",
                                                        "/srv/plant/devices.toml");
    EXPECT_THAT(result.problems, ElementsAre());
    ASSERT_EQ(result.entries.size(), 3u);
    const ResourceEntry& local = result.entries[0];
    EXPECT_EQ(local.target, TargetKind::ModbusTls);
    EXPECT_EQ(local.host, "127.0.0.1");
    EXPECT_EQ(local.port, 802);
    EXPECT_EQ(local.serverName, "localhost");
    // "pki/ca.pem" joined to the folder of /srv/plant/devices.toml. The certificate two lines down
    // starts with a slash and is left as it is.
    EXPECT_EQ(local.caFile, "/srv/plant/pki/ca.pem");
    EXPECT_EQ(local.certFile, "/etc/zolv/operator.pem");
    EXPECT_EQ(local.keyFile, "/srv/plant/operator.key");
    const ResourceEntry& named = result.entries[1];
    // The brackets around the IPv6 literal are taken off, so the host can be handed on as a plain
    // address.
    EXPECT_EQ(named.host, "::1");
    EXPECT_EQ(named.port, 8020);
    EXPECT_EQ(named.unit, 3);
    EXPECT_EQ(named.serverName, "plc-7.example");
    // cert_file and key_file go together, and leaving out both is allowed: the entry then simply
    // has no client certificate, which is not a problem of the file.
    EXPECT_EQ(named.certFile, "");
    EXPECT_EQ(named.keyFile, "");
    // Without server_name, an address given as host becomes the expected name unchanged, here
    // 127.0.0.2.
    EXPECT_EQ(result.entries[2].serverName, "127.0.0.2");
    EXPECT_EQ(result.entries[2].port, 802);
}

// The keys of a serial line and of a gateway, with their defaults: 19200 baud 8E1 (8N2 without
// parity, as the serial line standard says), no echo, unit 1, 100 ms for a serial line; IPv6
// literals for TCP, given back without brackets.
TEST(ResourceFileTest, ReadsTheKeysOfSerialLinesAndGatewaysWithTheirDefaults) {
    // Five entries in the file's order: a serial line with defaults alone, one with most settings
    // given, one with odd parity and its stop bits written out, a gateway reached over TCP that
    // carries RTU frames, and a plain TCP resource with a bracketed IPv6 host.
    const ResourceFileResult result = ParseResourceFile(R"(
[[resource]]
id = "{00000000-0000-0000-0000-000000000001}"
target = "modbus-rtu"
device = "/tmp/zal-no-line-0"

[[resource]]
id = "{00000000-0000-0000-0000-000000000002}"
target = "modbus-rtu"
device = "/tmp/zal-no-line-by-id"
baud = 115200
parity = "none"
data_bits = 7
unit = 247
echo = true
timeout_ms = 30

[[resource]]
id = "{00000000-0000-0000-0000-000000000003}"
target = "modbus-rtu"
device = "/tmp/zal-no-line-1"
parity = "odd"
stop_bits = 2

[[resource]]
id = "{00000000-0000-0000-0000-000000000004}"
target = "modbus-rtu-tcp"
host = "::1"
port = 5020
unit = 5

[[resource]]
id = "{00000000-0000-0000-0000-000000000005}"
target = "modbus-tcp"
host = "[::1]"
)",
                                                        "f.toml");
    EXPECT_THAT(result.problems, ElementsAre());
    ASSERT_EQ(result.entries.size(), 5u);
    const ResourceEntry& plain = result.entries[0];
    EXPECT_EQ(plain.target, TargetKind::ModbusRtu);
    EXPECT_EQ(plain.device, "/tmp/zal-no-line-0");
    EXPECT_EQ(plain.baud, 19200u);
    EXPECT_EQ(plain.parity, LineParity::Even);
    EXPECT_EQ(plain.dataBits, 8);
    // One stop bit follows from the default even parity. The default is worked out from the
    // parity, so it cannot be a fixed number: the second entry has parity "none", gives no
    // stop_bits and gets 2.
    EXPECT_EQ(plain.stopBits, 1);
    EXPECT_FALSE(plain.echo);
    EXPECT_EQ(plain.unit, 1);
    // A serial line gets 100 ms where the TCP targets get 50. The default open_timeout_ms stays at
    // 500, since it is already above the call's time.
    EXPECT_EQ(plain.timeoutMs, 100u);
    EXPECT_EQ(plain.openTimeoutMs, 500u);
    EXPECT_EQ(plain.host, "");
    const ResourceEntry& fast = result.entries[1];
    EXPECT_EQ(fast.baud, 115200u);
    EXPECT_EQ(fast.parity, LineParity::None);
    EXPECT_EQ(fast.dataBits, 7);
    // The file gives no stop_bits for this entry. Parity "none" frees one bit of the character and
    // the second stop bit fills its place, which holds with 7 data bits too.
    EXPECT_EQ(fast.stopBits, 2);
    EXPECT_TRUE(fast.echo);
    EXPECT_EQ(fast.unit, 247);
    EXPECT_EQ(fast.timeoutMs, 30u);
    EXPECT_EQ(result.entries[2].parity, LineParity::Odd);
    // Here the 2 is written in the file; odd parity alone would not lead to it under the rule that
    // ties two stop bits to no parity.
    EXPECT_EQ(result.entries[2].stopBits, 2);
    const ResourceEntry& gateway = result.entries[3];
    EXPECT_EQ(gateway.target, TargetKind::ModbusRtuTcp);
    EXPECT_EQ(gateway.host, "::1");
    EXPECT_EQ(gateway.port, 5020);
    EXPECT_EQ(gateway.unit, 5);
    // The gateway is reached over TCP, so it has the default time of a TCP resource and not the
    // 100 ms of a serial line, although both use RTU frames.
    EXPECT_EQ(gateway.timeoutMs, 50u);
    // The host helper is used directly from here on, for spellings that need no whole entry. A
    // zone is accepted when it names an interface of the machine, and lo is the loopback of Linux.
    // An IPv4-mapped address is given back as written. A percent sign without a zone is refused,
    // and so is an address with two "::", because the number of zeros each stands for would be
    // open.
    EXPECT_EQ(result.entries[4].host, "::1");
    EXPECT_EQ(HostAddress("fe80::1%lo"), "fe80::1%lo");
    EXPECT_EQ(HostAddress("::ffff:127.0.0.1"), "::ffff:127.0.0.1");
    EXPECT_EQ(HostAddress("::1%"), std::nullopt);
    EXPECT_EQ(HostAddress("1::2::3"), std::nullopt);
}

// Faults of the file as a whole. A good entry follows each case: a TOML syntax error gives line
// and column and no entries at all; keys outside [[resource]] tables are skipped like faulty
// entries.
TEST(ResourceFileTest, FaultsOfTheWholeFile) {
    // The problems are compared as a whole list and the entries by number, because a case either
    // loses the file completely, with 0 entries, or keeps the good entry that follows, with 1.
    struct Case {
        const char* text;
        std::vector<std::string> problems;
        std::size_t entries;
    };
    const Case cases[] = {
        {"[[resource]]\nid = \"{00000000-0000-0000-0000-000000000002}\"\nid = \"x\"\n",
         {"f.toml:3:6: Error while parsing key-value pair: cannot redefine existing string 'id'"},
         0},
        {"[[resource]]\nport = 5\n[[resource]\n",
         {"f.toml:3:12: Error while parsing table header: expected ']', saw '\\n'"},
         0},
        {"a = \"\x01\"\n",
         {"f.toml:1:6: Error while parsing string: unescaped control characters other than TAB "
          "(U+0009) are explicitly prohibited"},
         0},
        {"title = \"my devices\"\n\n",
         {"f.toml:1: unknown key \"title\"; a resource file holds only [[resource]] tables"},
         1},
        {"[resource]\nid = \"x\"\n",
         {"f.toml:3:1: Error while parsing table header: cannot redefine existing table "
          "'resource' as array-of-tables"},
         0},
        {"", {}, 1},
    };
    // Must start with a [[resource]] header, since it is appended directly to the case's text.
    // That text therefore has to end with a line break unless it is empty.
    const std::string good =
        "[[resource]]\nid = \"{00000000-0000-0000-0000-000000000001}\"\ntarget = "
        "\"simulated\"\nproject = \"TEST_ZOLVACCESSLIBRARY01\"\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The good entry goes after the case's text, so the line numbers in the expected messages
        // count from the text itself.
        const ResourceFileResult result = ParseResourceFile(c.text + good, "f.toml");
        EXPECT_EQ(result.problems, c.problems);
        EXPECT_EQ(result.entries.size(), c.entries);
    }
    // "resource" written as something else than [[resource]] tables.
    for (const char* text : {"resource = 5\n", "[resource]\nid = \"x\"\n", "resource = [1, 2]\n"}) {
        SCOPED_TRACE(text);
        // Parsed without the good entry, because its [[resource]] header would clash with the name
        // already in use and turn these cases into syntax errors. Alone they are valid TOML with
        // the wrong shape, and so the message has a line but no column.
        const ResourceFileResult result = ParseResourceFile(text, "f.toml");
        EXPECT_THAT(result.problems,
                    ElementsAre("f.toml:1: resource must be written as [[resource]] tables"));
        EXPECT_TRUE(result.entries.empty());
    }
}

// Three outcomes are kept apart: a file that loads, a missing file, which leaves found false and
// gives no problem, and something that exists but cannot be used, which sets found and gives one
// problem. The search for resources depends on this, as most of its candidate files normally do
// not exist.
TEST(ResourceFileTest, LoadsRegularFilesOnlyAndAMissingFileIsNoProblem) {
    TempDir dir;
    const std::string good =
        dir.Write("good.toml",
                  "[[resource]]\nid = \"{00000000-0000-0000-0000-000000000001}\""
                  "\ntarget = \"modbus-tcp\"\nhost = \"127.0.0.1\"\n")
            .string();
    const ResourceFileResult loaded = LoadResourceFile(good);
    EXPECT_TRUE(loaded.found);
    EXPECT_TRUE(loaded.problems.empty()) << Join(loaded.problems);
    ASSERT_EQ(loaded.entries.size(), 1u);
    // The entry carries the path exactly as it was passed in, so messages can name the file the
    // way the caller knows it.
    EXPECT_EQ(loaded.entries[0].file, good);
    EXPECT_EQ(loaded.entries[0].line, 1);

    const ResourceFileResult missing = LoadResourceFile((dir.path() / "none.toml").string());
    EXPECT_FALSE(missing.found);
    EXPECT_TRUE(missing.problems.empty());
    // A folder on the way that is a file also means there is no such file.
    EXPECT_FALSE(LoadResourceFile(good + "/resources.toml").found);

    // A pipe nobody writes to is refused at once, without waiting for a writer.
    const std::filesystem::path pipe = dir.path() / "pipe.toml";
    // Opening a pipe for reading normally blocks until someone opens it for writing. A loader that
    // opened it in the ordinary way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string atLimit = "# padding\n";
    // Fills the file with # signs up to the exact limit. The padding is a single long comment
    // line, so the text is valid TOML and a problem could come only from its size. Together with
    // the file one byte larger this pins the limit as inclusive.
    atLimit.resize(kMaxResourceFileSize, '#');
    const std::filesystem::path fits = dir.Write("fits.toml", atLimit);
    const std::filesystem::path large = dir.Write("large.toml", "");
    // Growing the file by its size fills it with zero bytes, which TOML does not allow. The
    // message expected for it speaks of the size and not of the content.
    std::filesystem::resize_file(large, kMaxResourceFileSize + 1);

    struct Case {
        std::string path;
        std::string problem;
    };
    // The paths are made while the test runs, so the expected messages are put together from them.
    // Each begins with the path as passed in, then a colon and the reason, with no line number
    // because nothing was parsed.
    const Case cases[] = {
        {dir.path().string(), dir.path().string() + ": it is a directory, not a file"},
        {pipe.string(), pipe.string() + ": it is not a regular file (a device, pipe or socket)"},
        {"/dev/null", "/dev/null: it is not a regular file (a device, pipe or socket)"},
        {large.string(), large.string() + ": the file is larger than 1048576 bytes (1 MiB), the "
                                          "most a resource file may have"},
        {"", ": this is no file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ResourceFileResult result = LoadResourceFile(c.path);
        // found stays true for something that exists but is refused. Were it false, the caller
        // would take it for a missing file and say nothing to the user.
        EXPECT_TRUE(result.found);
        EXPECT_THAT(result.problems, ElementsAre(c.problem));
        EXPECT_TRUE(result.entries.empty());
    }
    // Checked for problems alone: a file of nothing but comments is valid and defines no resource.
    const ResourceFileResult full = LoadResourceFile(fits.string());
    EXPECT_TRUE(full.problems.empty()) << Join(full.problems);
}

TEST(ResourceFileTest, AFileWithoutReadPermissionIsAProblem) {
    // Root passes the permission check for reading, so the load would succeed and the expectation
    // fail. The test is skipped then and not counted as passed.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files without read permission";
    }
    TempDir dir;
    const std::filesystem::path file = dir.Write("locked.toml", "");
    // Takes away all permission bits, including the owner's, since the owner's bits are the ones
    // that apply to the user who runs the test.
    std::filesystem::permissions(file, std::filesystem::perms::none);
    const ResourceFileResult result = LoadResourceFile(file.string());
    EXPECT_TRUE(result.found);
    EXPECT_THAT(result.problems, ElementsAre(file.string() + ": permission denied"));
}

// Resource files that someone other than the caller and root could change or replace, each with
// the problem it gives; the rest of the environment is the test's own.
class ResourceFileTrustTest : public ::testing::Test {
protected:
    // With this variable set to 1 the files under test would be read anyway. The fixture therefore
    // clears it first, so that a test machine that has it set still sees the refusals.
    static constexpr const char* kAllow = "ZOLV_ACCESS_ALLOW_UNSAFE_RESOURCE_FILES";
    static constexpr const char* kEntry =
        "[[resource]]\nid = \"{00000000-0000-0000-0000-00000000000A}\"\ntarget = "
        "\"simulated\"\nproject = \"TEST_ZOLVACCESSLIBRARY01\"\n";

    ResourceFileTrustTest() {
        if (const char* value = std::getenv(kAllow)) {
            // Copied into a string before the variable is removed, because the pointer from getenv
            // may no longer be valid after unsetenv.
            saved_ = value;
        }
        ::unsetenv(kAllow);
    }
    // Runs after a failed ASSERT too, which leaves the test body early, so a value set by one test
    // does not reach the next. A variable that was unset before is removed again and not left
    // behind as an empty one.
    ~ResourceFileTrustTest() override {
        if (saved_) {
            ::setenv(kAllow, saved_->c_str(), 1);
        } else {
            ::unsetenv(kAllow);
        }
    }

    // The file `name` of `folder` (a folder of dir, "" for dir itself), with the resource A.
    std::string File(const std::string& folder, const std::string& name) {
        return dir.Write((folder.empty() ? "" : folder + "/") + name, kEntry).string();
    }
    // Sets the mode with a separate call after creating the folder, because the umask trims the
    // mode of a new folder but not one set explicitly. It replaces all the bits instead of adding
    // to them.
    std::string Folder(const std::string& name, std::filesystem::perms mode) {
        const std::filesystem::path folder = dir.Folder(name);
        std::filesystem::permissions(folder, mode);
        return folder.string();
    }

    // Expects the file at `path` to give `problem`, or its resource when `problem` is empty.
    static void ExpectRead(const std::string& path, const std::string& problem) {
        // A refused file exists, so found is expected in both outcomes. The problem is passed
        // without the path, which is put in front of it here; for a link that is the path of the
        // link and not of its target.
        const ResourceFileResult result = LoadResourceFile(path);
        EXPECT_TRUE(result.found);
        if (problem.empty()) {
            EXPECT_THAT(result.problems, ElementsAre());
            EXPECT_EQ(result.entries.size(), 1u);
        } else {
            EXPECT_THAT(result.problems, ElementsAre(path + ": " + problem));
            EXPECT_EQ(result.entries.size(), 0u);
        }
    }

    TempDir dir;

private:
    std::optional<std::string> saved_;
};

// Each case sets up files and returns the path to load with the problem it must give. The problem
// is worded for the user: it names the mode, the file or folder at fault, and the command or the
// move that cures it.
TEST_F(ResourceFileTrustTest, AFileOthersCouldChangeOrReplaceIsNotReadAndTheProblemSaysHowToFixIt) {
    using std::filesystem::perms;
    const perms open = perms::all;
    // Mode 01777, as /tmp usually has. The sticky bit lets others add files to the folder but not
    // remove or rename those of someone else, so the file cannot be replaced and is read.
    const perms shared = perms::all | perms::sticky_bit;
    // Mode 0775: 0700 for the owner, 0070 for the group, and 0005 for reading and entering by
    // others. The group's write bit is the sole fault.
    const perms groups =
        perms::owner_all | perms::group_all | perms::others_read | perms::others_exec;
    const std::string changed = "not read: other users can change it (mode ";
    const std::string fix = "); make it writable by its owner alone: chmod go-w ";
    // The file `name`, which `more` may change too, and its problem: its mode, and how it is named.
    const auto changeable = [&](const std::string& name, perms more, const char* mode,
                                const char* quote) {
        // Adds a bit to the mode the file already has. The expected modes rest on a start of 0644:
        // with 0020 for the group it becomes 0664, with 0002 for others 0646. Several cases use
        // the name r.toml in the same folder, so File has to hand it back with 0644 each time and
        // not with the bits of the case before.
        const std::string file = File("", name);
        std::filesystem::permissions(file, more, std::filesystem::perm_options::add);
        // The quote stands around the path in the command at the end and not around the path that
        // starts the message. A name with a space needs it, or chmod would get two arguments when
        // the user copies the command.
        return std::pair(file, changed + mode + fix + quote + file + quote);
    };
    // The expected text for a folder at fault, which appears twice: once in the reason and once in
    // the command. It may be a folder further up than the one that holds the file.
    const auto replaced = [](const std::string& folder, const char* mode) {
        return "not read: other users can put another file in its place, as they can write to "
               "its folder " +
               folder + " (mode " + mode + "); chmod go-w " + folder;
    };
    struct Case {
        const char* what;
        // A function and not a finished pair, so that the files are made when the case's turn
        // comes. The cases reuse names such as "open" and r.toml with different modes, and
        // building all of them up front would mix them up.
        std::function<std::pair<std::string, std::string>()> make;  // the file and its problem
        bool asRoot = false;  // the case needs another user's files, which only root makes
    };
    const Case cases[] = {
        {"a file of your own in a folder of your own",
         [&] { return std::pair(File("", "r.toml"), std::string()); }},
        {"a file its group can change",
         [&] { return changeable("r.toml", perms::group_write, "0664", ""); }},
        {"a file anyone can change",
         [&] { return changeable("r.toml", perms::others_write, "0646", ""); }},
        {"a name a shell would split",
         [&] { return changeable("my resources.toml", perms::others_write, "0646", "'"); }},
        {"a folder anyone can write",
         [&] {
             const std::string folder = Folder("open", open);
             return std::pair(File("open", "r.toml"), replaced(folder, "0777"));
         }},
        {"a folder its group can write",
         [&] {
             const std::string folder = Folder("group", groups);
             return std::pair(File("group", "r.toml"), replaced(folder, "0775"));
         }},
        {"a folder above anyone can write",
         [&] {
             const std::string folder = Folder("open", open);
             // The inner folder is 0700 and in order by itself. Whoever can write to the folder
             // above could still rename it and put another in its place, so the check has to climb
             // beyond the direct parent, and the message names the upper folder.
             Folder("open/inner", perms::owner_all);
             return std::pair(File("open/inner", "r.toml"), replaced(folder, "0777"));
         }},
        {"a shared folder with the sticky bit",
         [&] {
             Folder("shared", shared);
             return std::pair(File("shared", "r.toml"), std::string());
         }},
        {"a link to a file in a folder anyone can write",
         [&] {
             const std::string folder = Folder("open", open);
             const std::string file = File("open", "r.toml");
             const std::string link = (dir.path() / "link.toml").string();
             // The link lies in a folder that is in order while its target does not. The problem
             // must name the target's folder, which shows that the check follows the link and does
             // not stop at the place where the link is.
             std::filesystem::create_symlink(file, link);
             return std::pair(link, replaced(folder, "0777"));
         }},
        {"a file of another user",
         [&] {
             const std::string file = File("", "r.toml");
             // EXPECT and not ASSERT, because an ASSERT returns without a value, which does not
             // compile in a function that returns a pair. The numeric user need not have an
             // account for chown to work.
             EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
             return std::pair(file, std::string("not read: it belongs to user 65534, neither you "
                                                "nor root, who could change it; use a copy of "
                                                "your own"));
         },
         true},
        {"a folder of another user",
         [&] {
             // Mode 0701, so others cannot write to the folder and the owner is the single reason
             // to refuse it. The file is written before the folder changes hands and itself still
             // belongs to the caller.
             const std::string folder = Folder("theirs", perms::owner_all | perms::others_exec);
             const std::string file = File("theirs", "r.toml");
             EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
             return std::pair(file, "not read: its folder " + folder +
                                        " belongs to user 65534, neither you nor root, who could "
                                        "put another file in its place; keep it in a folder of "
                                        "your own");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves out this case and goes on with the rest; GTEST_SKIP would end the test and mark
        // it skipped as a whole.
        if (c.asRoot && ::geteuid() != 0) {
            continue;  // only root can give a file to another user
        }
        const auto [file, problem] = c.make();
        ExpectRead(file, problem);
        // Several cases make a folder "open" with other contents, so it is removed in between.
        // Where a case made none, remove_all does nothing. The remaining folders have names of
        // their own and can stay.
        std::filesystem::remove_all(dir.path() / "open");
    }
}

// A test machine may take such files anyway, with the variable set to 1 and nothing else.
TEST_F(ResourceFileTrustTest, SetTo1TheEnvironmentLetsATestMachineReadThem) {
    const std::string folder = Folder("open", std::filesystem::perms::all);
    const std::string file = File("open", "r.toml");
    // Now file and folder are both writable by anyone, yet the expected problem speaks of the file
    // alone, so the file's own mode is reported ahead of its folder. With the value 1 both faults
    // must be passed over.
    std::filesystem::permissions(file, std::filesystem::perms::all);
    const std::string problem =
        "not read: other users can change it (mode 0777); make it writable by its owner alone: "
        "chmod go-w " +
        file;
    // Pairs of a value and the problem expected with it, where no problem means the file is read.
    // Words such as "yes" do not count, so a value meant loosely leaves the check in force. The
    // fixture's destructor clears away the last value.
    const std::pair<const char*, std::string> values[] = {
        {"1", ""}, {"0", problem}, {"yes", problem}, {"", problem}};
    for (const auto& [value, expected] : values) {
        SCOPED_TRACE(value);
        ::setenv(kAllow, value, 1);
        ExpectRead(file, expected);
    }
}

// The library's texts name such a file and its problem.
TEST_F(ResourceFileTrustTest, AnOpenOfItsResourceSaysWhyTheFileWasNotRead) {
    // The file itself would be in order and defines the resource opened below, so the refusal is
    // the one reason the open can fail. Its mode becomes 0646 from 0644 and the write bit for
    // others.
    const std::string file = File("", "r.toml");
    std::filesystem::permissions(file, std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    LibraryOptions options;
    // An explicit list keeps the search path of the machine out of the test, so the message names
    // this file alone.
    options.resourceFiles = std::vector<std::string>{file};
    std::unique_ptr<AccessLibrary> lib = CreateAccessLibrary(std::move(options));
    ASSERT_EQ(lib->LoadSymbols(testing::ShippedSymbolsFile()), kSuccess);
    // The open fails with the general code for an unknown resource; that the definition was there
    // but not read is told in the text only. The text carries the whole problem inside the list of
    // files searched.
    EXPECT_EQ(lib->OpenResource(L"{00000000-0000-0000-0000-00000000000A}"),
              ToCode(Error::UnknownResource));
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "OpenResource {00000000-0000-0000-0000-00000000000A}: no resource of this identifier "
              "is known (searched " +
                  file +
                  ": not read: other users can change it (mode 0646); make it writable by "
                  "its owner alone: chmod go-w " +
                  file + ")");
}

TEST(ResourceFileTest, FileNamesInProblemsShowControlCharactersAndKeepTheirEnd) {
    // 328 characters in all: 13 up to the slash after the control sequence, 300 times x, and 15
    // for "/resources.toml". That is long enough to force a shortened name.
    const std::string name = "/tmp/a\x1b[31mb/" + std::string(300, 'x') + "/resources.toml";
    const ResourceFileResult result = ParseResourceFile("x = 1\n", name);
    ASSERT_EQ(result.problems.size(), 1u);
    const std::string& problem = result.problems[0];
    // The cut is made at the front, because the end of a path tells the file and the front is
    // often the same for many. The dots show that something is missing.
    EXPECT_EQ(problem.substr(0, 3), "...");
    EXPECT_THAT(problem, HasSubstr("/resources.toml:1: unknown key \"x\""));
    // A bound on the message as a whole, looser than the exact length, so the test does not depend
    // on where the name is cut.
    EXPECT_LT(problem.size(), 300u);

    // Escapes, tabs and a right-to-left override, which would draw the rest backwards.
    const ResourceFileResult control =
        ParseResourceFile("x = 1\n", "a\x1b[31m\tb\xE2\x80\xAE.toml");
    // The escape and the tab each become one "?", and the three bytes E2 80 AE, a single character
    // in UTF-8, also become one and not three. The printable rest of the sequence, "[31m", stays,
    // since without the escape a terminal shows it as plain text.
    EXPECT_THAT(control.problems, ElementsAre("a?[31m?b?.toml:1: unknown key \"x\"; a resource "
                                              "file holds only [[resource]] tables"));
}

// The shipped file beside the executables: the target simulator's resource.
TEST(ResourceFileTest, TheShippedFileDefinesTheTargetSimulator) {
    // Goes through LoadResourceFile and not the parser alone, so the shipped file also has to pass
    // the checks on its mode and its owner where the tests run.
    const ResourceFileResult result = LoadResourceFile(ZAL_SHIPPED_RESOURCES_FILE);
    EXPECT_TRUE(result.found);
    EXPECT_TRUE(result.problems.empty()) << Join(result.problems);
    ASSERT_EQ(result.entries.size(), 1u);
    const ResourceEntry& entry = result.entries[0];
    // The id is a wide string, so it is narrowed for the comparison with the constant.
    EXPECT_EQ(Narrow(entry.id), kModbusId);
    EXPECT_EQ(entry.target, TargetKind::ModbusTcp);
    EXPECT_EQ(entry.host, "127.0.0.1");
    EXPECT_EQ(entry.port, 1502);
    EXPECT_EQ(entry.unit, 1);
    // An address of 0 that is present, not a missing identity: nullopt would fail here.
    EXPECT_EQ(entry.identityAt, std::optional<std::uint16_t>(0));
    EXPECT_EQ(entry.timeoutMs, 50u);
    EXPECT_THAT(entry.description, HasSubstr("zolv-target-sim"));
}

// Every TOML example of the format's description reads without a problem.
TEST(ResourceFileTest, TheExamplesOfTheFormatDescriptionRead) {
    const std::string doc = test_support::ReadWholeFile(ZAL_RESOURCES_FORMAT_DOC);
    // Stops early with the path in the message when the description cannot be read or has no text,
    // instead of failing later on the number of examples.
    ASSERT_FALSE(doc.empty()) << ZAL_RESOURCES_FORMAT_DOC;
    int examples = 0;
    // Goes through the fenced blocks marked toml. The search resumes one character after the last
    // match, which is enough not to find the same fence twice. Blocks with another mark or none
    // are passed over.
    for (std::size_t start = doc.find("```toml\n"); start != std::string::npos;
         start = doc.find("```toml\n", start + 1)) {
        // The opening fence is 8 characters long: three backticks, "toml" and the line break. The
        // example starts right after it, at start + 8, and its length is end - start - 8.
        const std::size_t end = doc.find("```", start + 8);
        // An unclosed fence would make end the largest possible number, and substr would then take
        // the rest of the document as the example.
        ASSERT_NE(end, std::string::npos);
        const ResourceFileResult result =
            ParseResourceFile(doc.substr(start + 8, end - start - 8), "example");
        EXPECT_TRUE(result.problems.empty()) << Join(result.problems);
        // An example has to stand alone as a whole file with at least one resource; a fragment
        // such as a lone key under no header would fail.
        EXPECT_FALSE(result.entries.empty());
        ++examples;
    }
    // Without this the test would pass with no example checked, for instance after the fences in
    // the document were marked differently.
    EXPECT_GE(examples, 2);
}

// Sets the variables the search path reads for one test and restores them afterwards.
class SearchPathTest : public ::testing::Test {
protected:
    SearchPathTest() {
        // Starts each test with all the listed variables unset, so that the settings of the user
        // who runs it do not change the paths expected.
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // The value is copied before the variable goes away. nullopt stands for one that was
            // not set, which the destructor tells apart from one set to an empty value.
            saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
    }
    ~SearchPathTest() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    static void Set(const char* name, const std::string& value) {
        ::setenv(name, value.c_str(), 1);
    }
    // The resource file beside the running test program. /proc/self/exe is a link Linux keeps to
    // the running executable, so the result does not depend on the current folder or on how the
    // program was started.
    static std::string ProgramFile() {
        return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
               "/zolv-resources.toml";
    }

    TempDir dir;

private:
    // Set does not record what it overwrites, so a variable used in a test of this fixture must be
    // listed here, or its value would leak into later tests.
    static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                                 "ZOLV_ACCESS_RESOURCES"};
    std::map<std::string, std::optional<std::string>> saved_;
};

// The order is the user's file, the one beside the program, then the system's, and a missing
// setting falls back to a standard folder: .config under HOME for the user, /etc/xdg for the
// system. Without HOME and a usable XDG_CONFIG_HOME there is no user's file at all. The test
// creates none of these files under its own folder, so the list holds candidates whether or not
// they exist.
TEST_F(SearchPathTest, SearchesTheUsersTheProgramsAndTheSystemsFilesInThisOrder) {
    const std::string home = dir.path().string();
    struct Case {
        std::map<std::string, std::string> variables;
        std::vector<std::string> expected;
    };
    const std::string file = "/zolv-access/resources.toml";
    // In the third case "cfg" is relative, so the user's folder falls back to .config under HOME.
    // From the system's list the empty parts and "rel" drop out, the second /a is a repeat, and
    // the last folder is already present as the user's and keeps its earlier place. That leaves
    // three files.
    const Case cases[] = {
        {{{"HOME", home}}, {home + "/.config" + file, ProgramFile(), "/etc/xdg" + file}},
        {{{"HOME", home}, {"XDG_CONFIG_HOME", home + "/cfg"}, {"XDG_CONFIG_DIRS", "/a:/b/c"}},
         {home + "/cfg" + file, ProgramFile(), "/a" + file, "/b/c" + file}},
        // Empty and relative entries are ignored; a folder named twice is read once.
        {{{"HOME", home},
          {"XDG_CONFIG_HOME", "cfg"},
          {"XDG_CONFIG_DIRS", "::rel:/a:/a:" + home + "/.config"}},
         {home + "/.config" + file, ProgramFile(), "/a" + file}},
        {{{"XDG_CONFIG_HOME", ""}, {"XDG_CONFIG_DIRS", ""}}, {ProgramFile(), "/etc/xdg" + file}},
        // An explicit list in the variable replaces the whole search.
        {{{"HOME", home}, {"ZOLV_ACCESS_RESOURCES", "/x/one.toml::/y/two.toml:"}},
         {"/x/one.toml", "/y/two.toml"}},
        {{{"HOME", home}, {"ZOLV_ACCESS_RESOURCES", ""}},
         {home + "/.config" + file, ProgramFile(), "/etc/xdg" + file}},
    };
    for (const Case& c : cases) {
        for (const auto& [name, value] : c.variables) {
            Set(name.c_str(), value);
        }
        EXPECT_EQ(ResourceSearchPath(std::nullopt), c.expected);
        // The cases set different variables, so those of the last one must go first. The fourth
        // case, for example, expects no user's file, and a HOME left over from the third would add
        // one.
        for (const auto& [name, value] : c.variables) {
            ::unsetenv(name.c_str());
        }
    }
}

// Both HOME and the variable with its own list are set, to show that a list passed by the caller
// goes before either. Its order is kept as given: b.toml stays ahead of a.toml.
TEST_F(SearchPathTest, AnExplicitListReplacesTheSearch) {
    Set("HOME", dir.path().string());
    Set("ZOLV_ACCESS_RESOURCES", "/x/one.toml");
    EXPECT_EQ(ResourceSearchPath(std::vector<std::string>{"/z/b.toml", "/z/a.toml"}),
              (std::vector<std::string>{"/z/b.toml", "/z/a.toml"}));
    // An empty list is still a list and means that no files are read. The search runs when the
    // caller passes nullopt, so the two must not be treated alike.
    EXPECT_EQ(ResourceSearchPath(std::vector<std::string>{}), std::vector<std::string>{});
}

// The system's folders named as one folder three times, with a "/" and through a link: its file
// is read once and named once.
TEST_F(SearchPathTest, AFolderNamedThriceUnderOtherNamesIsReadOnce) {
    const std::filesystem::path xd = dir.Folder("xd");
    dir.Folder("xd/zolv-access");
    dir.Write("xd/zolv-access/resources.toml",
              "[[resource]]\nid = \"{00000000-0000-0000-0000-00000000000A}\"\ntarget = "
              "\"simulated\"\nproject = \"TEST_ZOLVACCESSLIBRARY01\"\n");
    std::filesystem::create_directory_symlink(xd, dir.path() / "xdlink");
    // Points the user's folder at a place that does not exist, so a file found there cannot get
    // into the count.
    Set("XDG_CONFIG_HOME", (dir.path() / "nothing").string());
    Set("XDG_CONFIG_DIRS",
        xd.string() + ":" + xd.string() + "/:" + (dir.path() / "xdlink").string());
    ResourceRegistry registry = ResourceRegistry::WithBuiltIns(Clock());
    // Takes the path through the search and the registry together, since what counts is the
    // outcome: the file is read once, whichever of the two drops the repeated names.
    registry.AddResources({}, ResourceSearchPath(std::nullopt));
    std::vector<std::string> files;
    for (const ResourceSource& source : registry.Listing().sources) {
        // Candidates that do not exist are listed as sources too, with found false, so they are
        // left out before counting.
        if (source.found) {
            files.push_back(source.file);
        }
    }
    const std::string file = (xd / "zolv-access/resources.toml").string();
    // Looks at the last file because the one beside the program may also be found, and the
    // system's folders come after it. The path expected is the first spelling, without the extra
    // slash and not through the link.
    EXPECT_EQ(files.back(), file);
    EXPECT_EQ(std::count(files.begin(), files.end(), file), 1);
    const auto isA = [](const ResourceEntry& entry) {
        return entry.id == L"{00000000-0000-0000-0000-00000000000A}";
    };
    EXPECT_EQ(
        std::count_if(registry.Listing().entries.begin(), registry.Listing().entries.end(), isA),
        1);
    // Had the file been read again under another name, the second A would have lost to the first
    // and would stand among the shadowed entries. This tells a file read once from one whose
    // repeats were merely hidden.
    EXPECT_EQ(
        std::count_if(registry.Listing().shadowed.begin(), registry.Listing().shadowed.end(), isA),
        0);
}

// A library made without a list of files reads the search path, and the first definition wins.
TEST_F(SearchPathTest, ALibraryFindsItsResourcesOnTheSearchPath) {
    // XDG_CONFIG_HOME and XDG_CONFIG_DIRS get separate folders, each with a definition of A but of
    // different targets, so the one that wins can be told from the outcome. HOME is set as well,
    // but its .config folder is not searched, because XDG_CONFIG_HOME takes its place.
    const std::filesystem::path configHome = dir.path() / "home-config";
    const std::filesystem::path configDir = dir.path() / "system";
    dir.Folder("home-config/zolv-access");
    dir.Folder("system/zolv-access");
    const std::string simulatedX =
        "[[resource]]\nid = \"{00000000-0000-0000-0000-00000000000A}\"\ntarget = "
        "\"simulated\"\nproject = \"TEST_ZOLVACCESSLIBRARY01\"\n";
    dir.Write("home-config/zolv-access/resources.toml", simulatedX);
    dir.Write("system/zolv-access/resources.toml",
              "[[resource]]\nid = \"{00000000-0000-0000-0000-00000000000A}\"\ntarget = "
              "\"modbus-tcp\"\nhost = \"127.0.0.1\"\n\n[[resource]]\nid = "
              "\"{00000000-0000-0000-0000-00000000000B}\"\ntarget = \"simulated\"\nproject = "
              "\"TEST_ZOLVACCESSLIBRARY01\"\n");
    Set("HOME", dir.path().string());
    Set("XDG_CONFIG_HOME", configHome.string());
    Set("XDG_CONFIG_DIRS", configDir.string());

    // The search reads the environment, so the variables have to be set before the library is made
    // and must stay until its last use here.
    std::unique_ptr<AccessLibrary> lib = CreateAccessLibrary();
    ASSERT_EQ(lib->LoadSymbols(testing::ShippedSymbolsFile()), kSuccess);
    // The user's simulated definition of A comes before the system's Modbus one.
    ASSERT_EQ(lib->OpenResource(L"{00000000-0000-0000-0000-00000000000A}"), kSuccess)
        << Narrow(lib->LastErrorText());
    ASSERT_EQ(lib->Close(), kSuccess);
    // B stands in the system's file alone, behind the A that lost. It shows that a definition
    // already taken costs that single entry and not the rest of its file.
    EXPECT_EQ(lib->OpenResource(L"{00000000-0000-0000-0000-00000000000B}"), kSuccess)
        << Narrow(lib->LastErrorText());
    ASSERT_EQ(lib->Close(), kSuccess);
    // C is defined in none of the files, and its failure is wanted for its text, which lists the
    // places searched in their order.
    EXPECT_EQ(lib->OpenResource(L"{00000000-0000-0000-0000-00000000000C}"),
              ToCode(Error::UnknownResource));
    // The build puts the shipped resource file beside the test program, which reads it too.
    const std::string programFile =
        ProgramFile() + (std::filesystem::exists(ProgramFile()) ? "" : " (not found)");
    // The user's and the system's files were found and are named plainly; a file that is missing
    // has "(not found)" after its name. For the program's file that depends on the build, so the
    // expected text asks the file system first.
    EXPECT_EQ(Narrow(lib->LastErrorText()),
              "OpenResource {00000000-0000-0000-0000-00000000000C}: no resource of this identifier "
              "is known (searched " +
                  (configHome / "zolv-access/resources.toml").string() + "; " + programFile + "; " +
                  (configDir / "zolv-access/resources.toml").string() + ")");
}

}  // namespace
}  // namespace zal::access
