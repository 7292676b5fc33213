# Runs the TLS benchmark briefly and checks that its report is well-formed: the three reads with
# as many calls as asked for, their ratios, and a full and a resumed handshake for TLS 1.3 and
# TLS 1.2 against s_server and against our server side. It says nothing about speed.
#
# cmake -DBENCH=<tls_bench> -P CheckTlsReport.cmake

include(${CMAKE_CURRENT_LIST_DIR}/ReportChecks.cmake)

run_report(tls ${BENCH} --calls=300 --handshakes=20)

expect_value(300 calls)
foreach(row direct relay tls)
    expect_value(300 reads ${row} count)
    expect_at_least(0.1 reads ${row} median_us)
    string(JSON median GET "${report}" reads ${row} median_us)
    expect_at_least(${median} reads ${row} p99_us)
endforeach()
foreach(ratio tls_to_relay_median tls_to_relay_p99 tls_to_direct_median tls_to_direct_p99)
    expect_at_least(0.01 reads ${ratio})
endforeach()
set(protocols TLSv1.3 TLSv1.2 TLSv1.3 TLSv1.2)
set(servers "openssl s_server" "openssl s_server" "our server side" "our server side")
foreach(i 0 1 2 3)
    list(GET protocols ${i} protocol)
    list(GET servers ${i} server)
    expect_value(${protocol} handshakes ${i} protocol)
    expect_value("${server}" handshakes ${i} server)
    foreach(kind full resumed)
        expect_value(20 handshakes ${i} ${kind} count)
        expect_at_least(1 handshakes ${i} ${kind} median_us)
    endforeach()
endforeach()
