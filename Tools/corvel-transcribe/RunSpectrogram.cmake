# Runs corvel-transcribe with --spectrogram and checks the PNG: signature, width and 792 rows.
# TOOL, INPUT, OUTPUT (the .mid), PNG, WIDTH.
include("${CMAKE_CURRENT_LIST_DIR}/../common/CheckPng.cmake")
file(REMOVE "${PNG}")
execute_process(COMMAND "${TOOL}" --spectrogram "${PNG}" -o "${OUTPUT}" "${INPUT}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("exit ${rc}\nstdout: ${out}\nstderr: ${err}")
if(NOT rc EQUAL 0 OR err MATCHES "warning")
    message(FATAL_ERROR "expected a clean run, got '${rc}'")
endif()
check_png("${PNG}" ${WIDTH} 792)
