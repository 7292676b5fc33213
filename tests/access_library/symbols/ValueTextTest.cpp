/*
 * Checks the conversion between texts or numbers and typed values in both directions. Tables of
 * inputs go through ParseValue or ValueFromNumber, and ExpectOutcome then judges the error, the
 * value and the reason in one place. An accepted value is checked through FormatValue, so those
 * cases test reading and formatting together. The value has to start as the type's default before
 * the call, because a rejected case is compared with that default. The later tests leave the
 * tables: they read formatted numbers back, and compare the formatting with std::to_chars over
 * thousands of generated numbers.
 */
#include "access_library/symbols/ValueText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "test_support/TestText.h"

namespace zal::access {
namespace {

using ::testing::HasSubstr;

const TypeDecl kBool{ElementType::Bool, 0};
const TypeDecl kInt{ElementType::Int, 0};
const TypeDecl kDint{ElementType::Dint, 0};
const TypeDecl kReal{ElementType::Real, 0};
const TypeDecl kLreal{ElementType::Lreal, 0};
// The second member is the capacity in characters that the STRING cases rely on: five characters
// fit, six are rejected. The other types carry 0 there.
const TypeDecl kString5{ElementType::String, 5};

using test_support::Narrow;

// ExpectOutcome is a template that reads type, accepted and expected by name, so these members
// must keep the names they share with NumberCase. The tables fill the struct by position, so a
// change in the member order changes what each row means.
struct TextCase {
    TypeDecl type;
    Text written;
    bool accepted;
    Text expected;  // the value's text form when accepted, a part of the reason otherwise
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of TextCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << ElementTypeName(c.type.element) << " \"" << Narrow(c.written) << "\"";
}

// The fixture needs no state. It ties the one TEST_P body to the instantiated tables below, so a
// new row needs no new test code.
class ValueTextTest : public ::testing::TestWithParam<TextCase> {};

// An accepted input gives a value of the type whose text form is `expected`; a rejected one
// says why (the reason holds `expected`) and leaves the value as it was.
template <typename Case>
void ExpectOutcome(const Case& c, Error error, const Value& value, const std::wstring& reason) {
    if (c.accepted) {
        // A fatal assertion leaves only this helper, which must return void for that. It keeps a
        // failed parse from going on to the type and text checks, while a caller that loops still
        // goes on to its next case.
        ASSERT_EQ(error, Error::Success) << Narrow(reason);
        EXPECT_TRUE(HoldsType(value, c.type.element));
        // The output starts with a text that no case expects. If it started empty, a FormatValue
        // that wrote nothing would pass the STRING case whose expected text is empty.
        Text shown = L"stale";
        FormatValue(value, shown);
        EXPECT_EQ(shown, c.expected);
    } else {
        // Each rejection in these tables has the same error code, so only the reason tells one
        // kind from another. The expected part is matched anywhere in it, which lets a row give
        // just the words that matter.
        EXPECT_EQ(error, Error::BadValue);
        EXPECT_THAT(Narrow(reason), HasSubstr(Narrow(c.expected)));
        // This proves the value was left alone only because the callers set it to the same default
        // before the call.
        EXPECT_EQ(value, DefaultValue(c.type.element));
    }
}

TEST_P(ValueTextTest, ParsesWhatFitsTheTypeAndRejectsTheRestWithAReason) {
    const TextCase& c = GetParam();
    // Must be the default of the case's own type, since ExpectOutcome compares against exactly
    // that after a rejection.
    Value value = DefaultValue(c.type.element);
    std::wstring reason;
    const Error error = ParseValue(c.written, c.type, value, reason);
    ExpectOutcome(c, error, value, reason);
}

// INT has 16 bits, so 32767 and -32768 pass and the next number on either side fails. The text of
// 23 nines is too big even for 64 bits, yet must be reported as out of range and not as malformed.
// The last row is an Arabic-Indic digit five: a digit in Unicode, but not one that is accepted
// here.
INSTANTIATE_TEST_SUITE_P(
    Int, ValueTextTest,
    ::testing::Values(TextCase{kInt, L"0", true, L"0"}, TextCase{kInt, L"+5", true, L"5"},
                      TextCase{kInt, L"-5", true, L"-5"}, TextCase{kInt, L"007", true, L"7"},
                      TextCase{kInt, L"32767", true, L"32767"},
                      TextCase{kInt, L"-32768", true, L"-32768"},
                      TextCase{kInt, L"32768", false,
                               L"\"32768\" is out of the range of INT (-32768..32767)"},
                      TextCase{kInt, L"-32769", false, L"out of the range of INT"},
                      TextCase{kInt, L"70000", false, L"out of the range of INT"},
                      TextCase{kInt, L"99999999999999999999999", false, L"out of the range"},
                      TextCase{kInt, L"abc", false, L"\"abc\" is not a whole number"},
                      TextCase{kInt, L"5.0", false, L"not a whole number"},
                      TextCase{kInt, L"0x10", false, L"not a whole number"},
                      TextCase{kInt, L"--5", false, L"not a whole number"},
                      TextCase{kInt, L"+", false, L"not a whole number"},
                      TextCase{kInt, L"-", false, L"not a whole number"},
                      TextCase{kInt, L"", false, L"an empty text is no value of INT"},
                      TextCase{kInt, L" 5", false, L"leading or trailing spaces"},
                      TextCase{kInt, L"5\t", false, L"leading or trailing spaces"},
                      TextCase{kInt, L"\x0665", false, L"is not a number"}));

// DINT has 32 bits, so 70000, which INT refuses, fits here. 1e3 equals the whole number 1000 but
// is still rejected, because whole-number types take no exponent form.
INSTANTIATE_TEST_SUITE_P(
    Dint, ValueTextTest,
    ::testing::Values(TextCase{kDint, L"2147483647", true, L"2147483647"},
                      TextCase{kDint, L"-2147483648", true, L"-2147483648"},
                      TextCase{kDint, L"70000", true, L"70000"},
                      TextCase{kDint, L"2147483648", false,
                               L"out of the range of DINT (-2147483648..2147483647)"},
                      TextCase{kDint, L"1e3", false, L"not a whole number"}));

// The words are accepted in upper, lower and mixed case and come back in capitals; 1 and 0 come
// back as words too. Other numbers are not taken as true: 2 and -1 are rejected.
INSTANTIATE_TEST_SUITE_P(
    Bool, ValueTextTest,
    ::testing::Values(TextCase{kBool, L"TRUE", true, L"TRUE"},
                      TextCase{kBool, L"true", true, L"TRUE"},
                      TextCase{kBool, L"False", true, L"FALSE"},
                      TextCase{kBool, L"1", true, L"TRUE"}, TextCase{kBool, L"0", true, L"FALSE"},
                      TextCase{kBool, L"yes", false, L"write TRUE, FALSE, 1 or 0"},
                      TextCase{kBool, L"2", false, L"is not a BOOL value"},
                      TextCase{kBool, L"-1", false, L"is not a BOOL value"},
                      TextCase{kBool, L"", false, L"empty text"}));

// Accepted texts are rounded to the nearest REAL. 16777217 is 2^24 + 1, which a 32-bit float
// cannot hold, so it comes back as 16777216. Rounding must not turn a nonzero text into zero or
// infinity: 1e-50 and 3.5e38 are rejected. Negative zero is shown without its sign, and exponents
// have at least two digits, as in 1e-07.
INSTANTIATE_TEST_SUITE_P(
    Real, ValueTextTest,
    ::testing::Values(TextCase{kReal, L"0.1", true, L"0.1"}, TextCase{kReal, L"-0", true, L"0"},
                      TextCase{kReal, L".5", true, L"0.5"}, TextCase{kReal, L"5.", true, L"5"},
                      TextCase{kReal, L"1.5e3", true, L"1500"},
                      TextCase{kReal, L"123456.7", true, L"123456.7"},
                      TextCase{kReal, L"16777217", true, L"16777216"},
                      TextCase{kReal, L"3.4e38", true, L"3.4e+38"},
                      TextCase{kReal, L"1e-7", true, L"1e-07"},
                      TextCase{kReal, L"3.5e38", false, L"out of the range of REAL"},
                      TextCase{kReal, L"1e400", false, L"out of the range of REAL"},
                      TextCase{kReal, L"1e-50", false, L"too close to zero"},
                      TextCase{kReal, L"nan", false, L"\"nan\" is not a finite number"},
                      TextCase{kReal, L"-INF", false, L"not a finite number"},
                      TextCase{kReal, L"1,5", false, L"not a decimal number"},
                      TextCase{kReal, L"1e", false, L"not a decimal number"},
                      TextCase{kReal, L".", false, L"not a decimal number"},
                      TextCase{kReal, L"0x1p3", false, L"not a decimal number"},
                      TextCase{kReal, L"1.5 ", false, L"leading or trailing spaces"}));

// The rows around 0.000001 and 1e15 pin where the text form changes: 999999999999999 is still
// written out, while 1e15 becomes 1e+15. The smallest positive double is about 4.94e-324, and its
// shortest text is 5e-324, so 4.9e-324 comes back with a different digit but the same value.
INSTANTIATE_TEST_SUITE_P(
    Lreal, ValueTextTest,
    ::testing::Values(TextCase{kLreal, L"0.1", true, L"0.1"},
                      TextCase{kLreal, L"-2.25", true, L"-2.25"},
                      TextCase{kLreal, L"1.50", true, L"1.5"},
                      TextCase{kLreal, L"123456789012.5", true, L"123456789012.5"},
                      TextCase{kLreal, L"inf", false, L"not a finite number; LREAL holds finite"},
                      TextCase{kLreal, L"2.5e-5", true, L"0.000025"},
                      TextCase{kLreal, L"0.000001", true, L"0.000001"},
                      TextCase{kLreal, L"999999999999999", true, L"999999999999999"},
                      TextCase{kLreal, L"1e15", true, L"1e+15"},
                      TextCase{kLreal, L"1E308", true, L"1e+308"},
                      TextCase{kLreal, L"4.9e-324", true, L"5e-324"},
                      TextCase{kLreal, L"1e400", false, L"out of the range of LREAL"},
                      TextCase{kLreal, L"1e-400", false, L"out of the range of LREAL"},
                      TextCase{kLreal, L"Infinity", false, L"not a finite number"},
                      TextCase{kLreal, L"NaN", false, L"not a finite number"},
                      TextCase{kLreal, L"", false, L"empty text is no value of LREAL"}));

// Unlike the number types, STRING takes the empty text and keeps outer spaces. The length counts
// characters, not encoded bytes: the text with the accented e has five characters and fits, though
// it would need six bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    String, ValueTextTest,
    ::testing::Values(TextCase{kString5, L"", true, L""},
                      TextCase{kString5, L" a b ", true, L" a b "},
                      TextCase{kString5, L"h\x00e9llo", true, L"h\x00e9llo"},
                      TextCase{kString5, L"abcdef", false,
                               L"the text is 6 characters long; this STRING holds at most 5"}));

// Texts a user may type: spaces, signs, exponents, overflow, non-finite words and the empty text.
INSTANTIATE_TEST_SUITE_P(
    TypedInts, ValueTextTest,
    ::testing::Values(TextCase{kInt, L"+-5", false, L"\"+-5\" is not a whole number"},
                      TextCase{kInt, L"-+5", false, L"not a whole number"},
                      TextCase{kDint, L"+-2147483648", false, L"not a whole number"},
                      TextCase{kInt, L"1 5", false, L"not a whole number"},
                      TextCase{kInt, L"-0", true, L"0"},
                      TextCase{kDint, L"+0002147483647", true, L"2147483647"},
                      TextCase{kDint, L"-2147483649", false, L"out of the range of DINT"},
                      TextCase{kInt, L"inf", false, L"not a whole number"}));

// The smallest positive REAL is about 1.4e-45. 1e-45 lies above half of it and rounds up to it,
// with 1e-45 as its shortest text; 1e-46 lies below half and would become zero, so it is rejected.
// The exponent 99999999999 does not fit 32 bits and must still give a range error. nan(1), a form
// that strtod knows, counts as malformed and not as a non-finite word.
INSTANTIATE_TEST_SUITE_P(
    TypedReals, ValueTextTest,
    ::testing::Values(
        TextCase{kReal, L"inf", false, L"\"inf\" is not a finite number; REAL holds finite"},
        TextCase{kReal, L"infinity", false, L"not a finite number"},
        TextCase{kReal, L"+inf", false, L"not a finite number"},
        TextCase{kReal, L"-Infinity", false, L"not a finite number"},
        TextCase{kReal, L"NaN", false, L"not a finite number"},
        TextCase{kReal, L"-nan", false, L"not a finite number"},
        TextCase{kReal, L"nan(1)", false, L"not a decimal number"},
        TextCase{kReal, L"", false, L"an empty text is no value of REAL"},
        TextCase{kReal, L" 1", false, L"leading or trailing spaces"},
        TextCase{kReal, L"\t1", false, L"leading or trailing spaces"},
        TextCase{kReal, L"1 5", false, L"not a decimal number"},
        TextCase{kReal, L"+-1", false, L"not a decimal number"},
        TextCase{kReal, L"--1", false, L"not a decimal number"},
        TextCase{kReal, L"1e+", false, L"not a decimal number"},
        TextCase{kReal, L"e5", false, L"not a decimal number"},
        TextCase{kReal, L"1e5.5", false, L"not a decimal number"},
        TextCase{kReal, L"1e99999999999", false, L"out of the range of REAL"},
        TextCase{kReal, L"-1e400", false, L"out of the range of REAL"},
        TextCase{kReal, L"1e-46", false, L"too close to zero"},
        TextCase{kReal, L"1e-45", true, L"1e-45"}, TextCase{kReal, L"+.5", true, L"0.5"},
        TextCase{kReal, L"-.5e-3", true, L"-0.0005"}, TextCase{kReal, L"1E+38", true, L"1e+38"},
        TextCase{kReal, L"-3.4028235e38", true, L"-3.4028235e+38"}));

// 1e-46 is accepted here although REAL rejects it, which shows that the limits follow the declared
// type. The last accepted row is the lowest finite double.
INSTANTIATE_TEST_SUITE_P(
    TypedLreals, ValueTextTest,
    ::testing::Values(TextCase{kLreal, L"+inf", false, L"not a finite number"},
                      TextCase{kLreal, L"-infinity", false, L"not a finite number"},
                      TextCase{kLreal, L"-nan", false, L"not a finite number"},
                      TextCase{kLreal, L" 1", false, L"leading or trailing spaces"},
                      TextCase{kLreal, L"1\n", false, L"leading or trailing spaces"},
                      TextCase{kLreal, L"1 5", false, L"not a decimal number"},
                      TextCase{kLreal, L"+-1", false, L"not a decimal number"},
                      TextCase{kLreal, L"1e+", false, L"not a decimal number"},
                      TextCase{kLreal, L"1e99999999999", false, L"out of the range of LREAL"},
                      TextCase{kLreal, L"-1e400", false, L"out of the range of LREAL"},
                      TextCase{kLreal, L"1e-46", true, L"1e-46"},
                      TextCase{kLreal, L"+1.5e+3", true, L"1500"},
                      TextCase{kLreal, L"-1.7976931348623157e308", true,
                               L"-1.7976931348623157e+308"},
                      TextCase{kLreal, L"\x00a01", false, L"is not a number"}));

// A number text may have up to 256 characters, sign, full stop and exponent included; within them
// it is read whatever number of zeros it begins with. One character more is refused as too long,
// and the reason says the limit.
TEST(ValueTextLength, NumberTextsOfUpTo256CharactersAreReadWhateverZerosTheyBeginWith) {
    const auto zeros = [](std::size_t n) { return Text(n, L'0'); };
    // The zeros are counted to reach the limit: 255 zeros and a 5 make 256 characters, and 256
    // zeros and a 5 make 257. The row with 251 zeros before 32768 is also 256 long, so its
    // rejection must speak of the range and not of the length. In the row with 1e249, the 1 stands
    // at the 249th decimal, so the exponent brings the value back to exactly 1.
    const TextCase cases[] = {
        {kInt, zeros(255) + L"5", true, L"5"},
        {kInt, L"-" + zeros(254) + L"5", true, L"-5"},
        {kInt, L"+" + zeros(250) + L"32767", true, L"32767"},
        {kInt, zeros(251) + L"32768", false, L"out of the range of INT (-32768..32767)"},
        {kDint, zeros(246) + L"2147483647", true, L"2147483647"},
        {kDint, zeros(256), true, L"0"},
        {kReal, zeros(253) + L"1.5", true, L"1.5"},
        {kLreal, L"-" + zeros(251) + L"2.25", true, L"-2.25"},
        {kLreal, L"0." + zeros(248) + L"1e249", true, L"1"},
        {kInt, zeros(256) + L"5", false,
         L"\"" + zeros(64) +
             L"...\" is 257 characters long; a number text for INT may have at most 256 "
             L"characters"},
        {kDint, L"-" + zeros(255) + L"1", false, L"may have at most 256 characters"},
        {kReal, zeros(257), false, L"a number text for REAL may have at most 256 characters"},
        {kLreal, zeros(200) + L"1e" + zeros(60), false, L"is 262 characters long"},
    };
    for (const TextCase& c : cases) {
        // Adds the text's length to a failure message, which tells more than hundreds of zeros
        // would.
        SCOPED_TRACE(c.written.size());
        // A fresh default for each case; a value left by an earlier accepted case would make the
        // check after a rejection fail.
        Value value = DefaultValue(c.type.element);
        std::wstring reason;
        const Error error = ParseValue(c.written, c.type, value, reason);
        ExpectOutcome(c, error, value, reason);
    }
}

// A rejected text appears in its reason as every outside text appears in a message: in double
// quotes, cut after 64 characters, and each character that would garble the message shown as
// '?': control characters, the bidirectional formatting characters, the other invisible format
// characters, and values that are no character at all.
TEST(ValueTextReasons, ShowTheTextQuotedCutAndWithoutCharactersThatGarbleTheMessage) {
    // The member shown includes the double quotes and, for a cut text, the three dots before the
    // closing quote.
    struct Case {
        Text written;
        Text shown;
    };
    // Some literals are split because a hex escape takes in all hex digits that follow: without
    // the split, \x01 and 2 would become the single character \x012. The rows with code points
    // above U+FFFF need a 32-bit wchar_t, as on Linux, where each is one character and gives one
    // question mark. In the last row, 63 letters and the replaced character make up the 64 that
    // are kept.
    const Case cases[] = {
        {L"1\x01"
         L"2",
         L"\"1?2\""},
        {L"1\n2\r3", L"\"1?2?3\""},
        {L"1\x7F", L"\"1?\""},
        {L"1\x85"
         L"2\x9F",
         L"\"1?2?\""},
        {L"\x202E"
         L"5",
         L"\"?5\""},
        {L"5\x202A\x202B\x202C\x202D", L"\"5????\""},
        {L"5\x2066\x2067\x2068\x2069", L"\"5????\""},
        {L"5\x061C\x200E\x200F", L"\"5???\""},
        {L"1\x00AD"
         L"2\x200B\x200C\x200D\xFEFF\x2060",
         L"\"1?2?????\""},
        {L"1\x2028\x2029", L"\"1??\""},
        {L"1\U000E0041\U000E007F\U000E0001", L"\"1???\""},
        {Text{L'1', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF)}, L"\"1??\""},
        {Text{L'1', static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)}, L"\"1??\""},
        // Visible characters of any script stay.
        {L"caf\x00E9 \x05D0\x0628 \x4E2D \U0001F600",
         L"\"caf\x00E9 \x05D0\x0628 \x4E2D \U0001F600\""},
        {Text(64, L'x'), L"\"" + Text(64, L'x') + L"\""},
        {Text(65, L'x'), L"\"" + Text(64, L'x') + L"...\""},
        {Text(63, L'x') + L"\x202E" + Text(100, L'y'), L"\"" + Text(63, L'x') + L"?...\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.shown));
        Value value = DefaultValue(ElementType::Int);
        std::wstring reason;
        ASSERT_EQ(ParseValue(c.written, kInt, value, reason), Error::BadValue);
        // The 4 is the length of " is ", so the quoted text must open the reason and end right
        // there. For a shown text of 4 characters, the first 8 of the reason are compared. What
        // follows is left open, since it depends on why the text was rejected.
        EXPECT_EQ(reason.substr(0, c.shown.size() + 4), c.shown + L" is ");
    }
}

