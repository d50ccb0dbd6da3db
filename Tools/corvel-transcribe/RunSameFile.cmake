# Output names that reach the input file (or each other) are refused and leave the input untouched.
# TOOL, INPUT (an audio file, copied into DIR afresh for each case), DIR (a scratch folder).
file(SHA256 "${INPUT}" before)

# name | arguments (run in DIR; "|" separates them) | expected error
set(cases
    "same name|-o|in.wav|in.wav|the output file is the input file"
    "other spelling|-o|./sub/../in.wav|in.wav|the output file is the input file"
    "absolute and relative|-o|${DIR}/in.wav|in.wav|the output file is the input file"
    "symlink to the input|-o|link.wav|in.wav|the output file is the input file"
    "hard link to the input|-o|hard.wav|in.wav|the output file is the input file"
    "spectrogram over the input|--spectrogram|in.wav|-o|out.mid|in.wav|the spectrogram file is the input file"
    "spectrogram through a symlink|--spectrogram|link.wav|-o|out.mid|in.wav|the spectrogram file is the input file"
    "spectrogram over the output|--spectrogram|out.mid|-o|out.mid|in.wav|the spectrogram file is the output file")

set(failures "")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(POP_FRONT fields name)
    list(POP_BACK fields expected)
    # A fresh folder for each case: the input, a symlink and a hard link to it.
    file(REMOVE_RECURSE "${DIR}")
    file(MAKE_DIRECTORY "${DIR}/sub")
    file(COPY_FILE "${INPUT}" "${DIR}/in.wav")
    file(CREATE_LINK "${DIR}/in.wav" "${DIR}/link.wav" SYMBOLIC)
    file(CREATE_LINK "${DIR}/in.wav" "${DIR}/hard.wav")
    execute_process(COMMAND "${TOOL}" ${fields} WORKING_DIRECTORY "${DIR}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${name}: exit ${rc}: ${err}")
    file(SHA256 "${DIR}/in.wav" after)
    if(rc EQUAL 0 OR NOT rc MATCHES "^[0-9]+$")
        list(APPEND failures "${name}: expected a clean failure, got '${rc}'")
    elseif(NOT err MATCHES "^corvel-transcribe: error: ${expected}: /")
        list(APPEND failures "${name}: expected '${expected}'")
    endif()
    if(NOT after STREQUAL before OR IS_SYMLINK "${DIR}/in.wav")
        list(APPEND failures "${name}: the input file changed")
    endif()
    if(EXISTS "${DIR}/out.mid")
        list(APPEND failures "${name}: a refused run wrote out.mid")
    endif()
endforeach()

if(failures)
    string(REPLACE ";" "\n" failures "${failures}")
    message(FATAL_ERROR "${failures}")
endif()
