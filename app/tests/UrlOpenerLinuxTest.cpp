// Handing links to the browser on a Linux desktop: $BROWSER or xdg-open, started without a shell.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/UrlOpener.h"
#include "app/tests/RecordedCalls.h"
#include "tools/testing/EnvironmentVariable.h"

namespace jdsm {
namespace {

// A program that stands in for the browser: it writes its argument count and each argument on a line
// of its own to `out`, then renames the file into place so that a reader never sees half of it.
class FakeBrowser {
  public:
    explicit FakeBrowser(const std::string& name)
        : dir_(std::filesystem::temp_directory_path() /
               ("jdsm-opener-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        program_ = dir_ / name;
        std::ofstream script(program_);
        script << "#!/bin/sh\n"
               << "n=0; for c in '" << dir_.string() << "'/call-*; do [ -e \"$c\" ] && n=$((n+1)); done\n"
               << "f='" << dir_.string() << "/tmp-'$$\n"
               << "echo $# > \"$f\"\n"
               << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$f\"; done\n"
               << "echo $PPID > '" << dir_.string() << "/parent-'$n\n"
               << "/bin/mv \"$f\" '" << dir_.string() << "/call-'$n\n";
        script.close();
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }
    ~FakeBrowser() { std::filesystem::remove_all(dir_); }

    std::string program() const { return program_.string(); }
    std::string dir() const { return dir_.string(); }

    // The arguments of the n-th start (0-based), once it has happened.
    std::optional<std::vector<std::string>> awaitCall(int n) const {
        return test::RecordedCalls(dir_).awaitCall(n);
    }
    // The process that the n-th start ran under, once that start has been seen.
    pid_t parentOf(int n) const {
        std::ifstream in(dir_ / ("parent-" + std::to_string(n)));
        pid_t parent = 0;
        in >> parent;
        return parent;
    }
    int calls() const { return test::RecordedCalls(dir_).calls(); }

  private:
    std::filesystem::path dir_;
    std::filesystem::path program_;
};

TEST(LinuxDesktopUrlOpener, HandsTheAddressOverAsOneArgumentWithoutAShell) {
    FakeBrowser browser("recorder");
    // The first command cannot be started, so the next one of the list is taken.
    test::EnvironmentVariable env("BROWSER", "jdsm-no-such-browser:" + browser.program());
    const auto opener = makeDesktopUrlOpener();

    const std::string urls[] = {
        "https://127.0.0.1:8443/u/100012043978",
        // What a shell would act on must arrive as written.
        "https://x.example/a;touch${IFS}pwned?q=$(id)&r=`id`|cat>out 'b' \"c\" *",
    };
    for (size_t i = 0; i < std::size(urls); ++i) {
        opener->openUrl(urls[i]);
        const auto args = browser.awaitCall(static_cast<int>(i));
        ASSERT_TRUE(args) << "the browser was not started for " << urls[i];
        EXPECT_EQ(*args, std::vector<std::string>{urls[i]});
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "out"));
}

// The browser may run for as long as the user keeps it open: it must not stay a child of the program,
// for which a thread would have to wait (one the program could not join at exit) or a zombie remain.
TEST(LinuxDesktopUrlOpener, TheBrowserIsNoChildOfTheProgram) {
    FakeBrowser browser("recorder");
    test::EnvironmentVariable env("BROWSER", browser.program());
    makeDesktopUrlOpener()->openUrl("https://item.example/4.html");
    ASSERT_TRUE(browser.awaitCall(0));
    const pid_t parent = browser.parentOf(0);
    EXPECT_GT(parent, 0);
    EXPECT_NE(parent, ::getpid());
}

TEST(LinuxDesktopUrlOpener, PlacesTheAddressWhereTheCommandSays) {
    FakeBrowser browser("recorder");
    test::EnvironmentVariable env("BROWSER", browser.program() + " --new-tab %s --private");
    makeDesktopUrlOpener()->openUrl("https://item.example/1.html");
    const auto args = browser.awaitCall(0);
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, (std::vector<std::string>{"--new-tab", "https://item.example/1.html", "--private"}));
}

TEST(LinuxDesktopUrlOpener, WithoutBrowserVariableUsesTheDesktopOpener) {
    FakeBrowser browser("xdg-open");
    test::EnvironmentVariable noBrowser("BROWSER", std::nullopt);
    test::EnvironmentVariable path("PATH", browser.dir());
    makeDesktopUrlOpener()->openUrl("http://item.example/2.html");
    const auto args = browser.awaitCall(0);
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, std::vector<std::string>{"http://item.example/2.html"});
}

TEST(LinuxDesktopUrlOpener, NeverStartsAnythingForALinkThatIsNotAWebAddress) {
    FakeBrowser browser("recorder");
    test::EnvironmentVariable env("BROWSER", browser.program());
    const auto opener = makeDesktopUrlOpener();
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-a", "--version", ""}) {
        opener->openUrl(url);
    }
    // A web address after them is the first and only start: the refused ones started nothing (they
    // are turned down before anything is spawned, so none can arrive later).
    opener->openUrl("https://item.example/3.html");
    const auto args = browser.awaitCall(0);
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, std::vector<std::string>{"https://item.example/3.html"});
    EXPECT_EQ(browser.calls(), 1);
}

}  // namespace
}  // namespace jdsm
