# Runs corvel-screenshot and checks the PNG (signature and size), then that an output naming the input
# (also through a symlink) and a bad size are refused. TOOL, INPUT, OUTPUT, WIDTH, HEIGHT; CAPTURE_WINDOW=1 or
# ARA_WINDOW=1 draws the whole window in that mode and checks only that notes were found and the picture.
include("${CMAKE_CURRENT_LIST_DIR}/../common/CheckPng.cmake")
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
set(_mode "")
set(_notes "[0-9]+")
if(CAPTURE_WINDOW)
    set(_mode "--capture-window")
    set(_notes "[1-9][0-9]*")
elseif(ARA_WINDOW)
    set(_mode "--ara-window")
    set(_notes "[1-9][0-9]*")
endif()
execute_process(COMMAND "${TOOL}" --size ${WIDTH}x${HEIGHT} ${_mode} -o "${OUTPUT}" "${INPUT}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("exit ${rc}\nstdout: ${out}\nstderr: ${err}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "^notes=${_notes} size=${WIDTH}x${HEIGHT}")
    message(FATAL_ERROR "expected a clean run, got '${rc}'")
endif()
check_png("${OUTPUT}" ${WIDTH} ${HEIGHT})
if(CAPTURE_WINDOW OR ARA_WINDOW)
    return()
endif()

file(COPY_FILE "${INPUT}" "${dir}/in.wav")
file(CREATE_LINK "${dir}/in.wav" "${dir}/link.wav" SYMBOLIC)
file(SHA256 "${dir}/in.wav" before)
# arguments ("|" separates them) | expected error
set(cases
    "-o|in.wav|in.wav|the output file is the input file"
    "-o|link.wav|in.wav|the output file is the input file"
    "--size|64x9000|-o|out.png|in.wav|bad size"
    "--size|0x100|-o|out.png|in.wav|bad size"
    "--size|100|-o|out.png|in.wav|bad size")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(POP_BACK fields expected)
    execute_process(COMMAND "${TOOL}" ${fields} WORKING_DIRECTORY "${dir}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${case}: exit ${rc}: ${err}")
    if(rc EQUAL 0 OR NOT rc MATCHES "^[0-9]+$" OR NOT err MATCHES "^corvel-screenshot: error: ${expected}")
        message(FATAL_ERROR "${case}: expected a clean failure with '${expected}'")
    endif()
    file(SHA256 "${dir}/in.wav" after)
    if(NOT after STREQUAL before OR IS_SYMLINK "${dir}/in.wav" OR EXISTS "${dir}/out.png")
        message(FATAL_ERROR "${case}: the input changed or a picture was written")
    endif()
endforeach()