// The text form of a REAL or LREAL reads back to exactly the same number.
TEST(ValueTextRoundTrip, FormattedNumbersReadBackToTheSameValue) {
    // The fixed seed gives the same numbers on every run, so a failure can be repeated.
    std::mt19937_64 random(2024);
    // Hand-picked edges: both sides of 1e-6 and 1e15, where the notation changes, and the smallest
    // and largest doubles.
    std::vector<double> doubles = {0.1,         1.0 / 3,
                                   -2.25,       1e-6,
                                   9.999999e-7, 1e15,
                                   1e15 - 1,    123.456,
                                   5e-324,      1.7976931348623157e308,
                                   -1e-300,     2.5e-5,
                                   65536.5,     0.30000000000000004};
    std::vector<float> floats = {0.1f,          1.0f / 3, -2.25f,    1e-6f,
                                 3.4028235e38f, 1.4e-45f, 16777216.f};
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t bits = random();
        double d = 0;
        // Random bits taken as a double cover the whole span of exponents, which evenly spread
        // numbers would not. Infinities and NaNs also come up and are left out, because ParseValue
        // rejects their texts.
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) {
            doubles.push_back(d);
        }
        // The upper half of the same 64 bits serves as the float.
        const auto small = static_cast<std::uint32_t>(bits >> 32);
        float f = 0;
        std::memcpy(&f, &small, sizeof f);
        if (std::isfinite(f)) {
            floats.push_back(f);
        }
    }
    std::wstring reason;
    Text shown;
    for (const double d : doubles) {
        FormatValue(Value{d}, shown);
        Value back = 0.0;
        ASSERT_EQ(ParseValue(shown, kLreal, back, reason), Error::Success) << Narrow(shown);
        // The comparison is exact, with no tolerance: a text with one digit too few could read
        // back as a neighbouring number.
        EXPECT_EQ(std::get<double>(back), d == 0 ? 0.0 : d) << Narrow(shown);
    }
    for (const float f : floats) {
        FormatValue(Value{f}, shown);
        Value back = 0.0f;
        // The text has to be read as a REAL again. 0.1f is shown as 0.1, which read as an LREAL
        // would be a different number.
        ASSERT_EQ(ParseValue(shown, kReal, back, reason), Error::Success) << Narrow(shown);
        EXPECT_EQ(std::get<float>(back), f == 0 ? 0.0f : f) << Narrow(shown);
    }
}

