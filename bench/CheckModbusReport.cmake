# Runs the Modbus benchmark briefly and checks that its report is well-formed: one JSON line with
# the simulator and the libmodbus test server (and pymodbus, unless it is said to be skipped), each
# with the three operations, the library's, the raw client's and the engine's figures for each, as
# many calls as asked for, and the ratios; the engine's read with the frame trace off, as text and
# as a capture, with the ratios over off; and Modbus RTU on pseudo-terminals, the engine next to
# raw libmodbus without and with the line's silence. It says nothing about speed.
#
# cmake -DBENCH=<modbus_bench> -P CheckModbusReport.cmake

include(${CMAKE_CURRENT_LIST_DIR}/ReportChecks.cmake)

run_report(modbus ${BENCH} --calls=300)

string(JSON servers LENGTH "${report}" servers)
string(JSON skipped LENGTH "${report}" skipped)
math(EXPR accounted "${servers} + ${skipped}")
if(NOT accounted EQUAL 3 OR servers LESS 2)
    message(FATAL_ERROR "expected three servers measured or skipped, found ${servers} and "
                        "${skipped}\n${report}")
endif()
set(names zolv-target-sim "libmodbus test server" pymodbus)
set(calls 300 300 100)
math(EXPR last "${servers} - 1")
foreach(i RANGE ${last})
    list(GET names ${i} name)
    list(GET calls ${i} count)
    expect_value("${name}" servers ${i} server)
    expect_value(${count} servers ${i} calls)
    set(operations read_element read_range write_element)
    foreach(j 0 1 2)
        list(GET operations ${j} operation)
        expect_value(${operation} servers ${i} operations ${j} operation)
        foreach(client ours raw engine)
            expect_value(${count} servers ${i} operations ${j} ${client} calls)
            expect_at_least(0.1 servers ${i} operations ${j} ${client} median_us)
            string(JSON median GET "${report}" servers ${i} operations ${j} ${client} median_us)
            expect_at_least(${median} servers ${i} operations ${j} ${client} p99_us)
            string(JSON p99 GET "${report}" servers ${i} operations ${j} ${client} p99_us)
            expect_at_least(${p99} servers ${i} operations ${j} ${client} max_us)
            expect_type(NUMBER servers ${i} operations ${j} ${client} mean_us)
        endforeach()
        foreach(ratio median_ratio p99_ratio engine_median_ratio engine_p99_ratio)
            expect_at_least(0.0001 servers ${i} operations ${j} ${ratio})
        endforeach()
    endforeach()
    expect_value(${count} servers ${i} raw_read_element_with_flush calls)
    foreach(trace off text text_file pcap)
        expect_value(${count} servers ${i} trace ${trace} calls)
        expect_at_least(0.1 servers ${i} trace ${trace} median_us)
    endforeach()
    foreach(ratio text_median_ratio text_p99_ratio text_file_median_ratio text_file_p99_ratio
                  pcap_median_ratio pcap_p99_ratio)
        expect_at_least(0.0001 servers ${i} trace ${ratio})
    endforeach()
endforeach()
# RTU: a tenth of the calls, at least 100.
expect_value(100 rtu calls)
expect_at_least(1 rtu silence_us)
foreach(client engine raw raw_after_silence)
    expect_value(100 rtu ${client} calls)
    expect_at_least(0.1 rtu ${client} median_us)
endforeach()
foreach(ratio median_ratio p99_ratio silent_median_ratio silent_p99_ratio)
    expect_at_least(0.0001 rtu ${ratio})
endforeach()
message(STATUS "well-formed report: ${report}")
