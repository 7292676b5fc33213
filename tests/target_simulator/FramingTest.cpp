/*
 * Checks how Modbus TCP requests are cut out of a byte stream and how their contents are judged.
 * MbapFramer::Find looks at the front of a buffer and reports a complete frame with its size, a
 * need for more bytes, or a bad length; the caller removes the frame and asks again. CheckRequest
 * takes the PDU alone, without the header, and gives either the range of registers or coils it
 * addresses or the exception code to answer with.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modbus/Framing.h"
#include "target_simulator/Requests.h"

namespace zal::sim {
namespace {

using access::RegisterArea;
using Bytes = std::vector<std::uint8_t>;
using modbus::FrameScan;
using modbus::FrameStatus;
using modbus::MbapFramer;

// A frame with transaction id 0x0102, unit 1 and the PDU given.
Bytes Frame(const Bytes& pdu, std::uint16_t tid = 0x0102) {
    // The length field counts the unit byte and the PDU, but not the six bytes up to its own end.
    // A PDU of 5 bytes gives length 6 and a frame of 12 bytes.
    const auto length = static_cast<std::uint16_t>(pdu.size() + 1);
    // Numbers go high byte first, and the two zeros are the protocol id.
    Bytes frame{static_cast<std::uint8_t>(tid >> 8),    static_cast<std::uint8_t>(tid),    0, 0,
                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 1};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

TEST(FramingTest, ScanFindsOneFrameAndWaitsForTheRest) {
    const Bytes frame = Frame({3, 0, 100, 0, 24});
    EXPECT_EQ(MbapFramer::Find(Bytes{}).status, FrameStatus::NeedMore);
    // Every proper prefix must ask for more, whether it ends inside the header or inside the PDU.
    for (std::size_t cut = 0; cut < frame.size(); ++cut) {
        EXPECT_EQ(
            MbapFramer::Find(Bytes(frame.begin(), frame.begin() + static_cast<long>(cut))).status,
            FrameStatus::NeedMore)
            << cut << " bytes";
    }
    // With a second frame behind the first, the size must cover the first alone, or the caller
    // would remove bytes of the next request.
    Bytes two = frame;
    two.insert(two.end(), frame.begin(), frame.end());
    const FrameScan scan = MbapFramer::Find(two);
    EXPECT_EQ(scan.status, FrameStatus::Complete);
    EXPECT_EQ(scan.size, frame.size());
    EXPECT_EQ(MbapFramer::Header(two).transaction, 0x0102);
    EXPECT_EQ(MbapFramer::Header(two).protocol, 0);
}

TEST(FramingTest, LengthFieldOutsideTwoTo254IsRefusedAsSoonAsItArrives) {
    struct Case {
        std::uint16_t length;
        FrameStatus status;
    };
    // A length of 2 is the least that holds a unit and a function code. 254 is the most, as the
    // six bytes before it make a frame of 260. Lengths within the limits ask for more because the
    // body has yet to come.
    for (const Case c : {Case{0, FrameStatus::Bad}, Case{1, FrameStatus::Bad},
                         Case{2, FrameStatus::NeedMore}, Case{254, FrameStatus::NeedMore},
                         Case{255, FrameStatus::Bad}, Case{65535, FrameStatus::Bad}}) {
        // Only the first six bytes: the length field decides before the body arrives.
        const Bytes head{0,
                         1,
                         0,
                         0,
                         static_cast<std::uint8_t>(c.length >> 8),
                         static_cast<std::uint8_t>(c.length)};
        EXPECT_EQ(MbapFramer::Find(head).status, c.status) << "length " << c.length;
    }
    Bytes largest(6 + 254, 0);
    largest[5] = 254;
    EXPECT_EQ(MbapFramer::Find(largest).size, kMaxAduSize);
}

TEST(FramingTest, AStreamSplitAnywhereGivesTheSameFrames) {
    // The frames are 12, 8 and 17 bytes long, so that boundaries fall at uneven places in a stream
    // of 37 bytes.
    const std::vector<Bytes> frames{Frame({3, 0, 100, 0, 2}, 1), Frame({7}, 2),
                                    Frame({16, 0, 122, 0, 2, 4, 0, 0, 0, 42}, 3)};
    Bytes stream;
    for (const Bytes& f : frames) {
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Chunks run from single bytes up to the whole stream in one piece.
    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        Bytes pending;
        std::vector<Bytes> got;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            const std::size_t end = std::min(stream.size(), at + chunk);
            pending.insert(pending.end(), stream.begin() + static_cast<long>(at),
                           stream.begin() + static_cast<long>(end));
            // One chunk can complete several frames, so the scan repeats until no complete one is
            // left. What remains in `pending` is the start of the next frame and must be kept for
            // the next chunk.
            for (FrameScan scan = MbapFramer::Find(pending); scan.status == FrameStatus::Complete;
                 scan = MbapFramer::Find(pending)) {
                got.emplace_back(pending.begin(), pending.begin() + static_cast<long>(scan.size));
                // The frame is erased only after it has been copied out, and by the size the scan
                // gave.
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(scan.size));
            }
        }
        EXPECT_EQ(got, frames) << "chunks of " << chunk;
        EXPECT_TRUE(pending.empty());
    }
}

// Rows that expect an exception leave the fields after it at their defaults, which are not
// compared.
struct CheckCase {
    const char* what;
    Bytes pdu;
    std::uint8_t exception;  // 0: accepted with the range below
    RegisterArea area = RegisterArea::HoldingRegisters;
    std::uint16_t address = 0;
    std::uint16_t quantity = 0;
    bool write = false;
};

TEST(FramingTest, RequestsAreCheckedBeforeLibmodbusSeesThem) {
    using enum RegisterArea;
    // Exception 1 stands for a function that is not served, 2 for a range that runs past 65535,
    // and 3 for a wrong quantity, length or value. Reading 2 registers from 65535 would need
    // address 65536, hence 2. Byte counts must match the quantity: 2 registers need 4 bytes, and
    // 10 coils need 2 because the bits are rounded up to whole bytes.
    const CheckCase cases[] = {
        {"read holding registers", {3, 0, 100, 0, 24}, 0, HoldingRegisters, 100, 24},
        {"read 125 registers", {3, 0, 0, 0, 125}, 0, HoldingRegisters, 0, 125},
        {"read 126 registers", {3, 0, 0, 0, 126}, 3},
        {"read 0 registers", {3, 0, 0, 0, 0}, 3},
        {"read the last register", {3, 0xFF, 0xFF, 0, 1}, 0, HoldingRegisters, 65535, 1},
        {"read past 65535", {3, 0xFF, 0xFF, 0, 2}, 2},
        {"read input registers", {4, 0, 0, 0, 82}, 0, InputRegisters, 0, 82},
        {"read 2000 coils", {1, 0, 0, 0x07, 0xD0}, 0, Coils, 0, 2000},
        {"read 2001 coils", {1, 0, 0, 0x07, 0xD1}, 3},
        {"read discrete inputs", {2, 0, 5, 0, 3}, 0, DiscreteInputs, 5, 3},
        {"a read one byte short", {3, 0, 100, 0}, 3},
        {"a read one byte long", {3, 0, 100, 0, 1, 0}, 3},
        {"only a function code", {3}, 3},
        {"write one coil on", {5, 0, 7, 0xFF, 0}, 0, Coils, 7, 1, true},
        {"write one coil with 0x1234", {5, 0, 7, 0x12, 0x34}, 3},
        {"write one register", {6, 0, 103, 0x07, 0xD0}, 0, HoldingRegisters, 103, 1, true},
        {"write registers", {16, 0, 122, 0, 2, 4, 0, 0, 0, 42}, 0, HoldingRegisters, 122, 2, true},
        {"write registers, byte count 3", {16, 0, 122, 0, 2, 3, 0, 0, 0}, 3},
        {"write registers, a byte missing", {16, 0, 122, 0, 2, 4, 0, 0, 0}, 3},
        {"write 124 registers", {16, 0, 0, 0, 124, 248}, 3},
        {"write coils", {15, 0, 0, 0, 10, 2, 0xFF, 0x03}, 0, Coils, 0, 10, true},
        {"write coils, byte count 1 for 10", {15, 0, 0, 0, 10, 1, 0xFF}, 3},
        {"write coils past 65535", {15, 0xFF, 0xFF, 0, 2, 1, 3}, 2},
        {"read exception status", {7}, 1},
        {"read device identification", {0x2B, 0x0E, 1, 0}, 1},
        {"an exception function code", {0x83, 0, 0, 0, 1}, 1},
    };
    for (const CheckCase& c : cases) {
        const RequestCheck check = CheckRequest(c.pdu);
        if (c.exception != 0) {
            EXPECT_FALSE(check.range) << c.what;
            EXPECT_EQ(check.exception, c.exception) << c.what;
            // A refused request has no range, so the comparisons below must be skipped.
            continue;
        }
        // An assertion, because the lines below read the range and must not run without one. The
        // exception is turned into an int so that it prints as a number and not as a character.
        ASSERT_TRUE(check.range) << c.what << ": exception " << int{check.exception};
        EXPECT_EQ(check.range->function, c.pdu[0]) << c.what;
        EXPECT_EQ(check.range->area, c.area) << c.what;
        EXPECT_EQ(check.range->address, c.address) << c.what;
        EXPECT_EQ(check.range->quantity, c.quantity) << c.what;
        EXPECT_EQ(check.range->write, c.write) << c.what;
    }
}

}  // namespace
}  // namespace zal::sim
