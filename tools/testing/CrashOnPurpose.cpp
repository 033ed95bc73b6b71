// Crashes with a page fault in its own code: the Windows test run checks with it that a crashed test
// program ends at once with a failing status (see cmake/tests/wine-crash-test).

#include <cstdio>

int main() {
    std::puts("crashing on purpose");
    std::fflush(stdout);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
