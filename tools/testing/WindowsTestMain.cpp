// The main of every test program of the Windows build. It runs the tests as GoogleTest's own main does,
// then ends the process at once with their result, flushing the output first. Some tests leave a thread
// running on purpose (a check that exit gave up on), beside which the C runtime's teardown must not
// run; the program does the same in that case. The program's normal way out, through its teardown,
// is tested by app_program_exit_tests, which has a main of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(result);
}
