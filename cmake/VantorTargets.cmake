# Small helpers so every folder declares its library, tests and fuzz targets the same way.

# vantor_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(vantor_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${VANTOR_INCLUDE_ROOT})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# vantor_test(<name> SOURCES ... LIBS ... [LABEL unit|db|net|gui] [ENVIRONMENT k=v ...])
# One GoogleTest binary; every test case becomes a CTest test carrying the label.
function(vantor_test name)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vantor_test_main GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE VANTOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "${ARG_ENVIRONMENT}" TIMEOUT 300)
endfunction()

# vantor_gui_test(<name> SOURCES ... LIBS ...): a test binary that drives a real window under Xvfb (label gui).
# Its tests move the one X pointer, so they hold the resource lock "x-display"; GTK keeps caches for the life of
# the process, so leak checking is off. Screenshots go to VANTOR_ARTEFACT_DIR.
function(vantor_gui_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vantor_test_main GTest::gtest)
    target_compile_definitions(${name} PRIVATE VANTOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VANTOR_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS gui RESOURCE_LOCK x-display TIMEOUT 300 ENVIRONMENT ASAN_OPTIONS=detect_leaks=0)
endfunction()

# vantor_fuzzer(<name> SOURCES ... LIBS ...): a libFuzzer binary, built only with VANTOR_FUZZ.
function(vantor_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${VANTOR_INCLUDE_ROOT})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    set_property(GLOBAL APPEND PROPERTY VANTOR_FUZZERS ${name})
endfunction()

# vantor_test_folder(<prefix> LIBS ... [LABEL ...]): one test binary per *_test.cpp file of the calling folder,
# named <prefix>_<file stem>, so a half-written test of one area never blocks building another.
function(vantor_test_folder prefix)
    cmake_parse_arguments(ARG "" "LABEL" "LIBS;ENVIRONMENT" ${ARGN})
    file(GLOB test_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(file ${test_files})
        get_filename_component(stem ${file} NAME_WE)
        string(REGEX REPLACE "_test$" "" stem ${stem})
        vantor_test(${prefix}_${stem} SOURCES ${file} LIBS ${ARG_LIBS} LABEL ${ARG_LABEL}
            ENVIRONMENT ${ARG_ENVIRONMENT})
    endforeach()
endfunction()
