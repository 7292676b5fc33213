/*
 * Builds a fixed in-memory project of five variables: a scalar, two one-dimensional arrays, a
 * two-dimensional array and a parameter. Declare fills each declaration, TestProject pairs it with
 * initial values, and the finished variables are moved into the project, which is returned by
 * value.
 */
#include "access_library/targets/simulated/TestProject.h"

namespace zal::access {
namespace {

VariableDecl Declare(std::string name, VariableKind kind, ElementType type,
                     std::array<Dimension, 2> dims = {}) {
    VariableDecl decl;
    decl.name = std::move(name);
    decl.kind = kind;
    decl.type = TypeDecl{type, 0};
    decl.dims = dims;
    return decl;
}

}  // namespace

SimulatedProject TestProject() {
    SimulatedProject project;
    project.name = "TEST_ZOLVACCESSLIBRARY01";
    project.checksums = Checksums{0x9E3779B9u, 0x2C1B3C6Du, 0xD4E5F607u, 0x5A17C0DEu};

    SimulatedVariable seconds{
        Declare("Seconds", VariableKind::Scalar, ElementType::Dint), {std::int32_t{0}}, true};
    SimulatedVariable pieces{
        Declare("Pieces", VariableKind::Array1, ElementType::Int, {Dimension{1, 8}}), {}, false};
    // The counter is an std::int16_t, so emplace_back receives that type, as in the literals of
    // Offset, and not a plain int. It yields 1 to 8, one value for each index of Dimension{1, 8}.
    for (std::int16_t i = 1; i <= 8; ++i) {
        pieces.initial.emplace_back(i);
    }
    SimulatedVariable position{
        Declare("Position", VariableKind::Array1, ElementType::Lreal, {Dimension{1, 2}}),
        {1.5, -2.25},
        false};
    SimulatedVariable offset{
        Declare("Offset", VariableKind::Array2, ElementType::Int,
                {Dimension{1, 2}, Dimension{1, 2}}),
        {std::int16_t{11}, std::int16_t{12}, std::int16_t{21}, std::int16_t{22}},
        false};
    SimulatedVariable par01{
        Declare("OS.par01", VariableKind::Parameter, ElementType::Dint), {std::int32_t{42}}, false};

    project.variables = {std::move(seconds), std::move(pieces), std::move(position),
                         std::move(offset), std::move(par01)};
    return project;
}

}  // namespace zal::access
