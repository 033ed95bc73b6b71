# jdsm_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...> [ENV <VAR=value>])
# Builds one GoogleTest binary and registers each of its tests with ctest under the label, with the
# environment variable given (so that plain ctest runs them as the scripts do).
function(jdsm_add_test name)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    # Discovery writes the properties out as one flat list, where a list value would fall apart: the
    # test's own variable goes into a property of its own.
    set(extra)
    if(ARG_ENV)
        string(REPLACE "=" "=set:" modification "${ARG_ENV}")
        set(extra ENVIRONMENT_MODIFICATION "${modification}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "JDSM_CORPUS_DIR=${JDSM_CORPUS_DIR}" ${extra})
endfunction()

# Shared test data (public JSON files, the code page 936 mapping table) beside the project.
set(JDSM_CORPUS_DIR "${CMAKE_SOURCE_DIR}/../shared/corpus" CACHE PATH "Test and benchmark corpus")

# The sanitizers' suppressions for test binaries that run TLS, Qt or the loopback servers in process;
# such a binary lists jdsm_test_suppressions among its LIBS, so that any way of running it gets them.
# (Not every binary: ignoring the server library's calls in a binary that inlines part of that library
# splits its lock and unlock pairs.)
if(BUILD_TESTING)
    add_library(jdsm_test_suppressions OBJECT ${CMAKE_SOURCE_DIR}/tools/testing/SanitizerSuppressions.cpp)
endif()
