# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so std::thread and friends
# work), tests run under Wine:  cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(JDSM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${JDSM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${JDSM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${JDSM_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${JDSM_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump of the cross toolchain")

set(CMAKE_FIND_ROOT_PATH /usr/${JDSM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# mingw-w64 declares the POSIX reentrant time functions (localtime_r, gmtime_r) over the CRT's
# localtime_s only when asked; the code uses them on both platforms.
set(CMAKE_C_FLAGS_INIT "-D_POSIX_THREAD_SAFE_FUNCTIONS")
set(CMAKE_CXX_FLAGS_INIT "-D_POSIX_THREAD_SAFE_FUNCTIONS")

# One self-contained .exe: the C++ runtime, libgcc and winpthreads are linked in, so a program imports
# only Windows' own DLLs (the WindowsDllImports test checks it).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest (and gtest_discover_tests) run the .exe files through Wine, in the build's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${CMAKE_BINARY_DIR}/wine-prefix")
