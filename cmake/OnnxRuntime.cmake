# ONNX Runtime: headers for compiling, the shared library copied beside the plug-in under a private
# name. The plug-in never links it; the analysis loads it at run time by full path.
#
# A system installation (pkg-config "libonnxruntime" or CMake package "onnxruntime") wins; otherwise the
# official NuGet package is restored by name with the dotnet CLI into the build tree.

set(CORVEL_ORT_VERSION "1.31.1" CACHE STRING "Microsoft.ML.OnnxRuntime package version")
set(CORVEL_ORT_PRIVATE_NAME "libonnxruntime_hvrx.so")

set(_ort_include "")
set(_ort_library "")

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(SYSTEM_ORT QUIET libonnxruntime)
endif()

if(SYSTEM_ORT_FOUND)
    find_path(_ort_include onnxruntime_c_api.h HINTS ${SYSTEM_ORT_INCLUDE_DIRS} PATH_SUFFIXES onnxruntime)
    find_library(_ort_library onnxruntime HINTS ${SYSTEM_ORT_LIBRARY_DIRS})
else()
    find_package(onnxruntime CONFIG QUIET)
    if(onnxruntime_FOUND AND TARGET onnxruntime::onnxruntime)
        get_target_property(_ort_include onnxruntime::onnxruntime INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(_ort_library onnxruntime::onnxruntime LOCATION)
    endif()
endif()

set(_ort_licences "")
if(NOT _ort_include OR NOT _ort_library)
    set(_ort_root "${CMAKE_BINARY_DIR}/_deps/onnxruntime")
    set(_ort_pkg "${_ort_root}/packages/microsoft.ml.onnxruntime/${CORVEL_ORT_VERSION}")
    if(NOT EXISTS "${_ort_pkg}/runtimes/linux-x64/native/libonnxruntime.so")
        find_program(DOTNET_PROGRAM dotnet REQUIRED)
        file(MAKE_DIRECTORY "${_ort_root}")
        configure_file("${CMAKE_CURRENT_LIST_DIR}/OrtFetch.csproj.in" "${_ort_root}/OrtFetch.csproj" @ONLY)
        message(STATUS "Restoring Microsoft.ML.OnnxRuntime ${CORVEL_ORT_VERSION} with dotnet")
        execute_process(
            COMMAND "${DOTNET_PROGRAM}" restore OrtFetch.csproj --packages packages --nologo
            WORKING_DIRECTORY "${_ort_root}"
            RESULT_VARIABLE _ort_result
            OUTPUT_VARIABLE _ort_output
            ERROR_VARIABLE _ort_output)
        if(NOT _ort_result EQUAL 0 OR NOT EXISTS "${_ort_pkg}/runtimes/linux-x64/native/libonnxruntime.so")
            message(FATAL_ERROR "Restoring ONNX Runtime failed:\n${_ort_output}")
        endif()
    endif()
    set(_ort_include "${_ort_pkg}/build/native/include")
    set(_ort_library "${_ort_pkg}/runtimes/linux-x64/native/libonnxruntime.so")
    set(_ort_licences "${_ort_pkg}/LICENSE" "${_ort_pkg}/ThirdPartyNotices.txt")
else()
    # A system installation keeps its licence texts with its documentation, if anywhere.
    get_filename_component(_ort_prefix "${_ort_library}" DIRECTORY)
    foreach(_text LICENSE ThirdPartyNotices.txt)
        find_file(_ort_text_${_text} NAMES ${_text} NO_DEFAULT_PATH NO_CACHE
                  PATHS "${_ort_prefix}/.." "${_ort_prefix}/../share/doc/onnxruntime" "/usr/share/doc/libonnxruntime-dev"
                        "/usr/share/doc/onnxruntime")
        if(_ort_text_${_text})
            list(APPEND _ort_licences "${_ort_text_${_text}}")
        else()
            message(WARNING "ONNX Runtime's ${_text} not found beside the system installation: the bundle will lack it")
        endif()
    endforeach()
endif()
# ONNX Runtime's licence texts, which the bundle carries beside its library.
set(CORVEL_ORT_LICENCE_FILES "${_ort_licences}" CACHE INTERNAL "")

set(CORVEL_ORT_INCLUDE_DIR "${_ort_include}" CACHE INTERNAL "")
set(CORVEL_ORT_LIBRARY "${_ort_library}" CACHE INTERNAL "")
message(STATUS "ONNX Runtime headers: ${CORVEL_ORT_INCLUDE_DIR}")
message(STATUS "ONNX Runtime library: ${CORVEL_ORT_LIBRARY}")

add_library(corvel_onnxruntime_headers INTERFACE)
target_include_directories(corvel_onnxruntime_headers SYSTEM INTERFACE "${CORVEL_ORT_INCLUDE_DIR}")

# The runtime under its private name in the build tree, for tests and tools that run outside the bundle.
set(CORVEL_ORT_BUILD_COPY "${CMAKE_BINARY_DIR}/${CORVEL_ORT_PRIVATE_NAME}" CACHE INTERNAL "")
configure_file("${CORVEL_ORT_LIBRARY}" "${CORVEL_ORT_BUILD_COPY}" COPYONLY)

# Copies the runtime into the bundle's own folder, beside the plug-in's shared object.
function(corvel_bundle_onnxruntime target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${CORVEL_ORT_LIBRARY}"
                "$<TARGET_FILE_DIR:${target}>/${CORVEL_ORT_PRIVATE_NAME}"
        VERBATIM)
endfunction()

# The licence texts the bundle carries in Contents/Resources/licences/ (cmake/BundleLicences.cmake says which),
# written afresh after every link of the plug-in.
set(_licences
    "Corvel-LICENSE=${CMAKE_SOURCE_DIR}/LICENSE"
    "piano-samples-FluidR3_GM=${CMAKE_SOURCE_DIR}/Resources/Samples/README.md"
    "fonts-roboto-unhinted.copyright=/usr/share/doc/fonts-roboto-unhinted/copyright"
    "juce-modules-source.copyright=/usr/share/doc/juce-modules-source/copyright")
foreach(_text IN LISTS CORVEL_ORT_LICENCE_FILES)
    get_filename_component(_base "${_text}" NAME)
    list(APPEND _licences "onnxruntime-${_base}=${_text}")
endforeach()
# Passed to BundleLicences.cmake as one argument, "|" between the texts.
string(REPLACE ";" "|" _licences "${_licences}")
set(CORVEL_BUNDLE_LICENCE_FILES "${_licences}" CACHE INTERNAL "")

function(corvel_bundle_licences target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -DMODE=copy "-DSO=$<TARGET_FILE:${target}>"
                "-DLICENCES=$<TARGET_FILE_DIR:${target}>/../Resources/licences"
                "-DFILES=${CORVEL_BUNDLE_LICENCE_FILES}" -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/BundleLicences.cmake"
        VERBATIM)
endfunction()
