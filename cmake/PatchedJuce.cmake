# JUCE from a copy of the system's (Debian's) modules in the build tree, with the fixes in
# cmake/juce-patches applied. Everything built from this tree (plug-in, tests, tools, benchmarks, fuzzers)
# compiles against the copy. Configuring stops if a patch no longer applies.

set(CORVEL_JUCE_VERSION 7.0.5)
set(_corvel_juce_patch_dir "${CMAKE_CURRENT_LIST_DIR}/juce-patches")
set(_corvel_juce_root "${CMAKE_BINARY_DIR}/juce-patched")

find_path(CORVEL_SYSTEM_JUCE_CONFIG_DIR JUCEConfig.cmake
          PATH_SUFFIXES "lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-${CORVEL_JUCE_VERSION}"
                        "lib/cmake/JUCE-${CORVEL_JUCE_VERSION}"
          DOC "The system JUCE's CMake package folder"
          REQUIRED)
find_program(CORVEL_PATCH_PROGRAM patch REQUIRED)

file(READ "${CORVEL_SYSTEM_JUCE_CONFIG_DIR}/JUCEConfig.cmake" _corvel_juce_config)
if(NOT _corvel_juce_config MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message(FATAL_ERROR "Cannot find the modules folder in ${CORVEL_SYSTEM_JUCE_CONFIG_DIR}/JUCEConfig.cmake")
endif()
set(_corvel_juce_system_modules "${CMAKE_MATCH_1}")

file(GLOB _corvel_juce_patches LIST_DIRECTORIES false CONFIGURE_DEPENDS "${_corvel_juce_patch_dir}/*.patch")
list(SORT _corvel_juce_patches)
set(_corvel_juce_version_files "${CORVEL_SYSTEM_JUCE_CONFIG_DIR}/JUCEConfigVersion.cmake"
                                "${_corvel_juce_system_modules}/juce_core/juce_core.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_corvel_juce_patches} ${_corvel_juce_version_files})

# The copy is made again whenever the patches, the system JUCE or its location change.
set(_corvel_juce_stamp "${_corvel_juce_system_modules} ${CORVEL_SYSTEM_JUCE_CONFIG_DIR}")
foreach(_file IN LISTS _corvel_juce_patches _corvel_juce_version_files)
    file(SHA256 "${_file}" _hash)
    string(APPEND _corvel_juce_stamp " ${_hash}")
endforeach()

set(_corvel_juce_stamp_file "${_corvel_juce_root}/stamp.txt")
set(_corvel_juce_old_stamp "")
if(EXISTS "${_corvel_juce_stamp_file}")
    file(READ "${_corvel_juce_stamp_file}" _corvel_juce_old_stamp)
endif()

if(NOT _corvel_juce_old_stamp STREQUAL _corvel_juce_stamp)
    message(STATUS "JUCE: copying ${_corvel_juce_system_modules} and applying cmake/juce-patches")
    set(_work "${_corvel_juce_root}.new")
    file(REMOVE_RECURSE "${_work}")
    file(COPY "${_corvel_juce_system_modules}/" DESTINATION "${_work}/modules")
    file(COPY "${CORVEL_SYSTEM_JUCE_CONFIG_DIR}/" DESTINATION "${_work}/cmake")

    foreach(_patch IN LISTS _corvel_juce_patches)
        execute_process(COMMAND "${CORVEL_PATCH_PROGRAM}" -p1 --forward --batch --no-backup-if-mismatch
                                -d "${_work}/modules" -i "${_patch}"
                        RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
        if(NOT _result EQUAL 0)
            message(FATAL_ERROR "JUCE patch ${_patch} does not apply to ${_corvel_juce_system_modules} "
                                "(JUCE changed?): check whether it is still needed and update or remove it.\n"
                                "${_output}")
        endif()
        message(STATUS "JUCE: applied ${_patch}")
    endforeach()

    # The package's config names the modules folder; point it at the patched copy.
    file(READ "${_work}/cmake/JUCEConfig.cmake" _config)
    string(REPLACE "${_corvel_juce_system_modules}" "${_corvel_juce_root}/modules" _config "${_config}")
    file(WRITE "${_work}/cmake/JUCEConfig.cmake" "${_config}")

    file(WRITE "${_work}/stamp.txt" "${_corvel_juce_stamp}")
    file(REMOVE_RECURSE "${_corvel_juce_root}")
    file(RENAME "${_work}" "${_corvel_juce_root}")
endif()

# JUCE_DIR is cached: a tree first configured against the system JUCE must switch to the copy too.
set(JUCE_DIR "${_corvel_juce_root}/cmake" CACHE PATH "The patched JUCE package (made by cmake/PatchedJuce.cmake)" FORCE)
find_package(JUCE ${CORVEL_JUCE_VERSION} EXACT CONFIG REQUIRED)
if(NOT JUCE_MODULES_DIR STREQUAL "${_corvel_juce_root}/modules")
    message(FATAL_ERROR "JUCE modules come from ${JUCE_MODULES_DIR}, not from the patched copy")
endif()
