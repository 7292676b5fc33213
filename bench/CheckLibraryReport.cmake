# Runs the library benchmark briefly, without its runs of the largest files, and checks that its
# Google Benchmark JSON report is well-formed: every call and load it measures, each with a
# positive time and its unit, and the parse with its throughput. It says nothing about speed.
#
# cmake -DBENCH=<library_bench> -DOUT=<report file> -P CheckLibraryReport.cmake

include(${CMAKE_CURRENT_LIST_DIR}/ReportChecks.cmake)

execute_process(
    COMMAND ${BENCH} "--benchmark_filter=-(Million|LaidOut)" --benchmark_min_time=0.001
            --benchmark_out=${OUT} --benchmark_out_format=json
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${BENCH} exited with ${status}:\n${output}\n${errors}")
endif()
file(READ ${OUT} report)

set(expected
    BM_ReadVariable BM_ReadArrayElement BM_ReadIndexedElement BM_ReadMatrixElement
    BM_ReadParameter BM_ReadArrayRange BM_WriteVariable BM_WriteArrayElement
    BM_WriteIndexedElement BM_WriteMatrixElement BM_WriteParameter BM_WriteArrayRange
    BM_DisplayRefreshCalls BM_LoadTestSymbolsFile BM_ParseGeneratedSymbols BM_DecodeIdentityBlock)
string(JSON count LENGTH "${report}" benchmarks)
list(LENGTH expected wanted)
if(NOT count EQUAL wanted)
    message(FATAL_ERROR "expected ${wanted} benchmarks, found ${count}\n${report}")
endif()
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    list(GET expected ${i} name)
    expect_value(${name} benchmarks ${i} name)
    expect_match("^[0-9.e+-]+$" benchmarks ${i} real_time)
    string(JSON time GET "${report}" benchmarks ${i} real_time)
    if(NOT time GREATER 0)
        message(FATAL_ERROR "${name}: real_time ${time} is not positive\n${report}")
    endif()
    expect_match("^(ns|us|ms)$" benchmarks ${i} time_unit)
endforeach()
list(FIND expected BM_ParseGeneratedSymbols parse)
expect_at_least(1 benchmarks ${parse} bytes_per_second)
