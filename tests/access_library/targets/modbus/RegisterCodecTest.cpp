/*
 * Pins down how values become Modbus registers and come back. Register images from outside the
 * library fix the byte layout, so a mistake made the same way in the encoder and the decoder can't
 * hide, and random round trips then reach bit patterns the images leave out. Most tests go through
 * Encode, which sizes the buffer with ElementWidth, and compare decoded values with SameValue. The
 * remaining tests cover the edges: where a string read ends, which values the encoder refuses
 * without touching the buffer, and how special floats and odd BOOL registers read.
 */
#include "access_library/targets/modbus/RegisterCodec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "test_support/CaseName.h"
#include "test_support/TestText.h"

namespace zal::access::modbus {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The second member is stringLength, 0 for these types. The STRING cases build their own TypeDecl
// with the length they need.
const TypeDecl kBool{ElementType::Bool, 0};
const TypeDecl kInt{ElementType::Int, 0};
const TypeDecl kDint{ElementType::Dint, 0};
const TypeDecl kReal{ElementType::Real, 0};
const TypeDecl kLreal{ElementType::Lreal, 0};

// The letters name the bytes of a 32-bit value from the most significant down, in the order they
// travel. 0x47F12000 goes out as 47F1 2000 in ABCD, 2000 47F1 in CDAB, F147 0020 in BADC and 0020
// F147 in DCBA. The round-trip test loops over this array, so an order not listed here gets no
// random coverage.
constexpr WordOrder kOrders[] = {WordOrder::ABCD, WordOrder::CDAB, WordOrder::BADC,
                                 WordOrder::DCBA};

using test_support::Narrow;

// Values compare by their bits, so that NaN equals the same NaN and -0 differs from 0.
bool SameValue(const Value& a, const Value& b) {
    // This has to come first: std::get on b below throws if b holds another alternative than a.
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* f = std::get_if<float>(&a)) {
        return std::bit_cast<std::uint32_t>(*f) == std::bit_cast<std::uint32_t>(std::get<float>(b));
    }
    if (const auto* d = std::get_if<double>(&a)) {
        return std::bit_cast<std::uint64_t>(*d) ==
               std::bit_cast<std::uint64_t>(std::get<double>(b));
    }
    // The remaining alternatives have neither NaN nor a signed zero, so plain equality is exact
    // for them.
    return a == b;
}

// Encodes into a buffer of exactly the width the type needs. A failure is recorded with its reason
// but doesn't stop the calling test, which then compares whatever is in the buffer.
std::vector<std::uint16_t> Encode(const Value& value, const TypeDecl& type, WordOrder order) {
    // The filler makes a register that the codec never wrote stand out. With a buffer of zeros, a
    // missing NUL pad or a missing BOOL false would pass unnoticed.
    std::vector<std::uint16_t> out(ElementWidth(type, RegisterArea::HoldingRegisters), 0xEEEE);
    std::wstring reason;
    const Error error = EncodeRegisters(value, type, order, out, reason);
    EXPECT_EQ(error, Error::Success) << Narrow(reason);
    return out;
}

// Register images of values, taken from outside this library: IEEE 754 bit patterns and what
// other Modbus tools put on the wire (mbpoll 1.4.11 writes DINT -123456 as 0xFFFE 0x1DC0 with
// -B, its ABCD, and as 0x1DC0 0xFFFE by default, its CDAB; pymodbus 3.0's BinaryPayloadBuilder
// gives the same registers for REAL, DINT, LREAL and INT in all four byteorder/wordorder pairs).
struct Vector {
    // Names the case in the test output. GoogleTest needs the resulting names to be unique within
    // the suite.
    const char* what;
    TypeDecl type;
    WordOrder order;
    Value value;
    // In wire order, lowest register first. The count is checked too, because ElementsAreArray
    // also compares sizes, so it must equal ElementWidth of the type.
    std::vector<std::uint16_t> registers;
};

class RegisterCodecVectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(RegisterCodecVectorTest, EncodesToAndDecodesFromTheKnownRegisters) {
    const Vector& v = GetParam();
    EXPECT_THAT(Encode(v.value, v.type, v.order), ElementsAreArray(v.registers));
    EXPECT_TRUE(SameValue(DecodeRegisters(v.registers, v.type, v.order), v.value));
}

