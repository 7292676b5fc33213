# Counts the polling loop's instructions per tick briefly (element mode only) and checks that the
# report is well-formed: the window's, the timerfd floor's and the plain QTimer's counts and the
# ratio window/floor. It says nothing about speed.
#
# cmake -DSCRIPT=<instructions_per_tick.sh> -DBENCH=<poll_loop_bench> -P CheckInstructionsReport.cmake

include(${CMAKE_CURRENT_LIST_DIR}/ReportChecks.cmake)

run_report(instructions_per_tick ${SCRIPT} ${BENCH} --seconds=0.3 --modes=element)
if(report STREQUAL "")
    return()
endif()
expect_type(STRING dispatcher)
foreach(key window timerfd_floor qtimer)
    expect_at_least(1 ${key})
endforeach()
expect_at_least(0.0001 window_to_floor)
message(STATUS "well-formed report: ${report}")
