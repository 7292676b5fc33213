#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zal::access {

// The elementary types a variable's elements can have.
enum class ElementType : std::uint8_t {
    Bool,   // BOOL: FALSE or TRUE
    Int,    // INT: signed 16-bit
    Dint,   // DINT: signed 32-bit
    Real,   // REAL: IEEE 754 single precision
    Lreal,  // LREAL: IEEE 754 double precision
    String  // STRING[n]: up to n characters
};

// The keyword of the type as the symbols file writes it: "BOOL", "INT", ...
const char* ElementTypeName(ElementType type);

// The characters a STRING holds when its declaration gives no length, and the most it may give.
inline constexpr std::uint32_t kDefaultStringLength = 254;
inline constexpr std::uint32_t kMaxStringLength = 65535;

// An element type with, for STRING, its maximum length in characters (0 for the other types).
struct TypeDecl {
    ElementType element = ElementType::Dint;
    std::uint32_t stringLength = 0;

    friend bool operator==(const TypeDecl&, const TypeDecl&) = default;
};

// The inclusive bounds of one array dimension.
struct Dimension {
    std::int32_t lower = 0;
    std::int32_t upper = 0;

    std::int64_t Count() const { return std::int64_t{upper} - lower + 1; }
    bool Contains(std::int32_t index) const { return index >= lower && index <= upper; }

    friend bool operator==(const Dimension&, const Dimension&) = default;
};

// The four data areas of a Modbus device.
enum class RegisterArea : std::uint8_t {
    Coils,             // CO: read-write bits
    DiscreteInputs,    // DI: read-only bits
    HoldingRegisters,  // HR: read-write 16-bit registers
    InputRegisters,    // IR: read-only 16-bit registers
};

// "CO", "DI", "HR" or "IR", as the symbols file writes the area.
const char* RegisterAreaName(RegisterArea area);
// The area a name gives, without regard to ASCII case; nothing for any other text.
std::optional<RegisterArea> RegisterAreaFromName(std::string_view name);
// True for the bit areas CO and DI.
constexpr bool IsBitArea(RegisterArea area) {
    return area == RegisterArea::Coils || area == RegisterArea::DiscreteInputs;
}
// True for the areas a client cannot write, DI and IR.
constexpr bool IsReadOnlyArea(RegisterArea area) {
    return area == RegisterArea::DiscreteInputs || area == RegisterArea::InputRegisters;
}

// The order of a value's bytes on 16-bit registers, with A the most significant byte: ABCD is high
// word first with big-endian bytes, CDAB swaps the words, BADC the bytes in each word, DCBA both.
enum class WordOrder : std::uint8_t { ABCD, CDAB, BADC, DCBA };

// "ABCD", "CDAB", "BADC" or "DCBA".
const char* WordOrderName(WordOrder order);

// Where a variable lives on a Modbus device: its area, the 0-based address of its first element,
// and the order of the bytes inside each element. Elements follow one another in storage order.
struct RegisterLocation {
    RegisterArea area = RegisterArea::HoldingRegisters;
    std::uint16_t address = 0;
    WordOrder order = WordOrder::ABCD;

    friend bool operator==(const RegisterLocation&, const RegisterLocation&) = default;
};

enum class VariableKind : std::uint8_t {
    Scalar,     // one value, read with ReadVariable
    Array1,     // a one-dimensional array
    Array2,     // a two-dimensional array, stored row by row
    Parameter,  // one value belonging to an owner object, read with ReadParameter
};

// One declared variable or parameter.
struct VariableDecl {
    // The full name: "Seconds", or owner and parameter joined by a full stop, "OS.par01".
    std::string name;
    VariableKind kind = VariableKind::Scalar;
    TypeDecl type;
    // Array1 uses dims[0]; Array2 uses dims[0] (rows, the first index) and dims[1] (columns).
    std::array<Dimension, 2> dims{};
    // The line of the symbols file that declares it (0 for variables not read from a file).
    int line = 0;
    // Where it lives on a Modbus device, when the symbols file says so (an AT clause) or the
    // device reports it.
    std::optional<RegisterLocation> location;

    bool IsArray() const { return kind == VariableKind::Array1 || kind == VariableKind::Array2; }
    std::int64_t ElementCount() const;
    // True when both have the same kind, element type and bounds (the names are not compared).
    bool SameShape(const VariableDecl& other) const;
    // The declaration as the symbols file writes it after the colon, e.g. "ARRAY[1..2, 1..2] OF
    // INT", "STRING[80]", "DINT".
    std::string ShapeText() const;
};

// The four checksums of a project.
struct Checksums {
    std::uint32_t code = 0;
    std::uint32_t configuration = 0;
    std::uint32_t sources = 0;
    std::uint32_t symbols = 0;

    friend bool operator==(const Checksums&, const Checksums&) = default;
};

// A project as a symbols file describes it, or as it is deployed on a target.
struct Project {
    std::string name;
    Checksums checksums;
    std::vector<VariableDecl> variables;
};

}  // namespace zal::access