// The text that std::to_chars gives for a REAL or LREAL: the shortest decimal that reads back to
// the number, in fixed notation for magnitudes from 1e-6 up to 1e15, else in exponent form.
template <typename Real>
Text ReferenceText(Real number) {
    // This also catches negative zero, which compares equal to 0. std::to_chars would give it a
    // minus sign, and zero in exponent form would be 0e+00.
    if (number == 0) {
        return L"0";
    }
    // Ample room: the longest fixed text is about 25 characters, a sign, 0., five zeros and 17
    // digits.
    std::array<char, 64> buffer{};
    const Real magnitude = std::fabs(number);
    // The limits are cast to Real so that they round as the number does. The float nearest to 1e-6
    // is slightly below the double 1e-6, so without the cast it would fall outside the fixed
    // range.
    const bool ordinary = magnitude >= Real(1e-6) && magnitude < Real(1e15);
    // With no precision given, std::to_chars writes the fewest digits that identify the number in
    // its own type.
    const auto end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                      ordinary ? std::chars_format::fixed : std::chars_format::scientific)
            .ptr;
    // Widens each char to a wide character, which is enough because the output is plain ASCII.
    return Text(buffer.data(), end);
}

// Numbers of the kinds that reads meet and that the formatting takes different ways for: short
// decimals of every length up to well beyond six decimals, their neighbours one step up and down,
// the edges of the fixed-notation range, whole numbers of up to 15 digits, and random bits.
template <typename Real>
std::vector<Real> FormattingCases() {
    std::vector<Real> cases = {Real(1.5),       Real(-2.25),    Real(0.1),      Real(0.3),
                               Real(1e-6),      Real(1e-7),     Real(9.99e-7),  Real(0.000025),
                               Real(1e14),      Real(1e15),     Real(999999.9), Real(1048575.5),
                               Real(1048576.5), Real(123456.7), Real(0.1234567)};
    std::mt19937_64 random(7);
    for (int k = 0; k <= 9; ++k) {
        for (int i = 0; i < 300; ++i) {
            // Gives a whole number below 10^11, which is then divided by 10^k to get k decimals:
            // 12345678901 with k = 3 becomes 12345678.901. Both operands are exact in a double, so
            // the quotient is the double nearest to that short decimal.
            const auto digits = static_cast<double>(random() % 100000000000ull);
            cases.push_back(static_cast<Real>(digits / std::pow(10.0, k)));
            cases.push_back(
                static_cast<Real>(-static_cast<double>(random() % 10000) / std::pow(10.0, k)));
        }
    }
    // Spread evenly in magnitude over the fixed-notation range and a little beyond it.
    std::uniform_real_distribution<double> exponent(-8.0, 17.0);
    for (int i = 0; i < 3000; ++i) {
        // The exponents run from -8 to 17 while the fixed notation covers -6 to 15, so both edges
        // are crossed.
        cases.push_back(static_cast<Real>(std::pow(10.0, exponent(random))));
    }
    // An LREAL that holds a REAL's value is no short decimal.
    for (const float f : {0.1f, 1.1f, 2.3f, 1234.5678f, 1e-6f}) {
        // As an LREAL, 0.1f is 0.10000000149011612 and needs all those digits. When Real is float,
        // the casts just give the same float back.
        cases.push_back(static_cast<Real>(static_cast<double>(f)));
    }
    // The size is taken before the loop because the loop appends to the same vector and would
    // otherwise never reach its end. The 9020 numbers gathered so far become 27060 with their
    // neighbours.
    const std::size_t decimals = cases.size();
    for (std::size_t i = 0; i < decimals; ++i) {
        cases.push_back(std::nextafter(cases[i], std::numeric_limits<Real>::infinity()));
        cases.push_back(std::nextafter(cases[i], -std::numeric_limits<Real>::infinity()));
    }
    for (int i = 0; i < 3000; ++i) {
        const std::uint64_t bits = random();
        Real number = 0;
        // Copies as many bytes as Real has, so a float takes four of the eight.
        std::memcpy(&number, &bits, sizeof number);
        if (std::isfinite(number)) {
            cases.push_back(number);
        }
    }
    return cases;
}

