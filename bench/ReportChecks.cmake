# Checks on one JSON report held in the variable `report`, for the benchmarks' report tests. Each
# names the report's key path after its expected type or value and stops the script on a mismatch.

function(expect_type type)
    string(JSON actual ERROR_VARIABLE error TYPE "${report}" ${ARGN})
    if(error OR NOT actual STREQUAL type)
        message(FATAL_ERROR "${ARGN}: expected ${type}, found ${actual} ${error}\n${report}")
    endif()
endfunction()

function(expect_value expected)
    string(JSON actual ERROR_VARIABLE error GET "${report}" ${ARGN})
    if(error OR NOT actual STREQUAL expected)
        message(FATAL_ERROR "${ARGN}: expected ${expected}, found ${actual} ${error}\n${report}")
    endif()
endfunction()

function(expect_match pattern)
    string(JSON actual ERROR_VARIABLE error GET "${report}" ${ARGN})
    if(error OR NOT actual MATCHES "${pattern}")
        message(FATAL_ERROR "${ARGN}: expected ${pattern}, found ${actual} ${error}\n${report}")
    endif()
endfunction()

function(expect_at_least minimum)
    expect_type(NUMBER ${ARGN})
    string(JSON actual GET "${report}" ${ARGN})
    if(actual LESS minimum)
        message(FATAL_ERROR "${ARGN}: expected at least ${minimum}, found ${actual}\n${report}")
    endif()
endfunction()
