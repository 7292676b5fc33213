# Runs the recording benchmark briefly and checks that its report is well-formed: for the plain
# poll, the CSV, the report and both, the wall and CPU time per cycle and their ratios to the plain
# poll's (1 for the plain poll itself), and the sizes of the files each wrote. It says nothing
# about speed.
#
# cmake -DBENCH=<poll_record_bench> -P CheckPollRecordReport.cmake

include(${CMAKE_CURRENT_LIST_DIR}/ReportChecks.cmake)

run_report(poll_record ${BENCH} --cycles=2000 --rounds=1)

expect_value(2000 cycles)
expect_value(1 rounds)
foreach(variant plain csv report csv+report)
    foreach(key wall_us_per_cycle cpu_us_per_cycle wall_ratio cpu_ratio)
        expect_at_least(0.0001 variants ${variant} ${key})
    endforeach()
endforeach()
expect_match("^1(\\.0*)?$" variants plain wall_ratio)
expect_value(0 variants plain csv_bytes)
expect_value(0 variants plain report_bytes)
# A header and 2000 rows of some 150 bytes; a page of eight items' plots.
expect_at_least(100000 variants csv csv_bytes)
expect_at_least(10000 variants report report_bytes)
expect_at_least(100000 variants csv+report csv_bytes)
expect_at_least(10000 variants csv+report report_bytes)
message(STATUS "well-formed report: ${report}")