TEST(ValueTextFormatting, RealAndLrealTextsAreTheShortestThatReadBack) {
    Text shown;
    // Reading back is not enough to show that a text is the shortest: 0.10000000000000001 also
    // reads back to 0.1. Comparing with the reference catches surplus digits and the wrong
    // notation as well.
    for (const double d : FormattingCases<double>()) {
        FormatValue(Value{d}, shown);
        // Stops at the first mismatch instead of reporting thousands. The hexadecimal form shows
        // the exact number, where the stream's default six digits would look the same for
        // neighbours.
        ASSERT_EQ(Narrow(shown), Narrow(ReferenceText(d))) << std::hexfloat << d;
    }
    for (const float f : FormattingCases<float>()) {
        FormatValue(Value{f}, shown);
        ASSERT_EQ(Narrow(shown), Narrow(ReferenceText(f))) << std::hexfloat << f;
    }
}

TEST(ValueTextFormatting, TextsReplaceWhatTheOutputHeld) {
    // The C++ type inside the braces picks which kind of value is held, so the casts and suffixes
    // matter: 0.5f is a REAL and -2.25 an LREAL.
    const std::pair<Value, Text> cases[] = {
        {Value{std::int16_t{-32768}}, L"-32768"},
        {Value{std::int32_t{2147483647}}, L"2147483647"},
        {Value{true}, L"TRUE"},
        {Value{-2.25}, L"-2.25"},
        {Value{0.5f}, L"0.5"},
        {Value{std::wstring(L"text")}, L"text"},
    };
    for (const auto& [value, expected] : cases) {
        // A longer text before, and one that is too short to hold the new one.
        for (Text shown : {Text(100, L'x'), Text(L"y")}) {
            // Writing over the start without shortening the output would leave a tail of x
            // characters after the new text.
            FormatValue(value, shown);
            EXPECT_EQ(shown, expected);
        }
    }
}

