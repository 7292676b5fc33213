// The symbols parser: a line's tokens, the cursor a statement reads them with, the type of a
// declaration, and the Parser that takes the file statement by statement and checks what needs
// every declaration (repeated names, overlapping registers, the statements that must be there).
// What lies below the statements (a line that must be text, the keywords, the words that hold a
// value) is in SymbolsText.

#include "access_library/symbols/SymbolsParser.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "SymbolsText.h"
#include "access_library/symbols/NameIndex.h"
#include "access_library/symbols/RegisterLayout.h"
#include "access_library/text/AsciiText.h"
#include "access_library/text/LargeBuffers.h"
#include "access_library/text/TextConvert.h"

namespace zal::access {
namespace symbols {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The shortest declaration, "VAR a:INT", and its line end.
constexpr std::size_t kShortestDeclaration = 10;
// What an ORDER keyword wants after it, in an AT clause and as the file's statement.
constexpr const char* kOrderExpected = "an order after ORDER (ABCD, CDAB, BADC or DCBA)";

using text::EqualsIgnoringAsciiCase;
using text::IsAsciiDigit;
using text::IsNameChar;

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

// The tokens of the statement being parsed, taken one after the other; each Expect throws Fault
// with `what` when the expected token is not next.
class TokenCursor {
public:
    TokenCursor() = default;
    // `text` is the whole text, which the tokens point into.
    explicit TokenCursor(std::string_view text) : text_(text) {}

    // Starts on the tokens of the next statement.
    void Start(const std::vector<Token>& tokens) {
        tokens_ = &tokens;
        next_ = 0;
    }
    // Passes over the next token, which Peek has seen.
    void Skip() { ++next_; }

    // Packed for a word of the text.
    std::uint64_t PackedWord(std::string_view word) const { return Packed(word, text_); }

