// The MBAP and RTU framers on both sides, over streams cut anywhere: requests as a server takes
// them from a client's stream, replies as a client takes them.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "modbus/Framing.h"

namespace zal::modbus {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Finder = std::function<FrameScan(std::span<const std::uint8_t>)>;

Bytes Mbap(std::uint16_t tid, std::uint8_t unit, const Bytes& pdu) {
    Bytes frame(kMbapHeaderSize + pdu.size());
    frame.resize(MbapFramer::Frame(tid, unit, pdu, frame));
    return frame;
}

Bytes Rtu(std::uint8_t unit, const Bytes& pdu) {
    Bytes frame(pdu.size() + 3);
    frame.resize(RtuFramer::Frame(unit, pdu, frame));
    return frame;
}

Bytes Join(const std::vector<Bytes>& frames) {
    Bytes all;
    for (const Bytes& f : frames) {
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

// Feeds `stream` in pieces of `piece` bytes, taking each frame as soon as it is complete, as a
// reader of a socket does; the frames found, and whatever was left over.
std::vector<Bytes> Frames(const Finder& find, const Bytes& stream, std::size_t piece, Bytes& left) {
    std::vector<Bytes> found;
    left.clear();
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t n = std::min(piece, stream.size() - at);
        left.insert(left.end(), stream.begin() + static_cast<long>(at),
                    stream.begin() + static_cast<long>(at + n));
        for (;;) {
            const FrameScan scan = find(left);
            EXPECT_NE(scan.status, FrameStatus::Bad) << scan.failure.text;
            if (scan.status != FrameStatus::Complete) {
                break;
            }
            found.emplace_back(left.begin(), left.begin() + static_cast<long>(scan.size));
            left.erase(left.begin(), left.begin() + static_cast<long>(scan.size));
        }
    }
    return found;
}

// Every piece size from one byte to the whole stream finds the same frames and leaves the same.
void ExpectFramesAtEveryCut(const Finder& find, const std::vector<Bytes>& frames,
                            const Bytes& tail = {}) {
    Bytes stream = Join(frames);
    stream.insert(stream.end(), tail.begin(), tail.end());
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        Bytes left;
        EXPECT_EQ(Frames(find, stream, piece, left), frames) << "pieces of " << piece;
        EXPECT_EQ(left, tail) << "pieces of " << piece;
    }
}

TEST(MbapFramerTest, FramesAsTheProtocolSays) {
    EXPECT_EQ(Mbap(7, 1, {3, 0, 100, 0, 2}), (Bytes{0, 7, 0, 0, 0, 6, 1, 3, 0, 100, 0, 2}));
    const MbapHeader header = MbapFramer::Header(Mbap(0xABCD, 0xFF, {4, 0, 0, 0, 1}));
    EXPECT_EQ(header.transaction, 0xABCD);
    EXPECT_EQ(header.protocol, 0);
    EXPECT_EQ(header.length, 6);
    EXPECT_EQ(header.unit, 0xFF);
}

TEST(MbapFramerTest, FindsFramesInAStreamCutAnywhere) {
    Bytes longest(253, 0);
    longest[0] = 16;
    const std::vector<Bytes> frames{
        Mbap(1, 1, {3, 0, 100, 0, 24}),
        Mbap(2, 255, {16, 0, 100, 0, 2, 4, 0, 1, 0, 2}),
        Mbap(3, 0, {7}),  // a PDU of one byte: the shortest
        Mbap(4, 9, longest),
        Mbap(5, 1, {0x83, 2}),
    };
    ExpectFramesAtEveryCut(MbapFramer::Find, frames, {0, 6, 0, 0, 0});
}

TEST(MbapFramerTest, RefusesLengthsOutsideTwoTo254) {
    for (const int length : {0, 1, 255, 0xFFFF}) {
        const Bytes start{
            0, 1, 0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
        const FrameScan scan = MbapFramer::Find(start);
        EXPECT_EQ(scan.status, FrameStatus::Bad) << length;
        EXPECT_EQ(scan.failure.check, Check::Length) << length;
    }
    EXPECT_EQ(MbapFramer::Find(Bytes{0, 1, 0, 0, 0}).status, FrameStatus::NeedMore);
}

TEST(RtuFramerTest, FramesWithTheCrcLowByteFirst) {
    EXPECT_EQ(Rtu(1, {3, 0, 0, 0, 10}), (Bytes{1, 3, 0, 0, 0, 10, 0xC5, 0xCD}));
    EXPECT_TRUE(RtuFramer::CrcFits(Rtu(17, {3, 0, 0x6B, 0, 3})));
    EXPECT_FALSE(RtuFramer::CrcFits(Bytes{1, 3, 0, 0, 0, 10, 0xCD, 0xC5}));
}

TEST(RtuFramerTest, FindsRequestsInAStreamCutAnywhere) {
    const std::vector<Bytes> frames{
        Rtu(1, {3, 0, 100, 0, 24}),
        Rtu(2, {16, 0, 100, 0, 2, 4, 0, 1, 0, 2}),
        Rtu(3, {5, 0, 7, 0xFF, 0}),
        Rtu(4, {15, 0, 0, 0, 9, 2, 0xFF, 1}),
        Rtu(5, {7}),                 // a function of unknown layout: by its CRC
        Rtu(6, {0x2B, 0x0E, 1, 0}),  // likewise, longer
        Rtu(247, {6, 0xFF, 0xFF, 0x12, 0x34}),
    };
    ExpectFramesAtEveryCut(RtuFramer::FindRequest, frames, {1, 3, 0});
}

TEST(RtuFramerTest, FindsRepliesInAStreamCutAnywhere) {
    Bytes longest{3, 250};
    longest.resize(252, 0x5A);
    const std::vector<Bytes> frames{
        Rtu(1, {3, 4, 0, 1, 0, 2}), Rtu(1, {0x83, 2}),
        Rtu(2, {1, 1, 0x05}),       Rtu(2, {16, 0, 100, 0, 2}),
        Rtu(9, {6, 0, 1, 0, 3}),    Rtu(9, longest),  // 125 registers: 255 bytes
        Rtu(1, {0x90, 11}),
    };
    ExpectFramesAtEveryCut(RtuFramer::FindReply, frames, {1, 3});
}

TEST(RtuFramerTest, RefusesWhatNoFrameCanStartWith) {
    const FrameScan unknown = RtuFramer::FindReply(Bytes{1, 7});
    EXPECT_EQ(unknown.status, FrameStatus::Bad);
    EXPECT_EQ(unknown.failure.check, Check::Function);
    // 3 + 252 + 2 bytes: one more than a frame can have.
    const FrameScan tooLong = RtuFramer::FindReply(Bytes{1, 3, 252});
    EXPECT_EQ(tooLong.status, FrameStatus::Bad);
    EXPECT_EQ(tooLong.failure.check, Check::FrameLength);
    EXPECT_EQ(RtuFramer::FindReply(Bytes{1, 3, 251}).status, FrameStatus::NeedMore);
    EXPECT_EQ(RtuFramer::FindRequest(Bytes{1, 16, 0, 0, 0, 125, 250}).status, FrameStatus::Bad);
    // A function of unknown layout whose CRC never fits: Bad once a frame's most has arrived.
    Bytes noise(kMaxRtuFrameSize - 1, 0);
    noise[0] = 1;
    noise[1] = 0x41;
    EXPECT_EQ(RtuFramer::FindRequest(noise).status, FrameStatus::NeedMore);
    noise.push_back(0);
    const FrameScan bad = RtuFramer::FindRequest(noise);
    EXPECT_EQ(bad.status, FrameStatus::Bad);
    EXPECT_EQ(bad.failure.check, Check::Crc);
}

}  // namespace
}  // namespace zal::modbus
