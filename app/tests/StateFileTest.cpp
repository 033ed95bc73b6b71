// The platform's state file on the real file system, in a folder of the build tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/SavedState.h"
#include "app/StateFile.h"
#include "tools/testing/TempDir.h"

namespace jdsm {
namespace {

namespace fs = std::filesystem;

// makeStateFileIn takes its folder as a UTF-8 std::string, so the path's char8_t text is copied
// byte for byte into chars.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Reads the file's raw bytes, in binary mode so line ends arrive unchanged; a file that cannot be
// opened yields an empty string.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StateFileOnDisk : public ::testing::Test {
  protected:
    test::TempDir scratch{"jdsm-state-file"};
    fs::path folder = scratch.path() / "jd-stock-monitor";  // made by the first replacement
};

// Reading before any write reports absent rather than failing. The first replace also creates the
// folder. The second, with non-ASCII text, CRLF and 100 000 bytes, must come back byte for byte.
TEST_F(StateFileOnDisk, AReplacementIsReadBackWholeAndMakesItsFolder) {
    const auto file = makeStateFileIn(utf8(folder));
    EXPECT_EQ(file->read().kind, StateFile::Contents::Kind::absent);
    const std::string first = writeSavedState(SavedState{});
    ASSERT_TRUE(file->replace(first));
    const std::string second = "{\"中文\": 1}\r\n" + std::string(100000, 'x');
    ASSERT_TRUE(file->replace(second));
    const StateFile::Contents read = file->read();
    EXPECT_EQ(read.kind, StateFile::Contents::Kind::read);
    EXPECT_EQ(read.bytes, second);
    EXPECT_EQ(contents(folder / "state.json"), second);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(StateFileOnDisk, AReplacementCutShortBetweenItsStepsLeavesTheOldFileWhole) {
    const std::string old = writeSavedState(SavedState{});
    ASSERT_TRUE(makeStateFileIn(utf8(folder))->replace(old));
    bool reached = false;
    // The second argument is a step run partway through a replacement, and returning false stops
    // it there. The file read afterwards must still hold the old text, which still parses to the
    // default state.
    const auto failing = makeStateFileIn(utf8(folder), [&] {
        reached = true;
        return false;
    });
    EXPECT_FALSE(failing->replace("{\"version\": 1, \"ids\": \"new\""));
    EXPECT_TRUE(reached);
    const StateFile::Contents read = makeStateFileIn(utf8(folder))->read();
    EXPECT_EQ(read.bytes, old);
    EXPECT_EQ(readSavedState(read.bytes), SavedState{});
    // The next save goes through, whatever the one cut short left.
    ASSERT_TRUE(makeStateFileIn(utf8(folder))->replace("next"));
    EXPECT_EQ(makeStateFileIn(utf8(folder))->read().bytes, "next");
}

// moveAside fails rather than overwrite an existing target, and leaves both files as they were.
// Once it succeeds under a free name, state.json is gone and reads as absent.
TEST_F(StateFileOnDisk, SettingAsideNeverRenamesOverAnotherFile) {
    const auto file = makeStateFileIn(utf8(folder));
    ASSERT_TRUE(file->replace("damaged"));
    std::ofstream(folder / "state.json.bad", std::ios::binary) << "older";
    EXPECT_FALSE(file->moveAside("state.json.bad"));
    EXPECT_EQ(contents(folder / "state.json.bad"), "older");
    EXPECT_EQ(contents(folder / "state.json"), "damaged");
    EXPECT_TRUE(file->moveAside("state.json.1.bad"));
    EXPECT_EQ(contents(folder / "state.json.1.bad"), "damaged");
    EXPECT_EQ(file->read().kind, StateFile::Contents::Kind::absent);
}

}  // namespace
}  // namespace jdsm
