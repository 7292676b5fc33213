#include "access_library/symbols/SymbolsParser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "access_library/symbols/NameIndex.h"
#include "access_library/symbols/RegisterLayout.h"
#include "access_library/text/AsciiText.h"
#include "access_library/text/LargeBuffers.h"
#include "access_library/text/TextConvert.h"

namespace zal::access {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The shortest declaration, "VAR a:INT", and its line end.
constexpr std::size_t kShortestDeclaration = 10;
// What an ORDER keyword wants after it, in an AT clause and as the file's statement.
constexpr const char* kOrderExpected = "an order after ORDER (ABCD, CDAB, BADC or DCBA)";

using text::EqualsIgnoringAsciiCase;
using text::IsAsciiDigit;
using text::IsNameChar;

// A word of up to eight characters packed into one number, the first character in the low byte,
// each with its bit 0x20 set, so that comparing a word with a keyword takes one step rather than a
// loop per keyword; 0 for a longer word, which is no keyword. Setting 0x20 makes a letter lower
// case and maps the other characters of words (digits, '_', '+', '-') to no letter, and words hold
// no NUL, so a word packs like a keyword only when it is that keyword in some case.
constexpr std::uint64_t Packed(std::string_view word) {
    if (word.size() > 8) {
        return 0;
    }
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        packed |= std::uint64_t{static_cast<unsigned char>(word[i]) | 0x20u} << (8 * i);
    }
    return packed;
}

// Packed for a word of `text`, in one load of eight bytes where the text goes on for that long
// after the word's start (a word from elsewhere is packed character by character).
std::uint64_t Packed(std::string_view word, std::string_view text) {
    if constexpr (std::endian::native == std::endian::little) {
        const auto start = reinterpret_cast<std::uintptr_t>(word.data());
        const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
        if (word.size() <= 8 && start >= begin && text.size() >= 8 &&
            start - begin <= text.size() - 8) {
            std::uint64_t bytes = 0;
            std::memcpy(&bytes, word.data(), sizeof bytes);
            const std::uint64_t mask =
                word.size() == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * word.size())) - 1;
            return (bytes | 0x2020202020202020ull) & mask;
        }
    }
    return Packed(word);
}

// A keyword as Packed gives it, worked out when the parser is compiled.
consteval std::uint64_t Keyword(std::string_view keyword) {
    return Packed(keyword);
}

bool IsArrayWord(std::string_view word) {
    return word.size() == 5 && Packed(word) == Keyword("ARRAY");
}

// A word of the file as messages show it, in single quotes.
std::string Quote(std::string_view s) {
    return text::QuotedUtf8(s, text::kQuoteLimit, '\'');
}

// True when every byte is printable ASCII (0x20 to 0x7E), as on almost every line; eight bytes at
// a time. Without borrows or carries between the bytes, a byte below 0x20 sets the high bit of
// its byte in x - 0x20, and one from 0x7F up in x + 1 or in x; a borrow or carry only comes from a
// byte that is found itself.
bool IsPrintableAscii(std::string_view line) {
    const auto printable = [&](std::size_t at) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull;
        constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
        std::uint64_t x = 0;
        std::memcpy(&x, line.data() + at, sizeof x);
        return (((x - 0x20 * kOnes) | (x + kOnes) | x) & kHighBits) == 0;
    };
    if (line.size() < 8) {
        return std::all_of(line.begin(), line.end(),
                           [](char c) { return static_cast<unsigned char>(c) - 0x20u <= 0x5Eu; });
    }
    for (std::size_t at = 0; at + 8 < line.size(); at += 8) {
        if (!printable(at)) {
            return false;
        }
    }
    // The last eight bytes, some of them looked at already.
    return printable(line.size() - 8);
}

