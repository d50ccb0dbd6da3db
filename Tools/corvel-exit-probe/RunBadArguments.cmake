# Every malformed command line is refused with the usage and exit 2, before any instance is made. TOOL.
set(cases "--help" "foo" "-5|load" "200x|load" " 200|load" "+200|load" "99999999999|load" "60001|load" "200|nowhere"
          "200|load|sideways" "")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" args "${case}")
    execute_process(COMMAND "${TOOL}" ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
    if(NOT rc EQUAL 2 OR NOT err MATCHES "^usage: corvel-exit-probe " OR out MATCHES "began")
        message(SEND_ERROR "arguments [${case}]: exit ${rc}\nstdout: ${out}\nstderr: ${err}\nexpected the usage and exit 2")
    endif()
endforeach()
