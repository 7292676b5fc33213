# Runs the start-up benchmark twice per program on a virtual X server of its own and checks that
# its report is well-formed: one JSON line with the times to the window shown and to its first
# drawing for the sample, its content as a plain Qt program, the sample linked statically and the
# one-label window, a time for every run, the first drawing no earlier than the mapping, and the
# sample's ratios against each of the others. It says nothing about speed.
#
# cmake -DBENCH=<startup_bench> -DWITH_XVFB=<with_xvfb.sh> -DSAMPLE=<sample> -DCONTROLS=<controls>
#       -DSTATIC=<static sample> -DBASELINE=<one label> -P CheckStartupReport.cmake

include(${CMAKE_CURRENT_LIST_DIR}/ReportChecks.cmake)

set(names sample controls static one-label)
run_report(startup ${WITH_XVFB} ${BENCH} --runs=2 sample=${SAMPLE} controls=${CONTROLS}
           static=${STATIC} one-label=${BASELINE})
if(report STREQUAL "")
    return()
endif()

expect_value(2 runs)
string(JSON count LENGTH "${report}" programs)
if(NOT count EQUAL 4)
    message(FATAL_ERROR "expected 4 programs, found ${count}\n${report}")
endif()
foreach(program RANGE 3)
    list(GET names ${program} name)
    string(JSON found GET "${report}" programs ${program} name)
    if(NOT found STREQUAL name)
        message(FATAL_ERROR "program ${program}: expected ${name}, found ${found}\n${report}")
    endif()
    foreach(key mapped_ms drawn_ms)
        string(JSON count LENGTH "${report}" programs ${program} ${key})
        if(NOT count EQUAL 2)
            message(FATAL_ERROR "${name} ${key}: expected 2 runs, found ${count}\n${report}")
        endif()
    endforeach()
    foreach(run 0 1)
        expect_at_least(0.1 programs ${program} mapped_ms ${run})
        string(JSON mapped GET "${report}" programs ${program} mapped_ms ${run})
        expect_at_least(${mapped} programs ${program} drawn_ms ${run})
    endforeach()
    foreach(key mapped_min_ms mapped_median_ms drawn_min_ms drawn_median_ms)
        expect_at_least(0.1 programs ${program} ${key})
    endforeach()
endforeach()
string(JSON count LENGTH "${report}" ratios)
if(NOT count EQUAL 3)
    message(FATAL_ERROR "expected the sample's ratios against 3 programs, found ${count}\n${report}")
endif()
foreach(ratio RANGE 2)
    math(EXPR program "${ratio} + 1")
    list(GET names ${program} name)
    string(JSON against GET "${report}" ratios ${ratio} against)
    if(NOT against STREQUAL name)
        message(FATAL_ERROR "ratio ${ratio}: against ${against}, not ${name}\n${report}")
    endif()
    foreach(key mapped drawn)
        expect_at_least(0.0001 ratios ${ratio} ${key})
    endforeach()
endforeach()
message(STATUS "well-formed report: ${report}")