// Checks that a line is text: valid UTF-8 without NUL bytes or control characters other than tab.
// Returns the reason when it is not.
std::optional<std::string> CheckLineText(std::string_view line) {
    if (IsPrintableAscii(line)) {
        return std::nullopt;
    }
    std::size_t column = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        ++column;
        const auto lead = static_cast<unsigned char>(line[i]);
        if (lead < 0x80) {
            if (lead == 0) {
                return "NUL byte at column " + std::to_string(column) +
                       ": this is binary data, not a symbols file";
            }
            if ((lead < 0x20 && lead != '\t') || lead == 0x7F) {
                return "control character " + text::HexText(lead, 2) + " at column " +
                       std::to_string(column);
            }
            ++i;
            continue;
        }
        const auto decoded = text::DecodeUtf8At(line, i);
        if (!decoded) {
            return "invalid UTF-8 at column " + std::to_string(column) + " (byte " +
                   text::HexText(lead, 2) + ")";
        }
        i += decoded->length;
    }
    return std::nullopt;
}

enum class TokenKind { Word, Colon, Comma, Open, Close, Dot, DotDot };

struct Token {
    TokenKind kind;
    std::string_view text;
};

// Appends a token. Its text is stored as a pointer and a length rather than copied as a
// string_view, which the compiler builds on the stack and reads back in one piece: a stall of
// about a dozen cycles per token, a quarter of the tokenizer's time.
void AddToken(std::vector<Token>& tokens, TokenKind kind, const char* text, std::size_t length) {
    Token& token = tokens.emplace_back();
    token.kind = kind;
    token.text = std::string_view(text, length);
}

// Splits a line up to its comment into tokens; returns the reason when a character belongs to no
// token.
std::optional<std::string> Tokenize(std::string_view line, std::vector<Token>& tokens) {
    tokens.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (c == '#') {
            break;
        }
        const std::size_t start = i;
        if (IsNameChar(c) ||
            ((c == '-' || c == '+') && i + 1 < line.size() && IsAsciiDigit(line[i + 1]))) {
            ++i;
            while (i < line.size() && IsNameChar(line[i])) {
                ++i;
            }
            AddToken(tokens, TokenKind::Word, line.data() + start, i - start);
            continue;
        }
        TokenKind kind = TokenKind::Word;
        std::size_t length = 1;
        switch (c) {
            case ':':
                kind = TokenKind::Colon;
                break;
            case ',':
                kind = TokenKind::Comma;
                break;
            case '[':
                kind = TokenKind::Open;
                break;
            case ']':
                kind = TokenKind::Close;
                break;
            case '.':
                if (i + 1 < line.size() && line[i + 1] == '.') {
                    kind = TokenKind::DotDot;
                    length = 2;
                } else {
                    kind = TokenKind::Dot;
                }
                break;
            default: {
                // Show the whole character, which may take several bytes.
                std::size_t end = i + 1;
                while (end < line.size() &&
                       (static_cast<unsigned char>(line[end]) & 0xC0u) == 0x80u) {
                    ++end;
                }
                return "unexpected character " + Quote(line.substr(i, end - i));
            }
        }
        AddToken(tokens, kind, line.data() + start, length);
        i += length;
    }
    return std::nullopt;
}

// Thrown inside the parser only, to leave a statement at its first fault.
struct Fault {
    std::string reason;
};

class Parser {
public:
    explicit Parser(std::string_view displayName) : displayName_(displayName) {}

    SymbolsParseResult Run(std::string_view text) {
        text_ = text;
        if (text.size() > kMaxSymbolsSize) {
            return Fail(0, "the file is " + std::to_string(text.size()) +
                               " bytes long; symbols files may be at most " +
                               std::to_string(kMaxSymbolsSize) + " bytes (16 MiB)");
        }
        if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
            text.remove_prefix(kByteOrderMark.size());
        }
        // Room for as many declarations as the text can hold, so that the declarations are never
        // copied as they grow; what a text of comments leaves unused is never touched.
        project_.variables.reserve(static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(text.size() / kShortestDeclaration + 1),
            kMaxProjectElements + 1)));
        AdviseHugePages(project_.variables.data(),
                        project_.variables.capacity() * sizeof(VariableDecl));
        nameHashes_.reserve(project_.variables.capacity());
        int lineNumber = 0;
        std::size_t position = 0;
        std::vector<Token> tokens;
        while (position < text.size()) {
            ++lineNumber;
            std::size_t end = text.find('\n', position);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            std::string_view line = text.substr(position, end - position);
            position = end + 1;
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            if (auto bad = CheckLineText(line)) {
                return FailAfterDeclarations(lineNumber, *bad);
            }
            if (auto bad = Tokenize(line, tokens)) {
                return FailAfterDeclarations(lineNumber, *bad);
            }
            if (tokens.empty()) {
                continue;
            }
            try {
                Statement(tokens, lineNumber);
            } catch (const Fault& fault) {
                if (begun_) {
                    project_.variables.pop_back();
                }
                return FailAfterDeclarations(lineNumber, fault.reason);
            }
        }
        return Finish(lineNumber);
    }

