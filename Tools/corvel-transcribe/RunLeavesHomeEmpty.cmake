# Runs corvel-transcribe with an empty home folder of its own and checks that the run left nothing in it.
# TOOL, INPUT, DIR (made afresh; the home folder and the output go there), EXTRA (more arguments).
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/home")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=XDG_CACHE_HOME --unset=XDG_CONFIG_HOME
                        --unset=XDG_DATA_HOME --unset=ORT_DISABLE_TELEMETRY "HOME=${DIR}/home"
                        "${TOOL}" ${EXTRA} -o "${DIR}/out.mid" "${INPUT}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("exit ${rc}\nstdout: ${out}\nstderr: ${err}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "expected success, got '${rc}'")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true "${DIR}/home/*" "${DIR}/home/.*")
if(left)
    message(FATAL_ERROR "the run wrote into its home folder: ${left}")
endif()