// For numbers, an order is two independent choices: CDAB and DCBA reverse the registers, BADC and
// DCBA swap the two bytes inside each. For LREAL the reversal covers all four registers and not
// just pairs, so 1.5 in CDAB has its 0x3FF8 last. Strings follow the byte swap only: "ABCD" in
// CDAB stays 4142 4344, while "ABC" in BADC becomes 4241 0043, the pad byte moving with its
// register.
INSTANTIATE_TEST_SUITE_P(
    Vectors, RegisterCodecVectorTest,
    ::testing::Values(
        // 123456.0f = 0x47F12000.
        Vector{"real_abcd", kReal, WordOrder::ABCD, 123456.0f, {0x47F1, 0x2000}},
        Vector{"real_cdab", kReal, WordOrder::CDAB, 123456.0f, {0x2000, 0x47F1}},
        Vector{"real_badc", kReal, WordOrder::BADC, 123456.0f, {0xF147, 0x0020}},
        Vector{"real_dcba", kReal, WordOrder::DCBA, 123456.0f, {0x0020, 0xF147}},
        Vector{"real_minus_zero", kReal, WordOrder::ABCD, -0.0f, {0x8000, 0x0000}},
        // -123456 = 0xFFFE1DC0.
        Vector{"dint_abcd", kDint, WordOrder::ABCD, std::int32_t{-123456}, {0xFFFE, 0x1DC0}},
        Vector{"dint_cdab", kDint, WordOrder::CDAB, std::int32_t{-123456}, {0x1DC0, 0xFFFE}},
        Vector{"dint_badc", kDint, WordOrder::BADC, std::int32_t{-123456}, {0xFEFF, 0xC01D}},
        Vector{"dint_dcba", kDint, WordOrder::DCBA, std::int32_t{-123456}, {0xC01D, 0xFEFF}},
        Vector{"dint_min",
               kDint,
               WordOrder::ABCD,
               std::numeric_limits<std::int32_t>::min(),
               {0x8000, 0x0000}},
        // 1.5 = 0x3FF8000000000000, -2.25 = 0xC002000000000000, pi = 0x400921FB54442D18.
        Vector{"lreal_1_5", kLreal, WordOrder::ABCD, 1.5, {0x3FF8, 0, 0, 0}},
        Vector{"lreal_minus_2_25", kLreal, WordOrder::ABCD, -2.25, {0xC002, 0, 0, 0}},
        Vector{"lreal_1_5_cdab", kLreal, WordOrder::CDAB, 1.5, {0, 0, 0, 0x3FF8}},
        Vector{"lreal_pi_abcd",
               kLreal,
               WordOrder::ABCD,
               3.141592653589793,
               {0x4009, 0x21FB, 0x5444, 0x2D18}},
        Vector{"lreal_pi_cdab",
               kLreal,
               WordOrder::CDAB,
               3.141592653589793,
               {0x2D18, 0x5444, 0x21FB, 0x4009}},
        Vector{"lreal_pi_badc",
               kLreal,
               WordOrder::BADC,
               3.141592653589793,
               {0x0940, 0xFB21, 0x4454, 0x182D}},
        Vector{"lreal_pi_dcba",
               kLreal,
               WordOrder::DCBA,
               3.141592653589793,
               {0x182D, 0x4454, 0xFB21, 0x0940}},
        // INT: one register; only the byte-swapped orders change it.
        Vector{"int_abcd", kInt, WordOrder::ABCD, std::int16_t{0x1234}, {0x1234}},
        Vector{"int_cdab", kInt, WordOrder::CDAB, std::int16_t{0x1234}, {0x1234}},
        Vector{"int_badc", kInt, WordOrder::BADC, std::int16_t{0x1234}, {0x3412}},
        Vector{"int_dcba", kInt, WordOrder::DCBA, std::int16_t{0x1234}, {0x3412}},
        Vector{"int_minus_2", kInt, WordOrder::ABCD, std::int16_t{-2}, {0xFFFE}},
        Vector{"int_min_badc", kInt, WordOrder::BADC, std::int16_t{-32768}, {0x0080}},
        // BOOL on a register is 0 or 1 whatever the order.
        Vector{"bool_true", kBool, WordOrder::ABCD, true, {1}},
        Vector{"bool_true_dcba", kBool, WordOrder::DCBA, true, {1}},
        Vector{"bool_false", kBool, WordOrder::BADC, false, {0}},
        // STRING: Latin-1, first character in the high byte, NUL-padded.
        Vector{"string_odd",
               TypeDecl{ElementType::String, 3},
               WordOrder::ABCD,
               std::wstring(L"ABC"),
               {0x4142, 0x4300}},
        Vector{"string_padded",
               TypeDecl{ElementType::String, 5},
               WordOrder::ABCD,
               std::wstring(L"AB"),
               {0x4142, 0x0000, 0x0000}},
        Vector{"string_latin1",
               TypeDecl{ElementType::String, 2},
               WordOrder::ABCD,
               std::wstring(L"\u00E9\u00FF"),
               {0xE9FF}},
        Vector{"string_badc",
               TypeDecl{ElementType::String, 3},
               WordOrder::BADC,
               std::wstring(L"ABC"),
               {0x4241, 0x0043}},
        Vector{"string_cdab_keeps_register_order",
               TypeDecl{ElementType::String, 4},
               WordOrder::CDAB,
               std::wstring(L"ABCD"),
               {0x4142, 0x4344}},
        Vector{"string_empty",
               TypeDecl{ElementType::String, 2},
               WordOrder::ABCD,
               std::wstring(),
               {0x0000}}),
    test_support::NameByWhat());