    // The next token as a message shows it, or "the end of the line".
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

private:
    std::string_view text_;
    const std::vector<Token>* tokens_ = nullptr;
    std::size_t next_ = 0;
};

// The type of a declaration, after the ':': an elementary type, STRING[n], or ARRAY[..] OF one.
// Each throws Fault at the first fault.

// "lo..hi" of an array.
Dimension Bounds(TokenCursor& cursor) {
    Dimension d;
    d.lower = BoundValue(cursor.ExpectWord("the lower bound"), "the lower bound");
    cursor.ExpectPunct(TokenKind::DotDot, "'..' between the bounds");
    d.upper = BoundValue(cursor.ExpectWord("the upper bound"), "the upper bound");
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

// An elementary type, `word` and for STRING the length in brackets after it.
TypeDecl ElementaryType(TokenCursor& cursor, std::string_view word) {
    static constexpr std::pair<std::uint64_t, ElementType> kTypes[] = {
        {Keyword("BOOL"), ElementType::Bool},   {Keyword("INT"), ElementType::Int},
        {Keyword("DINT"), ElementType::Dint},   {Keyword("REAL"), ElementType::Real},
        {Keyword("LREAL"), ElementType::Lreal}, {Keyword("STRING"), ElementType::String}};
    const std::uint64_t packed = cursor.PackedWord(word);
    for (const auto& [name, type] : kTypes) {
        if (packed != name) {
            continue;
        }
        TypeDecl decl{type, 0};
        if (type == ElementType::String) {
            decl.stringLength = kDefaultStringLength;
            if (cursor.Peek(TokenKind::Open)) {
                cursor.Skip();
                decl.stringLength = StringLengthValue(cursor.ExpectWord("the string length"));
                cursor.ExpectPunct(TokenKind::Close, "']' after the string length");
            }
        }
        return decl;
    }
    throw Fault{"unknown type " + Quote(word) +
                "; expected BOOL, INT, DINT, REAL, LREAL, STRING or ARRAY"};
}

// After the word ARRAY: "[lo..hi]" or "[lo..hi, lo..hi]", then OF and an elementary type.
void ArrayType(TokenCursor& cursor, VariableDecl& decl) {
    cursor.ExpectPunct(TokenKind::Open, "'[' after ARRAY");
    decl.dims[0] = Bounds(cursor);
    decl.kind = VariableKind::Array1;
    if (cursor.Peek(TokenKind::Comma)) {
        cursor.Skip();
        decl.dims[1] = Bounds(cursor);
        decl.kind = VariableKind::Array2;
        if (cursor.Peek(TokenKind::Comma)) {
            throw Fault{"an array has at most two dimensions"};
        }
    }
    cursor.ExpectPunct(TokenKind::Close, "']' after the array bounds");
    const std::string_view of = cursor.ExpectWord("OF after the array bounds");
    if (cursor.PackedWord(of) != Keyword("OF")) {
        throw Fault{"expected OF after the array bounds, found " + Quote(of)};
    }
    const std::string_view element = cursor.ExpectWord("the element type after OF");
    if (IsArrayWord(element)) {
        throw Fault{"arrays of arrays are not supported; declare ARRAY[a..b, c..d] OF type"};
    }
    decl.type = ElementaryType(cursor, element);
}

class Parser {
public:
    explicit Parser(std::string_view displayName) : displayName_(displayName) {}

    SymbolsParseResult Run(std::string_view text) {
        cursor_ = TokenCursor(text);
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
        cursor_.Start(tokens);
        const std::string_view keyword = cursor_.ExpectWord("a statement");
        if (!sawHeader_) {
            if (cursor_.PackedWord(keyword) != Keyword("SYMBOLS")) {
                throw Fault{"not a symbols file: the first statement must be 'SYMBOLS 1', found " +
                            Quote(keyword)};
            }
            const std::string_view version = cursor_.ExpectWord("the format version after SYMBOLS");
            if (version != "1") {
                throw Fault{"format version " + Quote(version) +
                            " is not supported; this library reads version 1"};
            }
            cursor_.ExpectEnd();
            sawHeader_ = true;
            return;
        }
        const std::uint64_t packed = cursor_.PackedWord(keyword);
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
        const std::string_view name = cursor_.ExpectWord("the project name after PROJECT");
        // A word may begin with a sign (for array bounds); a project name may not.
        if (name.front() == '-' || name.front() == '+') {
            throw Fault{"the project name " + Quote(name) +
                        " may hold only letters, digits and '_'"};
        }
        if (name.size() > kMaxNameLength) {
            throw Fault{"the project name is longer than " + std::to_string(kMaxNameLength) +
                        " characters"};
        }
        cursor_.ExpectEnd();
        project_.name = std::string(name);
        projectLine_ = line;
    }

    void ChecksumStatement(int line) {
        const std::string_view which =
            cursor_.ExpectWord("CODE, CONFIGURATION, SOURCES or SYMBOLS after CHECKSUM");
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
        const std::uint32_t value =
            ChecksumValue(cursor_.ExpectWord("the checksum's hexadecimal value"));
        cursor_.ExpectEnd();
        checksumLines_[k] = line;
        std::uint32_t* slots[] = {&project_.checksums.code, &project_.checksums.configuration,
                                  &project_.checksums.sources, &project_.checksums.symbols};
        *slots[k] = value;
    }

    void VarStatement(int line) {
        VariableDecl& decl = Begin(line);
        decl.name.assign(cursor_.ExpectName("variable name", "after VAR"));
        cursor_.ExpectPunct(TokenKind::Colon, "':' after the variable name");
        const std::string_view typeWord = cursor_.ExpectWord("a type after ':'");
        if (IsArrayWord(typeWord)) {
            ArrayType(cursor_, decl);
        } else {
            decl.kind = VariableKind::Scalar;
            decl.type = ElementaryType(cursor_, typeWord);
        }
        EndDeclaration(decl);
    }

    void ParamStatement(int line) {
        VariableDecl& decl = Begin(line);
        decl.kind = VariableKind::Parameter;
        const std::string_view owner = cursor_.ExpectName("owner name", "after PARAM");
        cursor_.ExpectPunct(TokenKind::Dot, "'.' between the owner and the parameter name");
        const std::string_view parameter = cursor_.ExpectName("parameter name", "after the '.'");
        decl.name.reserve(owner.size() + 1 + parameter.size());
        decl.name.append(owner).append(1, '.').append(parameter);
        cursor_.ExpectPunct(TokenKind::Colon, "':' after the parameter name");
        const std::string_view typeWord = cursor_.ExpectWord("a type after ':'");
        if (IsArrayWord(typeWord)) {
            throw Fault{"a parameter holds one value and cannot be an ARRAY"};
        }
        decl.type = ElementaryType(cursor_, typeWord);
        EndDeclaration(decl);
    }

    // The optional clauses "AT area address" and "ORDER order" after a declaration's type, then
    // the end of the statement.
    void EndDeclaration(VariableDecl& decl) {
        if (cursor_.PeekKeyword("ORDER")) {
            throw Fault{
                "ORDER without AT: give the variable's place first, e.g. 'AT HR 100 "
                "ORDER CDAB'"};
        }
        bool takesFileOrder = false;
        if (cursor_.PeekKeyword("AT")) {
            cursor_.Skip();
            RegisterLocation at;
            at.area = AreaWord(cursor_.ExpectWord("an area after AT (CO, DI, HR or IR)"));
            at.address =
                Address(cursor_.ExpectWord("an address after ", RegisterAreaName(at.area)));
            const bool orderGiven = cursor_.PeekKeyword("ORDER");
            if (orderGiven) {
                cursor_.Skip();
                at.order = OrderWord(cursor_.ExpectWord(kOrderExpected));
            }
            decl.location = at;
            if (auto misplaced = modbus::CheckPlacement(decl, orderGiven)) {
                throw Fault{std::move(*misplaced)};
            }
            // The file's ORDER statement orders what has bytes to order: no BOOL, no bit.
            takesFileOrder =
                !orderGiven && !IsBitArea(at.area) && decl.type.element != ElementType::Bool;
        }
        cursor_.ExpectEnd();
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
        fileOrder_ = OrderWord(cursor_.ExpectWord(kOrderExpected));
        cursor_.ExpectEnd();
        orderLine_ = line;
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

    static constexpr std::array<const char*, 4> kChecksumNames = {"CODE", "CONFIGURATION",
                                                                  "SOURCES", "SYMBOLS"};

    std::string_view displayName_;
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
    TokenCursor cursor_;                     // on the tokens of the statement being parsed
};

}  // namespace
}  // namespace symbols

SymbolsParseResult ParseSymbols(std::string_view text, std::string_view displayName) {
    return symbols::Parser(displayName).Run(text);
}

}  // namespace zal::access
