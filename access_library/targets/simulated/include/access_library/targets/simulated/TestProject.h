#pragma once

#include "access_library/targets/simulated/SimulatedTarget.h"
#include "library_interface/Text.h"

namespace zal::access {

// The identifier under which the built-in registry offers the simulated target that runs the test
// project.
inline constexpr const wchar_t* kTestTargetResourceId = L"{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}";

// The test project as it is deployed on the built-in simulated target; TEST_ZOLVACCESSLIBRARY01.SYM
// describes the same project. Its variables and their initial values:
// clang-format off
//   Seconds             DINT    counts seconds, from 0 when the target starts
//   Pieces[1..8]        INT     1, 2, 3, 4, 5, 6, 7, 8
//   Position[1..2]      LREAL   1.5, -2.25
//   Offset[1..2, 1..2]  INT     11, 12, 21, 22 (ten times the row plus the column)
//   OS.par01            DINT    42
// clang-format on
SimulatedProject TestProject();

}  // namespace zal::access