// Carries a double in place of a text, and keeps the member names that ExpectOutcome reads.
struct NumberCase {
    TypeDecl type;
    double number;
    bool accepted;
    Text expected;  // the text form when accepted, a part of the reason otherwise
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << ElementTypeName(c.type.element) << " " << c.number;
}

class ValueFromNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ValueFromNumberTest, TakesNumbersThatFitTheType) {
    const NumberCase& c = GetParam();
    // As with texts, the default has to be set first so that a rejection can be seen to leave it
    // unchanged.
    Value value = DefaultValue(c.type.element);
    std::wstring reason;
    const Error error = ValueFromNumber(c.number, c.type, value, reason);
    ExpectOutcome(c, error, value, reason);
}

// The limits match those for texts, but the input is already a double, so NaN and infinity can
// arrive as real values and must be refused. A whole-number type takes 5 but not 5.5, with no
// rounding. For STRING the number's text form is stored and has to fit: 2.5 takes three
// characters, while 123456 takes six and exceeds the five allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueFromNumberTest,
    ::testing::Values(
        NumberCase{kInt, 5, true, L"5"}, NumberCase{kInt, -32768, true, L"-32768"},
        NumberCase{kInt, 5.5, false, L"the number 5.5 is not a whole number"},
        NumberCase{kInt, 40000, false, L"out of the range of INT"},
        NumberCase{kDint, -2147483648.0, true, L"-2147483648"},
        NumberCase{kDint, 2147483648.0, false, L"out of the range of DINT"},
        NumberCase{kBool, 1, true, L"TRUE"}, NumberCase{kBool, 0, true, L"FALSE"},
        NumberCase{kBool, 2, false, L"use 0 or 1"}, NumberCase{kReal, 0.5, true, L"0.5"},
        NumberCase{kReal, 1e39, false, L"out of the range of REAL"},
        NumberCase{kReal, 1e-50, false, L"out of the range of REAL"},
        NumberCase{kLreal, 1e300, true, L"1e+300"},
        NumberCase{kLreal, std::numeric_limits<double>::quiet_NaN(), false, L"is not finite"},
        NumberCase{kLreal, -std::numeric_limits<double>::infinity(), false, L"is not finite"},
        NumberCase{kString5, 2.5, true, L"2.5"},
        NumberCase{kString5, 123456, false, L"this STRING holds at most 5"}));

}  // namespace
}  // namespace zal::access
