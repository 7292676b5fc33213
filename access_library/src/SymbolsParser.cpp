/*
 * Turns the text of a symbols file into a project, or into one error with the line and reason of
 * the first fault found. Run walks the text line by line, checks its bytes, drops the comment,
 * cuts the rest into tokens and hands them to Statement, which picks a handler by keyword.
 * Handlers read the tokens through a shared cursor and leave a bad statement by throwing Fault,
 * which Run turns into the result. Accepted declarations gather in one project; rules that need
 * the whole file, such as missing statements, the file's word order and overlapping registers,
 * wait for Finish.
 */
#include "access_library/SymbolsParser.h"

#include "RegisterLayout.h"
#include "TextConvert.h"

#include <array>
#include <charconv>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zal::access {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kQuoteLimit = 40;

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string LowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = Lower(c);
    }
    return out;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsWordChar(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

std::string Quote(std::string_view s) {
    if (s.size() > kQuoteLimit) {
        return "'" + std::string(s.substr(0, kQuoteLimit)) + "...'";
    }
    return "'" + std::string(s) + "'";
}

std::string Hex2(unsigned value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[(value >> 4) & 0xFu] + kDigits[value & 0xFu];
}

// Checks that a line is text: valid UTF-8 without NUL bytes or control characters other than tab.
// Returns the reason when it is not.
std::optional<std::string> CheckLineText(std::string_view line) {
    // Columns count characters, not bytes: when a NUL follows 'é', the two-byte letter is column 1
    // and the NUL is column 2. A tab counts as one.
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
                return "control character " + Hex2(lead) + " at column " + std::to_string(column);
            }
            ++i;
            continue;
        }
        const auto decoded = text::DecodeUtf8At(line, i);
        if (!decoded) {
            return "invalid UTF-8 at column " + std::to_string(column) + " (byte " + Hex2(lead) +
                   ")";
        }
        i += decoded->length;
    }
    return std::nullopt;
}

enum class TokenKind { Word, Colon, Comma, Open, Close, Dot, DotDot };

// The text is a view into the file's text and stays valid only as long as that does, so whatever
// goes into the project has to be copied.
struct Token {
    TokenKind kind;
    std::string_view text;
};

// Splits a line (its comment already removed) into tokens; returns the reason when a character
// belongs to no token.
std::optional<std::string> Tokenize(std::string_view line, std::vector<Token>& tokens) {
    tokens.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        // A sign starts a word only when a digit follows, and it cannot continue one, so '5-3'
        // gives the words '5' and '-3' and a lone '-' is refused. Letters may follow digits:
        // '12ab' is a single word, and the code that reads numbers has to reject it.
        if (IsWordChar(c) ||
            ((c == '-' || c == '+') && i + 1 < line.size() && IsDigit(line[i + 1]))) {
            ++i;
            while (i < line.size() && IsWordChar(line[i])) {
                ++i;
            }
            tokens.push_back({TokenKind::Word, line.substr(start, i - start)});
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
                // Two dots are taken together: '1..5' becomes Word, DotDot, Word, while
                // 'Pump.Speed' becomes Word, Dot, Word. In '1...5' the third dot is left as a Dot,
                // which Bound refuses.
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
                // UTF-8 continuation bytes have the form 10xxxxxx. The line has passed
                // CheckLineText, so this gathers the bytes of exactly one character and the
                // message stays valid UTF-8.
                while (end < line.size() &&
                       (static_cast<unsigned char>(line[end]) & 0xC0u) == 0x80u) {
                    ++end;
                }
                return "unexpected character " + Quote(line.substr(i, end - i));
            }
        }
        tokens.push_back({kind, line.substr(start, length)});
        i += length;
    }
    return std::nullopt;
}

// Thrown inside the parser only, to leave a statement at its first fault.
struct Fault {
    std::string reason;
};

// Holds the state of one parse. An instance serves a single Run: nothing resets the header flag,
// the line fields or the element count, and Finish moves the project out. A line field of 0 means
// that the statement has not been seen, which works because lines count from 1.
class Parser {
public:
    explicit Parser(std::string_view displayName) : displayName_(displayName) {}

