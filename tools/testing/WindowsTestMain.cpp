// The main of every test program of the Windows build. It runs the tests as GoogleTest's own main does,
// then ends the process at once with their result, flushing the output first. A normal return would
// run the C runtime's teardown (static destructors, the threads library's) while a detached monitor
// thread may still be on its way out after telling its registry it is done; under Wine that race has
// crashed a test program after all its tests had passed. The tests assert nothing about teardown.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(result);
}