// A width of 0 means that the type can't be placed in that area: coils and discrete inputs take
// BOOL alone. A STRING of n characters needs n / 2 registers rounded up, so 245 and 246 both give
// 123. A length of 247 would need 124 and gives 0, which makes 123 registers the widest element.
TEST(RegisterCodecTest, ElementWidthFollowsTheTypeAndTheArea) {
    struct Case {
        TypeDecl type;
        RegisterArea area;
        std::uint32_t width;
    };
    const Case cases[] = {
        {kBool, RegisterArea::Coils, 1},
        {kBool, RegisterArea::DiscreteInputs, 1},
        {kBool, RegisterArea::HoldingRegisters, 1},
        {kInt, RegisterArea::Coils, 0},
        {kDint, RegisterArea::DiscreteInputs, 0},
        {kInt, RegisterArea::InputRegisters, 1},
        {kDint, RegisterArea::HoldingRegisters, 2},
        {kReal, RegisterArea::InputRegisters, 2},
        {kLreal, RegisterArea::HoldingRegisters, 4},
        {TypeDecl{ElementType::String, 1}, RegisterArea::HoldingRegisters, 1},
        {TypeDecl{ElementType::String, 245}, RegisterArea::HoldingRegisters, 123},
        {TypeDecl{ElementType::String, 246}, RegisterArea::InputRegisters, 123},
        {TypeDecl{ElementType::String, 247}, RegisterArea::HoldingRegisters, 0},
        {TypeDecl{ElementType::String, kDefaultStringLength}, RegisterArea::HoldingRegisters, 0},
        {TypeDecl{ElementType::String, 4}, RegisterArea::Coils, 0},
    };
    for (const Case& c : cases) {
        // The type, length and area go into the message because the cases share one loop and a
        // bare width mismatch wouldn't tell which row failed.
        EXPECT_EQ(ElementWidth(c.type, c.area), c.width)
            << ElementTypeName(c.type.element) << "[" << c.type.stringLength << "] in "
            << RegisterAreaName(c.area);
    }
}

