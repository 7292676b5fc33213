# For the benchmarks' report tests: running a benchmark for its report, and checks on the JSON
# report held in the variable `report`. Each check names the report's key path after its expected
# type or value and stops the script on a mismatch.

# Runs the command given after `name` and sets `report` to the line of its output that starts with
# {"bench":"<name>"; stops the script when the command fails or prints no such line. A command
# that exits with 77 was skipped: `report` is then empty and the output is shown after "SKIP:".
function(run_report name)
    execute_process(
        COMMAND ${ARGN}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE errors)
    if(status EQUAL 77)
        message(STATUS "SKIP: ${output}")
        set(report "" PARENT_SCOPE)
        return()
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${ARGV1} exited with ${status}:\n${output}\n${errors}")
    endif()
    string(REGEX MATCH "{\"bench\":\"${name}\"[^\n]*" found "${output}")
    if(found STREQUAL "")
        message(FATAL_ERROR "no JSON report in the output:\n${output}")
    endif()
    set(report "${found}" PARENT_SCOPE)
endfunction()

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
