# --help prints the usage on standard output and succeeds. TOOL.
execute_process(COMMAND "${TOOL}" --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("exit ${rc}\nstdout: ${out}\nstderr: ${err}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: corvel-transcribe .* -o OUT.mid INPUT\n" OR NOT err STREQUAL "")
    message(FATAL_ERROR "expected the usage on standard output and exit 0")
endif()
