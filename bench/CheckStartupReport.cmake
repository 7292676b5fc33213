# Runs the start-up benchmark twice per program on a virtual X server of its own and checks that
# its report is well-formed: one JSON line with the times to the window shown and to its first
# drawing for the sample and for the one-label window, a time for every run, the first drawing
# no earlier than the mapping, and the ratios. It says nothing about speed.
#
# cmake -DBENCH=<startup_bench> -DWITH_XVFB=<with_xvfb.sh> -DSAMPLE=<sample> -DBASELINE=<one label>
#       -P CheckStartupReport.cmake

include(${CMAKE_CURRENT_LIST_DIR}/ReportChecks.cmake)

run_report(startup ${WITH_XVFB} ${BENCH} --runs=2 ${SAMPLE} ${BASELINE})
if(report STREQUAL "")
    return()
endif()

expect_value(2 runs)
foreach(program sample baseline)
    foreach(key mapped_ms drawn_ms)
        string(JSON count LENGTH "${report}" ${program} ${key})
        if(NOT count EQUAL 2)
            message(FATAL_ERROR "${program} ${key}: expected 2 runs, found ${count}\n${report}")
        endif()
    endforeach()
    foreach(run 0 1)
        expect_at_least(0.1 ${program} mapped_ms ${run})
        string(JSON mapped GET "${report}" ${program} mapped_ms ${run})
        expect_at_least(${mapped} ${program} drawn_ms ${run})
    endforeach()
    foreach(key mapped_min_ms mapped_median_ms drawn_min_ms drawn_median_ms)
        expect_at_least(0.1 ${program} ${key})
    endforeach()
endforeach()
foreach(key mapped_ratio drawn_ratio)
    expect_at_least(0.0001 ${key})
endforeach()
message(STATUS "well-formed report: ${report}")
