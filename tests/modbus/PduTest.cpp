// Requests as a client builds them and a server takes them apart, their limits, and CRC-16 with
// vectors from outside the project (the CRC catalogue's check value, the application protocol's
// and common tools' example frames).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/Crc16.h"
#include "modbus/Pdu.h"

namespace zal::modbus {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the request's PDU, which starts with the function code and has neither unit nor CRC, into
// a vector, so that a test can compare it with a literal list of bytes.
Bytes PduOf(const Request& r) {
    return Bytes(r.Pdu().begin(), r.Pdu().end());
}

TEST(CrcTest, MatchesKnownVectors) {
    struct Vector {
        Bytes bytes;
        std::uint8_t low;  // the CRC's bytes as they follow the frame on the wire
        std::uint8_t high;
    };
    // The vectors differ in length so that an error in one step of the loop can't hide. The empty
    // one pins the starting value: with no byte to work in, the CRC stays 0xFFFF.
    const Vector vectors[] = {
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x37, 0x4B},  // check value 0x4B37
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xC5, 0xCD},
        {{0x01, 0x03, 0x00, 0x01, 0x00, 0x01}, 0xD5, 0xCA},
        {{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0x76, 0x87},
        {{0x01, 0x06, 0x00, 0x01, 0x00, 0x03}, 0x98, 0x0B},
        {{}, 0xFF, 0xFF},
    };
    for (const Vector& v : vectors) {
        const std::uint16_t crc = Crc16(v.bytes);
        // The low byte is the one sent first: 0x4B37 gives 0x37 here and 0x4B below.
        EXPECT_EQ(crc & 0xFF, v.low) << ::testing::PrintToString(v.bytes);
        EXPECT_EQ(crc >> 8, v.high) << ::testing::PrintToString(v.bytes);
        // A frame with its CRC appended checks to 0.
        Bytes frame = v.bytes;
        // The order matters: only with the low byte first does each appended byte cancel what is
        // left in the register. For the empty vector the first 0xFF turns 0xFFFF into 0x00FF and
        // the second turns that into 0.
        frame.insert(frame.end(), {v.low, v.high});
        EXPECT_EQ(Crc16(frame), 0) << ::testing::PrintToString(v.bytes);
    }
}

