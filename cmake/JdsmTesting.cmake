# jdsm_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...> [ENV <VAR=value>]
#               [FIXTURE <ctest fixture the tests require>] [RESOURCE_LOCK <resource they take turns on>]
#               [OWN_MAIN])
# Builds one GoogleTest binary and registers each of its tests with ctest under the label, with the
# environment variable given (so that plain ctest runs them as the scripts do). OWN_MAIN: the sources
# bring their own main, which returns as a program's does.
function(jdsm_add_test name)
    cmake_parse_arguments(ARG "OWN_MAIN" "LABEL;TIMEOUT;FIXTURE;RESOURCE_LOCK" "SOURCES;LIBS;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_OWN_MAIN)
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
    elseif(WIN32)
        # Ends at once after the tests (see WindowsTestMain.cpp).
        target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/testing/WindowsTestMain.cpp)
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
    else()
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    jdsm_check_dll_imports(${name})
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
    if(ARG_FIXTURE)
        list(APPEND extra FIXTURES_REQUIRED ${ARG_FIXTURE})
    endif()
    if(ARG_RESOURCE_LOCK)
        list(APPEND extra RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "JDSM_TESTDATA_DIR=${JDSM_TESTDATA_DIR}" ${extra})
endfunction()

# The test and benchmark data (public JSON files, the code page 936 mapping table), kept in the
# checkout; testdata/SOURCES.md says where each file came from.
set(JDSM_TESTDATA_DIR "${CMAKE_SOURCE_DIR}/testdata")

# The sanitizers' suppressions for test binaries that run TLS, Qt or the loopback servers in process;
# such a binary lists jdsm_test_suppressions among its LIBS, so that any way of running it gets them.
# (Not every binary: ignoring the server library's calls in a binary that inlines part of that library
# splits its lock and unlock pairs.)
if(BUILD_TESTING)
    add_library(jdsm_test_suppressions OBJECT ${CMAKE_SOURCE_DIR}/tools/testing/SanitizerSuppressions.cpp)
endif()

# Windows: every .exe must import only Windows' own DLLs, so that it runs on a bare Windows without a
# C++ runtime beside it. Test binaries register themselves; a program calls jdsm_check_dll_imports(<target>).
set(JDSM_WINDOWS_DLLS KERNEL32 msvcrt USER32 GDI32 COMCTL32 COMDLG32 SHELL32 SHLWAPI WINHTTP CRYPT32
    ADVAPI32 WS2_32 ole32 OLEAUT32 UxTheme bcrypt secur32 IMM32 VERSION
    CACHE STRING "DLLs a Windows .exe may import (case does not matter)")
function(jdsm_check_dll_imports target)
    if(WIN32)
        set_property(GLOBAL APPEND PROPERTY JDSM_WINDOWS_EXECUTABLES ${target})
    endif()
endfunction()

# Called once at the end of the top-level CMakeLists.txt, when every executable has registered.
function(jdsm_add_dll_import_test)
    get_property(targets GLOBAL PROPERTY JDSM_WINDOWS_EXECUTABLES)
    set(files "")
    foreach(t ${targets})
        list(APPEND files "$<TARGET_FILE:${t}>")
    endforeach()
    string(REPLACE ";" "|" files "${files}")
    string(REPLACE ";" "|" allowed "${JDSM_WINDOWS_DLLS}")
    add_test(NAME WindowsDllImports
        COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} "-DFILES=${files}" "-DALLOWED=${allowed}"
                -P ${PROJECT_SOURCE_DIR}/cmake/CheckDllImports.cmake)
    set_tests_properties(WindowsDllImports PROPERTIES LABELS windows)
endfunction()
