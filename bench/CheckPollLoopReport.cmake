# Runs the polling loop benchmark briefly with each window timer, and with SIMULATOR on also on
# the target simulator, and checks that its report is well-formed: one JSON line with every
# expected key holding a value of the expected type, both modes run in the mode that was forced,
# the timer and target that were asked for, and both baselines (the timerfd floor and the plain
# QTimer) run in every round. It says nothing about speed.
#
# cmake -DBENCH=<poll_loop_bench> [-DSIMULATOR=ON] -P CheckPollLoopReport.cmake

include(${CMAKE_CURRENT_LIST_DIR}/ReportChecks.cmake)

set(runs timerfd qtimer)
if(SIMULATOR)
    list(APPEND runs simulator)
endif()
foreach(RUN ${runs})
    if(RUN STREQUAL "simulator")
        set(TIMER timerfd)
        set(expected_target zolv-target-sim)
    else()
        set(TIMER ${RUN})
        set(expected_target embedded)
    endif()
    string(REPLACE "zolv-target-sim" "simulator" target_option ${expected_target})
    run_report(poll_loop ${BENCH} --seconds=0.2 --rounds=2 --timer=${TIMER}
               --target=${target_option})

    foreach(key platform dispatcher timer)
        expect_type(STRING ${key})
    endforeach()
    if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
        expect_value(${TIMER} timer)
    endif()
    expect_type(NUMBER timer_slack_ns)
    expect_type(NUMBER seconds_per_run)
    expect_value(2 rounds)
    expect_at_least(1 peak_rss_kib)
    expect_value(${expected_target} target)
    if(expected_target STREQUAL "zolv-target-sim")
        expect_at_least(1 target_peak_rss_kib)
    endif()

    string(JSON modes LENGTH "${report}" modes)
    if(NOT modes EQUAL 2)
        message(FATAL_ERROR "expected two modes, found ${modes}\n${report}")
    endif()
    set(names element range)
    set(floors "^1$" "^0\\.5333")
    foreach(i 0 1)
        list(GET names ${i} name)
        list(GET floors ${i} floor)
        expect_value(${name} modes ${i} mode)
        expect_match("${floor}" modes ${i} floor_ms)
        # The forced mode is the one the window showed.
        expect_value(ON modes ${i} mode_shown)
        # At least one cycle in each of the two rounds.
        expect_at_least(2 modes ${i} cycles)
        expect_at_least(1 modes ${i} ticks)
        expect_at_least(0 modes ${i} missed_expirations)
        foreach(key seconds ticks_per_second ms_per_tick mean_time_ms mean_elapsed_ms
                    ratio_to_floor cycles_at_floor_share cpu_per_second cpu_to_timerfd_floor
                    cpu_to_qtimer tick_to_timerfd_floor tick_to_qtimer ratio_to_qtimer_figure)
            expect_type(NUMBER modes ${i} ${key})
        endforeach()
        # The CPU time's user and system parts, which no run makes negative.
        expect_at_least(0 modes ${i} user_per_second)
        expect_at_least(0 modes ${i} system_per_second)
        if(expected_target STREQUAL "zolv-target-sim")
            expect_at_least(0 modes ${i} target_cpu_per_second)
        endif()
        foreach(baseline timerfd_floor qtimer)
            # Two runs of 0.2 s: far more than one tick, whatever the machine's load.
            expect_at_least(20 modes ${i} ${baseline} ticks)
            foreach(key seconds ms_per_tick cpu_per_second)
                expect_type(NUMBER modes ${i} ${baseline} ${key})
            endforeach()
            expect_at_least(0 modes ${i} ${baseline} user_per_second)
            expect_at_least(0 modes ${i} ${baseline} system_per_second)
        endforeach()
    endforeach()
    message(STATUS "well-formed report: ${report}")
endforeach()