private:
    SymbolsParseResult Fail(int line, std::string reason) {
        SymbolsParseResult result;
        result.error.line = line;
        result.error.message = text::QuotedUtf8(displayName_, text::kFileNameQuoteLimit);
        if (line > 0) {
            result.error.message += ':' + std::to_string(line);
        }
        result.error.message += ": " + reason;
        result.error.reason = std::move(reason);
        return result;
    }

    // The fault on `line`, unless one of the declarations before it repeats an earlier name: that
    // is the first fault of the file then.
    SymbolsParseResult FailAfterDeclarations(int line, std::string reason) {
        if (auto repeated = FirstRepeatedName()) {
            return std::move(*repeated);
        }
        return Fail(line, std::move(reason));
    }

    // Names are checked for repeats once all declarations are in, all in one go, which is several
    // times faster for large files than a check as each comes (see NameIndex::InsertEach).
    std::optional<SymbolsParseResult> FirstRepeatedName() {
        const std::vector<VariableDecl>& declared = project_.variables;
        const auto nameOf = [&](std::uint32_t entry) {
            return std::string_view(declared[entry].name);
        };
        NameIndex names;
        const NameIndex::Repeat repeat = names.InsertEach(
            0, static_cast<std::uint32_t>(declared.size()),
            [&](std::uint32_t entry) { return nameHashes_[entry]; },
            [&](std::uint32_t entry, std::uint32_t other) {
                return EqualsIgnoringAsciiCase(nameOf(entry), nameOf(other));
            });
        if (repeat.entry == NameIndex::kNone) {
            return std::nullopt;
        }
        return Fail(declared[repeat.entry].line,
                    "duplicate name " + Quote(declared[repeat.entry].name) +
                        " (first declared on line " + std::to_string(declared[repeat.first].line) +
                        ")");
    }

    SymbolsParseResult Finish(int lastLine) {
        if (auto repeated = FirstRepeatedName()) {
            return std::move(*repeated);
        }
        const int line = lastLine > 0 ? lastLine : 1;
        if (!sawHeader_) {
            return Fail(line, "the file has no statements; a symbols file begins with 'SYMBOLS 1'");
        }
        if (projectLine_ == 0) {
            return Fail(line, "at the end of the file: the PROJECT statement is missing");
        }
        for (std::size_t k = 0; k < kChecksumNames.size(); ++k) {
            if (checksumLines_[k] == 0) {
                return Fail(line, std::string("at the end of the file: CHECKSUM ") +
                                      kChecksumNames[k] + " is missing");
            }
        }
        for (const std::size_t i : takesFileOrder_) {
            project_.variables[i].location->order = fileOrder_;
        }
        if (const auto overlap = modbus::FindOverlap(project_.variables)) {
            const VariableDecl& later = project_.variables[overlap->later];
            const VariableDecl& earlier = project_.variables[overlap->earlier];
            return Fail(later.line, later.name + " (" + modbus::SpanText(later) + ") overlaps " +
                                        earlier.name + " (" + modbus::SpanText(earlier) +
                                        "), declared on line " + std::to_string(earlier.line));
        }
        SymbolsParseResult result;
        result.project = std::move(project_);
        return result;
    }

    // Parses one statement, throwing Fault at its first fault.
    void Statement(const std::vector<Token>& tokens, int line) {
        tokens_ = &tokens;
        next_ = 0;
        const std::string_view keyword = ExpectWord("a statement");
        if (!sawHeader_) {
            if (Packed(keyword, text_) != Keyword("SYMBOLS")) {
                throw Fault{"not a symbols file: the first statement must be 'SYMBOLS 1', found " +
                            Quote(keyword)};
            }
            const std::string_view version = ExpectWord("the format version after SYMBOLS");
            if (version != "1") {
                throw Fault{"format version " + Quote(version) +
                            " is not supported; this library reads version 1"};
            }
            ExpectEnd();
            sawHeader_ = true;
            return;
        }
        const std::uint64_t packed = Packed(keyword, text_);
        if (packed == Keyword("SYMBOLS")) {
            throw Fault{"SYMBOLS may appear only once, as the first statement"};
        }
        if (packed == Keyword("VAR")) {
            VarStatement(line);
        } else if (packed == Keyword("PARAM")) {
            ParamStatement(line);
        } else if (packed == Keyword("PROJECT")) {
            ProjectStatement(line);
        } else if (packed == Keyword("CHECKSUM")) {
            ChecksumStatement(line);
        } else if (packed == Keyword("ORDER")) {
            OrderStatement(line);
        } else {
            throw Fault{"unknown statement " + Quote(keyword) +
                        "; expected PROJECT, CHECKSUM, VAR or PARAM"};
        }
    }

    void ProjectStatement(int line) {
        if (projectLine_ != 0) {
            throw Fault{"PROJECT given twice (first on line " + std::to_string(projectLine_) + ")"};
        }
        const std::string_view name = ExpectWord("the project name after PROJECT");
        // A word may begin with a sign (for array bounds); a project name may not.
        if (name.front() == '-' || name.front() == '+') {
            throw Fault{"the project name " + Quote(name) +
                        " may hold only letters, digits and '_'"};
        }
        if (name.size() > kMaxNameLength) {
            throw Fault{"the project name is longer than " + std::to_string(kMaxNameLength) +
                        " characters"};
        }
        ExpectEnd();
        project_.name = std::string(name);
        projectLine_ = line;
    }

    void ChecksumStatement(int line) {
        const std::string_view which =
            ExpectWord("CODE, CONFIGURATION, SOURCES or SYMBOLS after CHECKSUM");
        std::size_t k = 0;
        while (k < kChecksumNames.size() && !EqualsIgnoringAsciiCase(which, kChecksumNames[k])) {
            ++k;
        }
        if (k == kChecksumNames.size()) {
            throw Fault{"unknown checksum " + Quote(which) +
                        "; expected CODE, CONFIGURATION, SOURCES or SYMBOLS"};
        }
        if (checksumLines_[k] != 0) {
            throw Fault{std::string("CHECKSUM ") + kChecksumNames[k] +
                        " given twice (first on line " + std::to_string(checksumLines_[k]) + ")"};
        }
        std::string_view digits = ExpectWord("the checksum's hexadecimal value");
        const std::string_view written = digits;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits.remove_prefix(2);
        }
        std::uint32_t value = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (digits.empty() || digits.size() > 8 || ec != std::errc{} ||
            end != digits.data() + digits.size()) {
            throw Fault{"checksum " + Quote(written) +
                        " is not a 32-bit hexadecimal number (1 to 8 hexadecimal digits, "
                        "optionally after 0x)"};
        }
        ExpectEnd();
        checksumLines_[k] = line;
        std::uint32_t* slots[] = {&project_.checksums.code, &project_.checksums.configuration,
                                  &project_.checksums.sources, &project_.checksums.symbols};
        *slots[k] = value;
    }

    void VarStatement(int line) {
        VariableDecl& decl = Begin(line);
        decl.name.assign(ExpectName("variable name", "after VAR"));
        ExpectPunct(TokenKind::Colon, "':' after the variable name");
        const std::string_view typeWord = ExpectWord("a type after ':'");
        if (IsArrayWord(typeWord)) {
            ArrayType(decl);
        } else {
            decl.kind = VariableKind::Scalar;
            decl.type = ElementaryType(typeWord);
        }
        EndDeclaration(decl);
    }

    void ParamStatement(int line) {
        VariableDecl& decl = Begin(line);
        decl.kind = VariableKind::Parameter;
        const std::string_view owner = ExpectName("owner name", "after PARAM");
        ExpectPunct(TokenKind::Dot, "'.' between the owner and the parameter name");
        const std::string_view parameter = ExpectName("parameter name", "after the '.'");
        decl.name.reserve(owner.size() + 1 + parameter.size());
        decl.name.append(owner).append(1, '.').append(parameter);
        ExpectPunct(TokenKind::Colon, "':' after the parameter name");
        const std::string_view typeWord = ExpectWord("a type after ':'");
        if (IsArrayWord(typeWord)) {
            throw Fault{"a parameter holds one value and cannot be an ARRAY"};
        }
        decl.type = ElementaryType(typeWord);
        EndDeclaration(decl);
    }

    // The optional clauses "AT area address" and "ORDER order" after a declaration's type, then
    // the end of the statement.
    void EndDeclaration(VariableDecl& decl) {
        if (PeekKeyword("ORDER")) {
            throw Fault{
                "ORDER without AT: give the variable's place first, e.g. 'AT HR 100 "
                "ORDER CDAB'"};
        }
        bool takesFileOrder = false;
        if (PeekKeyword("AT")) {
            ++next_;
            RegisterLocation at;
            at.area = AreaWord(ExpectWord("an area after AT (CO, DI, HR or IR)"));
            at.address = Address(ExpectWord("an address after ", RegisterAreaName(at.area)));
            const bool orderGiven = PeekKeyword("ORDER");
            if (orderGiven) {
                ++next_;
                at.order = OrderWord(ExpectWord(kOrderExpected));
            }
            decl.location = at;
            if (auto misplaced = modbus::CheckPlacement(decl, orderGiven)) {
                throw Fault{std::move(*misplaced)};
            }
            // The file's ORDER statement orders what has bytes to order: no BOOL, no bit.
            takesFileOrder =
                !orderGiven && !IsBitArea(at.area) && decl.type.element != ElementType::Bool;
        }
        ExpectEnd();
        Add(decl);
        if (takesFileOrder) {
            takesFileOrder_.push_back(project_.variables.size() - 1);
        }
    }

    // "ORDER order": the order of the file's variables on registers that give none.
    void OrderStatement(int line) {
        if (orderLine_ != 0) {
            throw Fault{"ORDER given twice (first on line " + std::to_string(orderLine_) + ")"};
        }
        fileOrder_ = OrderWord(ExpectWord(kOrderExpected));
        ExpectEnd();
        orderLine_ = line;
    }

    static RegisterArea AreaWord(std::string_view word) {
        if (const std::optional<RegisterArea> area = RegisterAreaFromName(word)) {
            return *area;
        }
        throw Fault{"unknown area " + Quote(word) + " after AT; expected CO, DI, HR or IR"};
    }

    static WordOrder OrderWord(std::string_view word) {
        for (const WordOrder order :
             {WordOrder::ABCD, WordOrder::CDAB, WordOrder::BADC, WordOrder::DCBA}) {
            if (EqualsIgnoringAsciiCase(word, WordOrderName(order))) {
                return order;
            }
        }
        throw Fault{"unknown order " + Quote(word) + "; expected ABCD, CDAB, BADC or DCBA"};
    }

    static std::uint16_t Address(std::string_view word) {
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (ec != std::errc{} || end != word.data() + word.size() || value > 65535) {
            throw Fault{"address " + Quote(word) +
                        " is not a number from 0 to 65535 (a 0-based PDU address)"};
        }
        return static_cast<std::uint16_t>(value);
    }

    // After the word ARRAY: "[lo..hi]" or "[lo..hi, lo..hi]", then OF and an elementary type.
    void ArrayType(VariableDecl& decl) {
        ExpectPunct(TokenKind::Open, "'[' after ARRAY");
        decl.dims[0] = Bounds();
        decl.kind = VariableKind::Array1;
        if (Peek(TokenKind::Comma)) {
            ++next_;
            decl.dims[1] = Bounds();
            decl.kind = VariableKind::Array2;
            if (Peek(TokenKind::Comma)) {
                throw Fault{"an array has at most two dimensions"};
            }
        }
        ExpectPunct(TokenKind::Close, "']' after the array bounds");
        const std::string_view of = ExpectWord("OF after the array bounds");
        if (Packed(of, text_) != Keyword("OF")) {
            throw Fault{"expected OF after the array bounds, found " + Quote(of)};
        }
        const std::string_view element = ExpectWord("the element type after OF");
        if (IsArrayWord(element)) {
            throw Fault{"arrays of arrays are not supported; declare ARRAY[a..b, c..d] OF type"};
        }
        decl.type = ElementaryType(element);
    }

    Dimension Bounds() {
        Dimension d;
        d.lower = Bound("the lower bound");
        ExpectPunct(TokenKind::DotDot, "'..' between the bounds");
        d.upper = Bound("the upper bound");
        if (d.lower > d.upper) {
            throw Fault{"lower bound " + std::to_string(d.lower) + " lies above upper bound " +
                        std::to_string(d.upper)};
        }
        if (d.Count() > kMaxProjectElements) {
            throw Fault{"bounds " + text::BoundsText(d.lower, d.upper) + " give more than " +
                        std::to_string(kMaxProjectElements) + " elements"};
        }
        return d;
    }

    std::int32_t Bound(const char* what) {
        const std::string_view word = ExpectWord(what);
        std::string_view digits = word;
        if (!digits.empty() && digits.front() == '+') {
            digits.remove_prefix(1);
        }
        std::int32_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || end != digits.data() + digits.size() ||
            ec == std::errc::invalid_argument) {
            throw Fault{std::string(what) + " " + Quote(word) + " is not a whole number"};
        }
        if (ec != std::errc{}) {
            throw Fault{std::string(what) + " " + Quote(word) + " is not a 32-bit integer"};
        }
        return value;
    }

    TypeDecl ElementaryType(std::string_view word) {
        static constexpr std::pair<std::uint64_t, ElementType> kTypes[] = {
            {Keyword("BOOL"), ElementType::Bool},   {Keyword("INT"), ElementType::Int},
            {Keyword("DINT"), ElementType::Dint},   {Keyword("REAL"), ElementType::Real},
            {Keyword("LREAL"), ElementType::Lreal}, {Keyword("STRING"), ElementType::String}};
        const std::uint64_t packed = Packed(word, text_);
        for (const auto& [name, type] : kTypes) {
            if (packed != name) {
                continue;
            }
            TypeDecl decl{type, 0};
            if (type == ElementType::String) {
                decl.stringLength = kDefaultStringLength;
                if (Peek(TokenKind::Open)) {
                    ++next_;
                    decl.stringLength = StringLength();
                    ExpectPunct(TokenKind::Close, "']' after the string length");
                }
            }
            return decl;
        }
        throw Fault{"unknown type " + Quote(word) +
                    "; expected BOOL, INT, DINT, REAL, LREAL, STRING or ARRAY"};
    }

    std::uint32_t StringLength() {
        const std::string_view word = ExpectWord("the string length");
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (ec != std::errc{} || end != word.data() + word.size() || value < 1 ||
            value > kMaxStringLength) {
            throw Fault{"string length " + Quote(word) + " is not a number from 1 to " +
                        std::to_string(kMaxStringLength)};
        }
        return value;
    }

    // A new declaration on `line`, made in its place among the project's variables rather than
    // moved there; Run drops it again when its statement fails.
    VariableDecl& Begin(int line) {
        VariableDecl& decl = project_.variables.emplace_back();
        decl.line = line;
        begun_ = true;
        return decl;
    }

    // Takes the declaration begun last, and refuses the file as soon as its elements pass the
    // limit. The declaration that passes it is kept too, so that a repeated name on that line is
    // the fault shown, as on any other line; the room reserved in Run holds it.
    void Add(const VariableDecl& decl) {
        begun_ = false;
        elements_ += decl.ElementCount();
        // Hashed now, while the name is at hand; the check for repeats needs only the hashes then.
        nameHashes_.push_back(NameHash(std::string_view(decl.name)));
        if (elements_ > kMaxProjectElements) {
            throw Fault{"too many elements: the project would have more than " +
                        std::to_string(kMaxProjectElements)};
        }
    }

    // Token helpers; each throws Fault with `what` when the expected token is not next.
    std::string Found() const {
        if (next_ >= tokens_->size()) {
            return "the end of the line";
        }
        return Quote((*tokens_)[next_].text);
    }

    // Throws "expected <parts>, found <the next token>". Out of line and marked cold, so that the
    // checks on the parser's path stay small.
    template <typename... Parts>
    [[noreturn, gnu::cold, gnu::noinline]] void Expected(const Parts&... parts) const {
        std::string reason = "expected ";
        (reason.append(parts), ...);
        throw Fault{reason + ", found " + Found()};
    }

    // `what` in parts, which make a text only when the word is missing.
    template <typename... What>
    std::string_view ExpectWord(const What&... what) {
        if (!Peek(TokenKind::Word)) {
            Expected(what...);
        }
        return (*tokens_)[next_++].text;
    }

    // A word that names a variable, owner or parameter (`role`), expected `where`.
    std::string_view ExpectName(const char* role, const char* where) {
        if (!Peek(TokenKind::Word)) {
            Expected("a ", role, " ", where);
        }
        const std::string_view word = (*tokens_)[next_++].text;
        if (IsAsciiDigit(word.front()) || word.front() == '-' || word.front() == '+' ||
            word.size() > kMaxNameLength) {
            BadName(role, word);
        }
        return word;
    }

    [[noreturn, gnu::cold, gnu::noinline]] static void BadName(const char* role,
                                                               std::string_view word) {
        if (word.size() > kMaxNameLength && !IsAsciiDigit(word.front()) && word.front() != '-' &&
            word.front() != '+') {
            throw Fault{"the name " + Quote(word) + " is longer than " +
                        std::to_string(kMaxNameLength) + " characters"};
        }
        throw Fault{std::string("the ") + role + " " + Quote(word) +
                    " must begin with a letter or '_'"};
    }

    void ExpectPunct(TokenKind kind, const char* what) {
        if (!Peek(kind)) {
            Expected(what);
        }
        ++next_;
    }

    bool Peek(TokenKind kind) const {
        return next_ < tokens_->size() && (*tokens_)[next_].kind == kind;
    }

    // True when the next token is the word `keyword`, in any case.
    bool PeekKeyword(std::string_view keyword) const {
        return Peek(TokenKind::Word) && EqualsIgnoringAsciiCase((*tokens_)[next_].text, keyword);
    }

    void ExpectEnd() const {
        if (next_ < tokens_->size()) {
            throw Fault{"unexpected " + Found() + " after the end of the statement"};
        }
    }

    static constexpr std::array<const char*, 4> kChecksumNames = {"CODE", "CONFIGURATION",
                                                                  "SOURCES", "SYMBOLS"};

    std::string_view displayName_;
    std::string_view text_;  // the whole text, which the tokens point into
    Project project_;
    bool sawHeader_ = false;
    int projectLine_ = 0;
    std::array<int, 4> checksumLines_{};
    std::int64_t elements_ = 0;
    WordOrder fileOrder_ = WordOrder::ABCD;
    int orderLine_ = 0;
    std::vector<std::size_t> takesFileOrder_;  // variables on registers that give no ORDER
    bool begun_ = false;  // the last of project_.variables is the statement's, not yet complete
    std::vector<std::uint64_t> nameHashes_;  // NameHash of each declaration's name
    const std::vector<Token>* tokens_ = nullptr;
    std::size_t next_ = 0;
};

}  // namespace

SymbolsParseResult ParseSymbols(std::string_view text, std::string_view displayName) {
    return Parser(displayName).Run(text);
}

}  // namespace zal::access