// Every type in every order reads back what it wrote, over values that reach every bit.
TEST(RegisterCodecTest, EveryTypeAndOrderRoundTrips) {
    // A fixed seed makes a failure repeatable. The C++ standard defines the output of this engine,
    // so the same values come up on every platform.
    std::mt19937_64 random(2024);
    // An odd length leaves one byte of the fourth register outside the string, so the padding is
    // part of the round trip even when the text is full.
    const TypeDecl string7{ElementType::String, 7};
    for (const WordOrder order : kOrders) {
        SCOPED_TRACE(WordOrderName(order));
        for (int round = 0; round < 200; ++round) {
            const std::uint64_t bits = random();
            std::wstring text;
            // The remainder is 0 to 7, so the texts run from empty to exactly the declared length
            // and are never too long for it.
            for (std::uint64_t k = bits % 8; k > 0; --k) {
                // Gives 1 to 255. Zero has to stay out: the encoder refuses it, and a read would
                // end there.
                text += static_cast<wchar_t>(1 + random() % 0xFF);
            }
            // One draw feeds all the numeric types: its low 16 bits make the INT, the low 32 the
            // DINT and the REAL, all 64 the LREAL. The bit casts can produce NaN, which is why the
            // result is compared with SameValue and not with ==.
            const std::pair<TypeDecl, Value> values[] = {
                {kBool, (bits & 1) != 0},
                {kInt, static_cast<std::int16_t>(bits)},
                {kDint, static_cast<std::int32_t>(bits)},
                {kReal, std::bit_cast<float>(static_cast<std::uint32_t>(bits))},
                {kLreal, std::bit_cast<double>(bits)},
                {string7, text},
            };
            for (const auto& [type, value] : values) {
                const std::vector<std::uint16_t> registers = Encode(value, type, order);
                EXPECT_TRUE(SameValue(DecodeRegisters(registers, type, order), value))
                    << ElementTypeName(type.element) << " bits " << bits;
            }
        }
    }
}

TEST(RegisterCodecTest, AStringReadEndsAtItsFirstNulOrAtItsLength) {
    // Three characters take two registers, so the fourth byte is on the wire but not part of the
    // string.
    const TypeDecl string3{ElementType::String, 3};
    // The bytes are A, NUL, B, C. What follows the NUL is ignored, even the B that still lies
    // within the length.
    EXPECT_EQ(std::get<std::wstring>(DecodeRegisters(std::vector<std::uint16_t>{0x4100, 0x4243},
                                                     string3, WordOrder::ABCD)),
              L"A");
    // No NUL here: the length ends the text and the D in the fourth byte is dropped.
    EXPECT_EQ(std::get<std::wstring>(DecodeRegisters(std::vector<std::uint16_t>{0x4142, 0x4344},
                                                     string3, WordOrder::ABCD)),
              L"ABC");
    // A NUL in the first byte gives an empty string, whatever comes after it.
    EXPECT_EQ(std::get<std::wstring>(DecodeRegisters(std::vector<std::uint16_t>{0x0041, 0x4243},
                                                     string3, WordOrder::ABCD)),
              L"");
    // Bytes above 0x7F are Latin-1 characters, never a sign.
    EXPECT_EQ(
        std::get<std::wstring>(DecodeRegisters(std::vector<std::uint16_t>{0x80FF},
                                               TypeDecl{ElementType::String, 2}, WordOrder::DCBA)),
        L"\u00FF\u0080");
}

// The whole text has to be checked before the first register is written. In the first case the A
// is fine and only the second character is refused, yet the buffer must keep its filler.
TEST(RegisterCodecTest, AStringThatRegistersCannotHoldIsRefusedAndNothingIsWritten) {
    struct Case {
        std::wstring text;
        const char* reason;
    };
    // Positions in the messages count characters from 1. The third text is built with an explicit
    // length because the constructor would otherwise stop at the embedded NUL and the case would
    // test a plain "AB".
    const Case cases[] = {
        {L"A\u20ACB",
         "the character U+20AC at position 2 cannot be stored: a STRING on Modbus registers holds "
         "Latin-1 characters U+0001 to U+00FF, one byte each"},
        {L"\U0001F600",
         "the character U+01F600 at position 1 cannot be stored: a STRING on Modbus registers "
         "holds Latin-1 characters U+0001 to U+00FF, one byte each"},
        {std::wstring(L"AB\0C", 4), "the character U+0000 at position 3 cannot be stored"},
        {L"ABCDE", "the text is 5 characters long; this STRING holds at most 4"},
    };
    const TypeDecl string4{ElementType::String, 4};
    for (const Case& c : cases) {
        // Two registers are the right width for four characters, so the text is the only reason
        // left for a refusal.
        std::vector<std::uint16_t> out(2, 0xEEEE);
        std::wstring reason;
        EXPECT_EQ(EncodeRegisters(c.text, string4, WordOrder::ABCD, out, reason), Error::BadValue);
        // Matching a part lets a case give just the start of a message, as the NUL case does.
        EXPECT_THAT(Narrow(reason), HasSubstr(c.reason));
        EXPECT_THAT(out, ElementsAreArray({0xEEEE, 0xEEEE}));
    }
}