    SymbolsParseResult Run(std::string_view text) {
        if (text.size() > kMaxSymbolsSize) {
            return Fail(0, "the file is " + std::to_string(text.size()) +
                               " bytes long; symbols files may be at most " +
                               std::to_string(kMaxSymbolsSize) + " bytes (16 MiB)");
        }
        // The mark is dropped only at the very start. It is valid UTF-8, so further on it passes
        // the text check and is then refused by Tokenize, unless it stands in a comment.
        if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
            text.remove_prefix(kByteOrderMark.size());
        }
        int lineNumber = 0;
        std::size_t position = 0;
        std::vector<Token> tokens;
        // A final newline adds no empty line to the count: position then equals text.size() and
        // the loop stops. Without one, position ends up one past the size, which stops the loop as
        // well.
        while (position < text.size()) {
            ++lineNumber;
            std::size_t end = text.find('\n', position);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            std::string_view line = text.substr(position, end - position);
            position = end + 1;
            // Accepts CRLF line ends. This has to come before CheckLineText, which reports 0x0D as
            // a control character, as it still does for a carriage return elsewhere in the line.
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            if (auto bad = CheckLineText(line)) {
                return Fail(lineNumber, *bad);
            }
            // The comment goes only after the byte check, so binary data or broken UTF-8 inside a
            // comment fails the file too. The format has no quoting: the first '#' ends the
            // statement wherever it stands.
            if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
                line = line.substr(0, hash);
            }
            if (auto bad = Tokenize(line, tokens)) {
                return Fail(lineNumber, *bad);
            }
            if (tokens.empty()) {
                continue;
            }
            // A fault may leave project_ and the cursor half updated. That has no effect on the
            // result, because Fail builds its own without them and parsing ends here.
            try {
                Statement(tokens, lineNumber);
            } catch (const Fault& fault) {
                return Fail(lineNumber, fault.reason);
            }
        }
        return Finish(lineNumber);
    }

