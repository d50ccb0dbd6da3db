# Runs corvel-screenshot --window and checks the PNG (signature and size), then that an unknown window and a
# missing output are refused. TOOL, WINDOW, OUTPUT, WIDTH, HEIGHT.
include("${CMAKE_CURRENT_LIST_DIR}/../common/CheckPng.cmake")
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${TOOL}" --window ${WINDOW} -o "${OUTPUT}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("exit ${rc}\nstdout: ${out}\nstderr: ${err}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "^window=${WINDOW} size=${WIDTH}x${HEIGHT}")
    message(FATAL_ERROR "expected a clean run, got '${rc}'")
endif()
check_png("${OUTPUT}" ${WIDTH} ${HEIGHT})

# arguments ("|" separates them) | expected error
set(cases
    "--window|mixer|-o|${dir}/bad.png|unknown window"
    "--window|${WINDOW}|-o is required"
    "--window|${WINDOW}|--size|10x10|-o|${dir}/bad.png|bad size")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(POP_BACK fields expected)
    execute_process(COMMAND "${TOOL}" ${fields} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${case}: exit ${rc}: ${err}")
    if(rc EQUAL 0 OR EXISTS "${dir}/bad.png")
        message(FATAL_ERROR "${case}: expected a failure and no picture (${expected})")
    endif()
endforeach()
