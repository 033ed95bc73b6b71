// The program's exit end to end on the Win32 window, in a child process (ProgramExit.h): this binary's
// main returns normally, as the program's does, and only the child runs the program. A driver thread
// plays the user (Win32Driving.h).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "app/MonitorApp.h"
#include "app/tests/ProgramExit.h"
#include "app/tests/Waiting.h"
#include "app/tests/Win32Driving.h"

namespace jdsm {
namespace {

namespace pe = test::program_exit;

// Starts monitoring the way a user does once the window shows, and closes it once the quick products
// have been logged; the stuck ones then still wait on the shop. The returned routine joins the driver.
auto driveWin32Window(MonitorOptions& options, std::chrono::steady_clock::time_point& closedAt) {
    auto driver = std::make_shared<std::thread>();
    options.shown = [driver, &closedAt](Win32MainWindow& window) {
        window.setControlText(Control::IdBox, Text(pe::productIds()));
        *driver = std::thread([&window, &closedAt] {
            test::click(window.handle(Control::ToggleButton));
            std::printf("monitoring\n");
            std::fflush(stdout);
            if (!test::eventually(
                    [&] { return pe::lineCount(window.controlText(Control::LogBox)) >= pe::kQuick; }))
                std::printf("the quick products were not logged in time\n");
            closedAt = std::chrono::steady_clock::now();
            std::printf("closing\n");
            std::fflush(stdout);
            test::close(window.handle(Control::MainWindow));
        });
    };
    return [driver] {
        if (driver->joinable()) driver->join();
    };
}

pe::ChildRun runChild() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring command =
        L"\"\"" + std::wstring(self) + L"\" " + test::wide(pe::kChildFlag) + L" 2>&1\"";
    pe::ChildRun run;
    FILE* child = _wpopen(command.c_str(), L"rb");
    if (!child) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
        run.output.append(buffer, n);
    run.status = _pclose(child);
    return run;
}

TEST(Win32ProgramExit, ClosingWithChecksWaitingOnTheShopEndsThroughTheNormalPath) {
    test::ShopFixture shop(pe::kScenario);
    pe::ChildEnvironment environment(shop);
    pe::expectAnOrderlyEnd(runChild(), shop.shop());
}

}  // namespace
}  // namespace jdsm

int main(int argc, char** argv) {
    if (argc > 1 && argv[1] == jdsm::test::program_exit::kChildFlag) {
        return jdsm::test::program_exit::runProgramAsChild<jdsm::MonitorOptions>(argc, argv,
                                                                                 jdsm::driveWin32Window);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