private:
    SymbolsParseResult Fail(int line, std::string reason) {
        SymbolsParseResult result;
        result.error.line = line;
        result.error.message = std::string(displayName_);
        if (line > 0) {
            result.error.message += ':' + std::to_string(line);
        }
        result.error.message += ": " + reason;
        result.error.reason = std::move(reason);
        return result;
    }

    SymbolsParseResult Finish(int lastLine) {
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
        // ORDER may stand after the variables it applies to, so their order is filled in only now;
        // without an ORDER statement it is ABCD. EndDeclaration lists only variables whose
        // location it has set, so the dereference is valid.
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
            if (!EqualsIgnoringCase(keyword, "SYMBOLS")) {
                throw Fault{"not a symbols file: the first statement must be 'SYMBOLS 1', found " +
                            Quote(keyword)};
            }
            const std::string_view version = ExpectWord("the format version after SYMBOLS");
            // Compared as text, not as a number, so '01' and '+1' are refused.
            if (version != "1") {
                throw Fault{"format version " + Quote(version) +
                            " is not supported; this library reads version 1"};
            }
            ExpectEnd();
            sawHeader_ = true;
            return;
        }
        // After the header, statements may come in any order. PROJECT, CHECKSUM and ORDER refuse
        // their own repeats, while VAR and PARAM may recur with different names.
        if (EqualsIgnoringCase(keyword, "SYMBOLS")) {
            throw Fault{"SYMBOLS may appear only once, as the first statement"};
        }
        if (EqualsIgnoringCase(keyword, "PROJECT")) {
            ProjectStatement(line);
        } else if (EqualsIgnoringCase(keyword, "CHECKSUM")) {
            ChecksumStatement(line);
        } else if (EqualsIgnoringCase(keyword, "VAR")) {
            VarStatement(line);
        } else if (EqualsIgnoringCase(keyword, "PARAM")) {
            ParamStatement(line);
        } else if (EqualsIgnoringCase(keyword, "ORDER")) {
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
        // Read with ExpectWord rather than ExpectName, so a project name may begin with a digit,
        // unlike a variable's name.
        const std::string_view name = ExpectWord("the project name after PROJECT");
        if (name.size() > kMaxNameLength) {
            throw Fault{"the project name is longer than " + std::to_string(kMaxNameLength) +
                        " characters"};
        }
        ExpectEnd();
        project_.name = std::string(name);
        projectLine_ = line;
    }

    // The index k found in kChecksumNames also selects the entry in checksumLines_ and in slots,
    // so the names and slots must keep the same order: SOURCES gives k = 2 and fills
    // checksums.sources.
    void ChecksumStatement(int line) {
        const std::string_view which =
            ExpectWord("CODE, CONFIGURATION, SOURCES or SYMBOLS after CHECKSUM");
        std::size_t k = 0;
        while (k < kChecksumNames.size() && !EqualsIgnoringCase(which, kChecksumNames[k])) {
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
        // In base 16 from_chars takes no 0x prefix, so it is removed first, while `written` keeps
        // the spelling for the message. The size test leaves a bare '0x' alone; conversion then
        // stops at the 'x' and the value is refused.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits.remove_prefix(2);
        }
        std::uint32_t value = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        // The length test also refuses surplus leading zeros: '000000001' would fit in 32 bits but
        // has nine digits. The end test catches a bad character further on, as in '12G4', where
        // conversion stops after '12'.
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
        VariableDecl decl;
        decl.line = line;
        decl.name = std::string(ExpectName("variable name", "after VAR"));
        ExpectPunct(TokenKind::Colon, "':' after the variable name");
        const std::string_view typeWord = ExpectWord("a type after ':'");
        if (EqualsIgnoringCase(typeWord, "ARRAY")) {
            ArrayType(decl);
        } else {
            decl.kind = VariableKind::Scalar;
            decl.type = ElementaryType(typeWord);
        }
        EndDeclaration(std::move(decl));
    }

    void ParamStatement(int line) {
        VariableDecl decl;
        decl.line = line;
        decl.kind = VariableKind::Parameter;
        const std::string_view owner = ExpectName("owner name", "after PARAM");
        ExpectPunct(TokenKind::Dot, "'.' between the owner and the parameter name");
        const std::string_view parameter = ExpectName("parameter name", "after the '.'");
        // Each part was checked against kMaxNameLength by itself, so the joined name can be longer
        // than that. A VAR name is a single word and holds no dot, so a parameter cannot clash
        // with a variable.
        decl.name = std::string(owner) + '.' + std::string(parameter);
        ExpectPunct(TokenKind::Colon, "':' after the parameter name");
        const std::string_view typeWord = ExpectWord("a type after ':'");
        if (EqualsIgnoringCase(typeWord, "ARRAY")) {
            throw Fault{"a parameter holds one value and cannot be an ARRAY"};
        }
        decl.type = ElementaryType(typeWord);
        EndDeclaration(std::move(decl));
    }

    // The optional clauses "AT area address" and "ORDER order" after a declaration's type, then
    // the end of the statement.
    void EndDeclaration(VariableDecl decl) {
        // Asked before AT so that a misplaced ORDER gets a reason of its own; ExpectEnd would
        // report it only as an unexpected word.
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
            at.address =
                Address(ExpectWord(std::string("an address after ") + RegisterAreaName(at.area)));
            const bool orderGiven = PeekKeyword("ORDER");
            if (orderGiven) {
                ++next_;
                at.order = OrderWord(ExpectWord("an order after ORDER (ABCD, CDAB, BADC or DCBA)"));
            }
            decl.location = at;
            if (auto misplaced = modbus::CheckPlacement(decl, orderGiven)) {
                throw Fault{std::move(*misplaced)};
            }
            // The file's ORDER statement orders what has bytes to order: no BOOL, no bit.
            takesFileOrder =
                !orderGiven && !IsBitArea(at.area) && decl.type.element != ElementType::Bool;
        }
        // Trailing text is refused before the name is recorded. Add must run before the index is
        // stored, because the index is that of the variable it has just appended.
        ExpectEnd();
        Add(std::move(decl));
        if (takesFileOrder) {
            takesFileOrder_.push_back(project_.variables.size() - 1);
        }
    }

    // "ORDER order": the order of the file's variables on registers that give none.
    void OrderStatement(int line) {
        if (orderLine_ != 0) {
            throw Fault{"ORDER given twice (first on line " + std::to_string(orderLine_) + ")"};
        }
        fileOrder_ = OrderWord(ExpectWord("an order after ORDER (ABCD, CDAB, BADC or DCBA)"));
        ExpectEnd();
        orderLine_ = line;
    }

    static RegisterArea AreaWord(std::string_view word) {
        for (const RegisterArea area :
             {RegisterArea::Coils, RegisterArea::DiscreteInputs, RegisterArea::HoldingRegisters,
              RegisterArea::InputRegisters}) {
            if (EqualsIgnoringCase(word, RegisterAreaName(area))) {
                return area;
            }
        }
        throw Fault{"unknown area " + Quote(word) + " after AT; expected CO, DI, HR or IR"};
    }

    static WordOrder OrderWord(std::string_view word) {
        for (const WordOrder order :
             {WordOrder::ABCD, WordOrder::CDAB, WordOrder::BADC, WordOrder::DCBA}) {
            if (EqualsIgnoringCase(word, WordOrderName(order))) {
                return order;
            }
        }
        throw Fault{"unknown order " + Quote(word) + "; expected ABCD, CDAB, BADC or DCBA"};
    }

    static std::uint16_t Address(std::string_view word) {
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        // The unsigned conversion takes no sign, so '-1' fails at once; '0x10' stops at the 'x'
        // and fails the end test; 65536 converts in 32 bits and fails the range test. The
        // narrowing cast below therefore loses nothing.
        if (ec != std::errc{} || end != word.data() + word.size() || value > 65535) {
            throw Fault{"address " + Quote(word) +
                        " is not a number from 0 to 65535 (a 0-based PDU address)"};
        }
        return static_cast<std::uint16_t>(value);
    }

    // After the word ARRAY: "[lo..hi]" or "[lo..hi, lo..hi]", then OF and an elementary type.
    void ArrayType(VariableDecl& decl) {
        ExpectPunct(TokenKind::Open, "'[' after ARRAY");
        // For 'ARRAY[1..3, 0..4] OF INT', dims[0] becomes 1..3 and the kind Array1; the comma then
        // brings dims[1] = 0..4 and changes the kind to Array2.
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
        if (!EqualsIgnoringCase(of, "OF")) {
            throw Fault{"expected OF after the array bounds, found " + Quote(of)};
        }
        const std::string_view element = ExpectWord("the element type after OF");
        if (EqualsIgnoringCase(element, "ARRAY")) {
            throw Fault{"arrays of arrays are not supported; declare ARRAY[a..b, c..d] OF type"};
        }
        decl.type = ElementaryType(element);
    }

    // Equal bounds such as 5..5 pass the order test, and negative ones are allowed, as in -2..2.
    // The element limit is applied here to one dimension; Add applies it to the running total.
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
            throw Fault{"bounds " + std::to_string(d.lower) + ".." + std::to_string(d.upper) +
                        " give more than " + std::to_string(kMaxProjectElements) + " elements"};
        }
        return d;
    }

    std::int32_t Bound(const char* what) {
        const std::string_view word = ExpectWord(what);
        std::string_view digits = word;
        // from_chars accepts a minus sign but no plus sign, so the plus is dropped here; `word`
        // keeps it for the messages.
        if (!digits.empty() && digits.front() == '+') {
            digits.remove_prefix(1);
        }
        std::int32_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A number out of range still consumes all its digits, so '99999999999' passes this test
        // and gets the 32-bit reason below, whereas '12ab' stops early and is reported here.
        if (digits.empty() || end != digits.data() + digits.size() ||
            ec == std::errc::invalid_argument) {
            throw Fault{std::string(what) + " " + Quote(word) + " is not a whole number"};
        }
        if (ec != std::errc{}) {
            throw Fault{std::string(what) + " " + Quote(word) + " is not a 32-bit integer"};
        }
        return value;
    }

    // Reads beyond the type word only for STRING: 'STRING[20]' takes its length from the brackets,
    // and plain STRING gets kDefaultStringLength. For other types a '[' stays unread, so 'INT[5]'
    // is refused later by ExpectEnd.
    TypeDecl ElementaryType(std::string_view word) {
        static constexpr std::pair<const char*, ElementType> kTypes[] = {
            {"BOOL", ElementType::Bool},   {"INT", ElementType::Int},
            {"DINT", ElementType::Dint},   {"REAL", ElementType::Real},
            {"LREAL", ElementType::Lreal}, {"STRING", ElementType::String}};
        for (const auto& [name, type] : kTypes) {
            if (!EqualsIgnoringCase(word, name)) {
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

    // Names are compared in lower case, so 'Pump' and 'PUMP' clash, while the project keeps the
    // spelling as declared. try_emplace leaves an existing entry alone, so it->second is the line
    // of the first declaration. The element total covers variables and parameters together and is
    // tested before the declaration is stored.
    void Add(VariableDecl decl) {
        auto [it, inserted] = lines_.try_emplace(LowerCopy(decl.name), decl.line);
        if (!inserted) {
            throw Fault{"duplicate name " + Quote(decl.name) + " (first declared on line " +
                        std::to_string(it->second) + ")"};
        }
        elements_ += decl.ElementCount();
        if (elements_ > kMaxProjectElements) {
            throw Fault{"too many elements: the project would have more than " +
                        std::to_string(kMaxProjectElements)};
        }
        project_.variables.push_back(std::move(decl));
    }

    // Token helpers; each throws Fault with `what` when the expected token is not next.
    std::string Found() const {
        if (next_ >= tokens_->size()) {
            return "the end of the line";
        }
        return Quote((*tokens_)[next_].text);
    }

    // Advances the cursor only on success, so that on failure Found names the token standing in
    // the way. The returned view points into the file's text, not into the token list.
    std::string_view ExpectWord(const std::string& what) {
        if (next_ >= tokens_->size() || (*tokens_)[next_].kind != TokenKind::Word) {
            throw Fault{"expected " + what + ", found " + Found()};
        }
        return (*tokens_)[next_++].text;
    }

    // A word that names a variable, owner or parameter (`role`), expected `where`.
    std::string_view ExpectName(const char* role, const char* where) {
        const std::string_view word = ExpectWord(std::string("a ") + role + " " + where);
        // A word has at least one character, so front() is valid. The tokenizer also forms words
        // such as '2nd' and '-5', which is why names have to be told from them here.
        if (IsDigit(word.front()) || word.front() == '-' || word.front() == '+') {
            throw Fault{std::string("the ") + role + " " + Quote(word) +
                        " must begin with a letter or '_'"};
        }
        if (word.size() > kMaxNameLength) {
            throw Fault{"the name " + Quote(word) + " is longer than " +
                        std::to_string(kMaxNameLength) + " characters"};
        }
        return word;
    }

    void ExpectPunct(TokenKind kind, const char* what) {
        if (!Peek(kind)) {
            throw Fault{std::string("expected ") + what + ", found " + Found()};
        }
        ++next_;
    }

    // Answers false at the end of the line, so optional parts can be asked for without a bounds
    // test. It does not move the cursor; a caller that accepts the token advances next_ itself.
    bool Peek(TokenKind kind) const {
        return next_ < tokens_->size() && (*tokens_)[next_].kind == kind;
    }

    // True when the next token is the word `keyword`, in any case.
    bool PeekKeyword(std::string_view keyword) const {
        return Peek(TokenKind::Word) && EqualsIgnoringCase((*tokens_)[next_].text, keyword);
    }

    // Each kind of statement calls this after its last part; without it, leftover words on the
    // line would be ignored silently.
    void ExpectEnd() const {
        if (next_ < tokens_->size()) {
            throw Fault{"unexpected " + Found() + " after the end of the statement"};
        }
    }

    static constexpr std::array<const char*, 4> kChecksumNames = {"CODE", "CONFIGURATION",
                                                                  "SOURCES", "SYMBOLS"};

    std::string_view displayName_;
    Project project_;
    bool sawHeader_ = false;
    int projectLine_ = 0;
    std::array<int, 4> checksumLines_{};
    std::unordered_map<std::string, int> lines_;  // lower-case name to its line
    std::int64_t elements_ = 0;
    WordOrder fileOrder_ = WordOrder::ABCD;
    int orderLine_ = 0;
    // Indexes rather than pointers, because project_.variables may move its elements as it grows.
    std::vector<std::size_t> takesFileOrder_;  // variables on registers that give no ORDER
    const std::vector<Token>* tokens_ = nullptr;
    std::size_t next_ = 0;
};

}  // namespace

SymbolsParseResult ParseSymbols(std::string_view text, std::string_view displayName) {
    return Parser(displayName).Run(text);
}

}  // namespace zal::access