TEST(RegisterCodecTest, NanAndInfinitiesFromADeviceReadAsSuch) {
    using Registers = std::vector<std::uint16_t>;
    // isnan is used because NaN never equals anything, itself included. The payload bits aren't
    // checked here.
    EXPECT_TRUE(std::isnan(
        std::get<float>(DecodeRegisters(Registers{0x7FC0, 0x0000}, kReal, WordOrder::ABCD))));
    EXPECT_EQ(std::get<float>(DecodeRegisters(Registers{0x7F80, 0x0000}, kReal, WordOrder::ABCD)),
              std::numeric_limits<float>::infinity());
    // On the wire the bytes are 00 00 80 FF. DCBA reverses them to 0xFF800000, which is minus
    // infinity.
    EXPECT_EQ(std::get<float>(DecodeRegisters(Registers{0x0000, 0x80FF}, kReal, WordOrder::DCBA)),
              -std::numeric_limits<float>::infinity());
    // The sign bit and the lowest bit are set as well: a NaN is recognised whatever its sign and
    // payload.
    EXPECT_TRUE(std::isnan(
        std::get<double>(DecodeRegisters(Registers{0xFFF8, 0, 0, 1}, kLreal, WordOrder::ABCD))));
    EXPECT_EQ(
        std::get<double>(DecodeRegisters(Registers{0, 0, 0, 0x7FF0}, kLreal, WordOrder::CDAB)),
        std::numeric_limits<double>::infinity());
}

TEST(RegisterCodecTest, ABoolRegisterIsTrueForAnyValueButZero) {
    // 0x0100 and 0x8000 have bit 0 clear, so a decoder that looked at the lowest bit alone would
    // fail. The loop runs over int, and the cast is needed because braces don't allow narrowing to
    // uint16_t.
    for (const int r : {0x0001, 0x0100, 0x8000, 0xFFFF}) {
        EXPECT_TRUE(std::get<bool>(DecodeRegisters(
            std::vector<std::uint16_t>{static_cast<std::uint16_t>(r)}, kBool, WordOrder::BADC)))
            << r;
    }
    EXPECT_FALSE(
        std::get<bool>(DecodeRegisters(std::vector<std::uint16_t>{0}, kBool, WordOrder::ABCD)));
    // Single bits have their own pair of functions and take no word order. DecodeBit follows the
    // same rule as a register: 0x80 is true although its lowest bit is clear.
    EXPECT_TRUE(EncodeBit(true));
    EXPECT_FALSE(EncodeBit(false));
    EXPECT_EQ(DecodeBit(0), Value(false));
    EXPECT_EQ(DecodeBit(1), Value(true));
    EXPECT_EQ(DecodeBit(0x80), Value(true));
}

// The first call has the right width but an INT value for a DINT; the second has the right type
// but one register where two are needed. Both give Internal and not BadValue, which is the answer
// for a text that doesn't fit.
TEST(RegisterCodecTest, AValueOfAnotherTypeOrWidthIsAnInternalErrorThatWritesNothing) {
    std::wstring reason;
    std::vector<std::uint16_t> two(2, 0xEEEE);
    EXPECT_EQ(EncodeRegisters(std::int16_t{1}, kDint, WordOrder::ABCD, two, reason),
              Error::Internal);
    std::vector<std::uint16_t> one(1, 0xEEEE);
    EXPECT_EQ(EncodeRegisters(std::int32_t{1}, kDint, WordOrder::ABCD, one, reason),
              Error::Internal);
    EXPECT_FALSE(reason.empty());
    EXPECT_THAT(two, ElementsAreArray({0xEEEE, 0xEEEE}));
    EXPECT_THAT(one, ElementsAreArray({0xEEEE}));
}

}  // namespace
}  // namespace zal::access::modbus
