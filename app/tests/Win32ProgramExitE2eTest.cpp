// The program's exit end to end on the Win32 window, in a child process (ProgramExit.h): this binary's
// main returns normally, as the program's does, and only the child runs the program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/MonitorApp.h"
#include "app/tests/ProgramExit.h"
#include "app/tests/Waiting.h"
#include "app/tests/Win32Driving.h"

namespace jdsm::test::program_exit {
namespace {

// Plays the user from a thread of its own (Win32Driving.h).
struct Win32ProgramDriver {
    static std::function<void()> drive(MonitorOptions& options, Clock::time_point& closedAt) {
        auto driver = std::make_shared<std::thread>();
        options.shown = [driver, &closedAt](Win32MainWindow& window) {
            window.setControlText(Control::IdBox, Text(productIds()));
            *driver = std::thread([&window, &closedAt] {
                click(window.handle(Control::ToggleButton));
                std::printf("monitoring\n");
                std::fflush(stdout);
                if (!eventually([&] { return quickProductsLogged(window); })) sayNotLoggedInTime();
                closedAt = Clock::now();
                std::printf("closing\n");
                std::fflush(stdout);
                close(window.handle(Control::MainWindow));
            });
        };
        return [driver] {
            if (driver->joinable()) driver->join();
        };
    }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, ProgramExit, Win32ProgramDriver);

}  // namespace jdsm::test::program_exit

int main(int argc, char** argv) {
    return jdsm::test::program_exit::testMain<jdsm::test::program_exit::Win32ProgramDriver>(argc, argv);
}
