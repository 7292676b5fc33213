# Runs the fault soak briefly, each fault once, and checks that its report is well-formed: one JSON
# line with the calls (some of them good), the longest call, the calls over the timeout, the
# failures by code, each of the five faults with its cycles and recovery figures, and the resident
# set. It says nothing about speed.
#
# cmake -DBENCH=<fault_soak> -P CheckFaultSoakReport.cmake

include(${CMAKE_CURRENT_LIST_DIR}/ReportChecks.cmake)

run_report(fault_soak ${BENCH} --seconds=0.5 --fault-seconds=0.2 --healthy-seconds=0.1)

expect_value(50 timeout_ms)
expect_value(2000 backoff_max_ms)
expect_at_least(0.5 seconds)
expect_at_least(100 calls)
expect_at_least(1 ok)
expect_type(OBJECT failed)
# Every fault makes calls fail while it lasts.
expect_at_least(1 failed TargetUnavailable)
foreach(key longest_call_ms median_call_us p99_call_us recovery_ms_max)
    expect_type(NUMBER ${key})
endforeach()
expect_type(STRING longest_call_during)
expect_at_least(0 calls_over_timeout)
expect_at_least(0 calls_at_timeout)
expect_at_least(0 not_recovered)
string(JSON faults LENGTH "${report}" faults)
if(NOT faults EQUAL 5)
    message(FATAL_ERROR "expected five faults, found ${faults}\n${report}")
endif()
set(names kill stop drop delay refuse)
foreach(i 0 1 2 3 4)
    list(GET names ${i} name)
    expect_value(${name} faults ${i} fault)
    expect_at_least(1 faults ${i} cycles)
    expect_at_least(0 faults ${i} not_recovered)
    expect_type(NUMBER faults ${i} longest_call_ms)
endforeach()
foreach(key rss_start_kib rss_end_kib)
    expect_at_least(1 ${key})
endforeach()
expect_type(NUMBER rss_growth_kib)
message(STATUS "well-formed report: ${report}")