TEST(RequestTest, BuildsThePdusOfEverySupportedFunction) {
    // Both bytes of 0x0102 differ and are not zero, so a swap of high and low would show in the
    // PDU, where it has to appear as 1, 2.
    const std::vector<std::uint16_t> registers{0x000A, 0x0102};
    // One element for each coil, the lowest address first. Packed with the first coil in bit 0,
    // the first eight give 1 + 4 + 8 + 64 + 128 = 0xCD, and the last two give 0x01 with six unused
    // bits at zero.
    const std::vector<std::uint8_t> bits{1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
    struct Case {
        // Optional because the calls that take a quantity can refuse it; the single writes return
        // a plain Request, which converts.
        std::optional<Request> request;
        Bytes pdu;
        // The size of the normal reply's PDU. A read has function, byte count and data: 37 coils
        // round up to 5 bytes, 3 registers take 6. A write's reply is 5 bytes however much was
        // written: function, address, and value or quantity.
        std::size_t replySize;
    };
    const Case cases[] = {
        {Request::Read(Function::ReadCoils, 19, 37), {1, 0, 19, 0, 37}, 2 + 5},
        {Request::Read(Function::ReadDiscreteInputs, 196, 22), {2, 0, 196, 0, 22}, 2 + 3},
        {Request::Read(Function::ReadHoldingRegisters, 107, 3), {3, 0, 107, 0, 3}, 2 + 6},
        {Request::Read(Function::ReadInputRegisters, 8, 1), {4, 0, 8, 0, 1}, 2 + 2},
        {Request::WriteSingleCoil(172, true), {5, 0, 172, 0xFF, 0}, 5},
        {Request::WriteSingleCoil(172, false), {5, 0, 172, 0, 0}, 5},
        {Request::WriteSingleRegister(1, 3), {6, 0, 1, 0, 3}, 5},
        // Coils 20..29 of the application protocol's example: 0xCD 0x01.
        {Request::WriteCoils(19, bits), {15, 0, 19, 0, 10, 2, 0xCD, 0x01}, 5},
        {Request::WriteRegisters(1, registers), {16, 0, 1, 0, 2, 4, 0, 0x0A, 1, 2}, 5},
    };
    for (const Case& c : cases) {
        // A refused request must end the test here, since the lines below dereference it.
        ASSERT_TRUE(c.request) << ::testing::PrintToString(c.pdu);
        EXPECT_EQ(PduOf(*c.request), c.pdu);
        EXPECT_EQ(c.request->ReplySize(), c.replySize) << ::testing::PrintToString(c.pdu);
    }
    std::vector<std::uint8_t> back(bits.size());
    // Index 7 is the WriteCoils row, so a row put in before it changes what is read here. The
    // buffer has one element for each coil written, and unpacking must undo the packing above.
    cases[7].request->WrittenBits(back);
    EXPECT_EQ(back, bits);
}

TEST(RequestTest, RefusesQuantitiesOutsideTheLimits) {
    // Each pair is one past a write limit and exactly on it. Both limits come to 246 data bytes:
    // 123 registers of 2 bytes, or 1968 coils at 8 to a byte.
    const std::vector<std::uint16_t> registers124(124);
    const std::vector<std::uint16_t> registers123(123);
    const std::vector<std::uint8_t> bits1969(1969);
    const std::vector<std::uint8_t> bits1968(1968);
    std::string why;
    EXPECT_TRUE(Request::Read(Function::ReadHoldingRegisters, 0, 125));
    EXPECT_FALSE(Request::Read(Function::ReadHoldingRegisters, 0, 126, &why));
    EXPECT_EQ(why, "126 registers (1 to 125 in one request)");
    EXPECT_FALSE(Request::Read(Function::ReadInputRegisters, 0, 0));
    EXPECT_TRUE(Request::Read(Function::ReadCoils, 0, 2000));
    EXPECT_FALSE(Request::Read(Function::ReadDiscreteInputs, 0, 2001));
    // The last address is start + quantity - 1, so one register at 65535 still fits, while two
    // would end at 65536.
    EXPECT_TRUE(Request::Read(Function::ReadHoldingRegisters, 65535, 1));
    EXPECT_FALSE(Request::Read(Function::ReadHoldingRegisters, 65535, 2, &why));
    EXPECT_EQ(why, "2 registers from address 65535 run past address 65535");
    // Address and quantity are fine here: the refusal is for a function that is not a read.
    EXPECT_FALSE(Request::Read(Function::WriteSingleRegister, 0, 1, &why));
    EXPECT_TRUE(Request::WriteRegisters(0, registers123));
    EXPECT_FALSE(Request::WriteRegisters(0, registers124, &why));
    EXPECT_EQ(why, "124 registers (1 to 123 in one request)");
    EXPECT_FALSE(Request::WriteRegisters(0, {}));
    EXPECT_TRUE(Request::WriteCoils(0, bits1968));
    EXPECT_FALSE(Request::WriteCoils(0, bits1969));
}

// The server side: a request PDU as a client sends it, and the exception for a bad one.
TEST(RequestTest, ParsesRequestsAndRefusesBadOnesWithTheirException) {
    struct Case {
        Bytes pdu;
        std::uint8_t exception;  // 0: parsed
        const char* what;
    };
    // A function that is not supported is refused as such whatever follows it, even when 0x83
    // comes with the five bytes of a well-formed read. Wrong quantities, lengths and byte counts
    // give the data value exception. The data address exception is for a sound request whose range
    // runs out: 65535 with quantity 2.
    const Case cases[] = {
        {{3, 0, 100, 0, 24}, 0, "read HR 100 x24"},
        {{1, 0, 0, 0x07, 0xD0}, 0, "read 2000 coils"},
        {{5, 0, 1, 0xFF, 0}, 0, "coil on"},
        {{6, 0xFF, 0xFF, 0x12, 0x34}, 0, "write HR 65535"},
        {{15, 0, 0, 0, 9, 2, 0xFF, 0x01}, 0, "9 coils in 2 bytes"},
        {{16, 0, 100, 0, 1, 2, 0, 7}, 0, "one register"},
        {{7}, kIllegalFunction, "read exception status"},
        {{0x2B, 0x0E, 1, 0}, kIllegalFunction, "device identification"},
        {{0x83, 0, 0, 0, 1}, kIllegalFunction, "an exception code as a request"},
        {{3, 0, 100, 0, 126}, kIllegalDataValue, "126 registers"},
        {{3, 0, 100, 0, 0}, kIllegalDataValue, "no register"},
        {{1, 0, 0, 0x07, 0xD1}, kIllegalDataValue, "2001 coils"},
        {{3, 0, 100, 0}, kIllegalDataValue, "cut short"},
        {{3, 0, 100, 0, 1, 0}, kIllegalDataValue, "a byte too many"},
        {{5, 0, 1, 0x12, 0x34}, kIllegalDataValue, "coil value 0x1234"},
        {{16, 0, 100, 0, 2, 3, 0, 0, 0}, kIllegalDataValue, "byte count 3 for 2 registers"},
        {{16, 0, 100, 0, 2, 4, 0, 0, 0}, kIllegalDataValue, "a data byte missing"},
        {{16, 0, 100, 0, 124, 248}, kIllegalDataValue, "124 registers written"},
        {{15, 0, 0, 0, 9, 1, 0xFF}, kIllegalDataValue, "9 coils in 1 byte"},
        {{3, 0xFF, 0xFF, 0, 2}, kIllegalDataAddress, "past 65535"},
        {{}, kIllegalDataValue, "empty"},
    };
    for (const Case& c : cases) {
        const ParsedRequest parsed = Request::Parse(c.pdu);
        EXPECT_EQ(parsed.exception, c.exception) << c.what;
        // Exactly one of the two is set: a request, or an exception to send back.
        EXPECT_EQ(parsed.request.has_value(), c.exception == 0) << c.what;
        if (parsed.request) {
            // Building the PDU again from what was parsed must give the bytes that came in, so no
            // field is lost or changed.
            EXPECT_EQ(PduOf(*parsed.request), c.pdu) << c.what;
        }
    }
    // Nine coils from address 10 end at 18. 0x81 sets the first and the eighth of them, and bit 0
    // of the second byte is the ninth.
    const auto coils = Request::Parse(Bytes{15, 0, 10, 0, 9, 2, 0x81, 0x01});
    ASSERT_TRUE(coils.request);
    EXPECT_EQ(coils.request->Address(), 10);
    EXPECT_EQ(coils.request->Last(), 18);
    std::vector<std::uint8_t> bits(9);
    coils.request->WrittenBits(bits);
    EXPECT_EQ(bits, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 1, 1}));
}

TEST(ExceptionTest, NamesTheCodesAndTellsGatewaysApart) {
    EXPECT_STREQ(ExceptionName(2), "illegal data address");
    EXPECT_STREQ(ExceptionName(10), "gateway path unavailable");
    EXPECT_STREQ(ExceptionName(11), "gateway target device failed to respond");
    // 9 lies just below the two gateway codes, so it catches a table that is off by one.
    EXPECT_STREQ(ExceptionName(9), "not defined");
    EXPECT_STREQ(ExceptionName(0), "not defined");
    EXPECT_STREQ(ExceptionName(200), "not defined");
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(IsGatewayException(static_cast<std::uint8_t>(code)), code == 10 || code == 11);
    }
}

}  // namespace
}  // namespace zal::modbus
