#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "access_library/symbols/Project.h"

// The rules for where variables may live on a Modbus device, shared by the symbols parser (AT
// clauses) and the identity block's directory, so that both refuse the same layouts.
namespace zal::access::modbus {

// The longest STRING that may live on registers: 123 registers, what one write request carries.
inline constexpr std::uint32_t kMaxRegisterStringLength = 246;

// How many registers (HR, IR) or bits (CO, DI) one element of `type` takes in `area`; 0 when the
// type cannot live there (only BOOL lives in the bit areas; a STRING longer than
// kMaxRegisterStringLength lives nowhere).
std::uint32_t ElementWidth(const TypeDecl& type, RegisterArea area);

// The registers (or bits) the whole variable takes from its location: its elements times the
// element's width; 0 when the variable has no location or its type cannot live in the area.
std::int64_t VariableWidth(const VariableDecl& decl);

// Why the variable cannot live at its location: a type the area cannot hold, an order on a BOOL
// or a bit (any order when `orderGiven`, else one other than ABCD), or an end past address
// 65535. Nothing when it can, or when it has no location.
std::optional<std::string> CheckPlacement(const VariableDecl& decl, bool orderGiven = false);

// The registers or bits a located variable takes, as "HR 102..109" or "HR 100" for one.
std::string SpanText(const VariableDecl& decl);

// Two variables whose registers or bits overlap: `later` is the first variable in the sequence
// that overlaps one before it, `earlier` that one.
struct Overlap {
    std::size_t earlier = 0;
    std::size_t later = 0;
};

// The first overlap among the located variables (each placed by CheckPlacement's rules), in
// O(n log n); nothing when none overlap.
std::optional<Overlap> FindOverlap(std::span<const VariableDecl> variables);

// True for a name the symbols file accepts for a variable, owner or parameter: 1 to
// kMaxNameLength letters, digits and '_', not beginning with a digit.
bool IsSymbolName(std::string_view name);

}  // namespace zal::access::modbus
