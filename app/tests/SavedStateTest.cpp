// What the program remembers between runs: the file's format and its strict reader, the keeper that
// loads, sets aside and saves it, and the monitor putting it back into the window.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/Monitor.h"
#include "app/SavedState.h"
#include "app/StateKeeper.h"
#include "app/tests/FakeStateFile.h"
#include "app/tests/FakeWindow.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/Waiting.h"

namespace jdsm {
namespace {

using namespace std::chrono_literals;
using test::FakeStateFile;
using test::FakeWindow;
using test::local;

// Every field differs from a default SavedState. The IDs keep CRLF line ends with a trailing one,
// and the negative x stands for a screen left of the primary.
SavedState sample() {
    SavedState state;
    state.ids = "100012345678\r\n100087654321\r\n";
    state.province = local("上海");
    state.areaCode = "2_2815_51975_0";
    state.notify = false;
    state.window = WindowPlacement{-1200, 30, 640, 480};
    state.intervalSeconds = 5;
    return state;
}

// Changes only the first match. If `from` is missing, the text would stay valid and the case would
// fail in a confusing way, so the EXPECT names the pattern that was not found.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// --- the format ------------------------------------------------------------------------------------

TEST(SavedStateFormat, EveryValueComesBackAsItWasWritten) {
    // Quotes, backslashes, a tab, control characters 0x01 and 0x1f, and full-width digits must all
    // be escaped and read back. The cleared window checks that an absent placement round-trips as
    // absent.
    SavedState texts = sample();
    texts.ids = local("\"引号\" \\反斜杠\\ \t制表\x01\x1f 全角１２３\r\n");
    texts.province = local("黑龙江");
    texts.window.reset();
    SavedState extremes;
    extremes.window = WindowPlacement{-1000000, 1000000, 1, 100000};
    extremes.intervalSeconds = 3600;
    // Round trips cover a default state, the sample, awkward texts, and extreme numbers.
    for (const SavedState& state : {SavedState{}, sample(), texts, extremes}) {
        const std::string file = writeSavedState(state);
        EXPECT_EQ(readSavedState(file), state) << file;
    }
    // The file is UTF-8, Chinese as its characters, not as code page 936 bytes.
    EXPECT_NE(writeSavedState(sample()).find("\"province\": \"上海\""), std::string::npos);
}

TEST(SavedStateFormat, EveryCutOffFileIsUnreadable) {
    // end is just past the last '}'. So n runs from the empty string up to a text that lacks only
    // that brace, and every such prefix must be refused.
    const std::string file = writeSavedState(sample());
    const size_t end = file.rfind('}') + 1;
    for (size_t n = 0; n < end; ++n)
        EXPECT_EQ(readSavedState(file.substr(0, n)), std::nullopt) << file.substr(0, n);
}

TEST(SavedStateFormat, AnythingUnexpectedMakesTheFileUnreadable) {
    const std::string good = writeSavedState(sample());
    // Several patterns rely on the writer's exact layout. "\"version\": 1," comes first, the
    // interval is last after two spaces of indent, the object closes on its own line, and the
    // placement is an inline object. If the layout changes, replaced's EXPECT reports it.
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"code page 936 bytes", replaced(good, "上海", "\xC9\xCF\xBA\xA3")},
        {"overlong UTF-8", replaced(good, "上海", "\xC0\xAF")},
        {"an encoded surrogate", replaced(good, "上海", "\xED\xA0\x80")},
        {"a lone surrogate escape", replaced(good, "上海", "\\ud800")},
        {"a low surrogate first", replaced(good, "上海", "\\udc00\\ud800")},
        {"a zero character", replaced(good, "上海", "\\u0000")},
        {"a raw control character", replaced(good, "上海", "\x01")},
        {"an unknown escape", replaced(good, "上海", "\\x41")},
        {"another version", replaced(good, "\"version\": 1", "\"version\": 2")},
        {"the version as text", replaced(good, "\"version\": 1", "\"version\": \"1\"")},
        {"no version", replaced(good, "\"version\": 1,", "")},
        {"a member missing", replaced(good, "\"notify\": false,", "")},
        {"an unknown member", replaced(good, "\"notify\": false,", "\"notify\": false, \"extra\": 1,")},
        {"a member twice", replaced(good, "\"notify\": false,", "\"notify\": false, \"notify\": true,")},
        {"a flag as text", replaced(good, "\"notify\": false", "\"notify\": \"false\"")},
        {"a flag as number", replaced(good, "\"notify\": false", "\"notify\": 0")},
        {"ids as number", replaced(good, "\"ids\": \"", "\"ids\": 1, \"x\": \"")},
        {"no interval", replaced(good, ",\n  \"intervalSeconds\": 5", "")},
        {"a zero interval", replaced(good, "\"intervalSeconds\": 5", "\"intervalSeconds\": 0")},
        {"a fraction", replaced(good, "\"intervalSeconds\": 5", "\"intervalSeconds\": 1.5")},
        {"an exponent", replaced(good, "\"intervalSeconds\": 5", "\"intervalSeconds\": 1e3")},
        {"a leading zero", replaced(good, "\"intervalSeconds\": 5", "\"intervalSeconds\": 05")},
        {"a huge number",
         replaced(good, "\"intervalSeconds\": 5", "\"intervalSeconds\": 99999999999999999999")},
        {"a zero width", replaced(good, "\"width\": 640", "\"width\": 0")},
        {"a place member missing", replaced(good, ", \"height\": 480", "")},
        {"a place member unknown", replaced(good, "\"height\": 480", "\"height\": 480, \"z\": 1")},
        {"the place as a list", replaced(good, "{\"x\": -1200, \"y\": 30, \"width\": 640, \"height\": 480}",
                                         "[-1200, 30, 640, 480]")},
        {"a trailing comma", replaced(good, "5\n}", "5,\n}")},
        {"single quotes", replaced(good, "\"ids\"", "'ids'")},
        {"text after the object", good + "x"},
        {"a second object", good + "{}"},
        {"a list", "[" + good + "]"},
    };
    // The strict reader refuses every listed case outright. None may come back as a partly filled
    // state.
    for (const auto& c : cases)
        EXPECT_EQ(readSavedState(c.file), std::nullopt) << c.what << ":\n" << c.file;
    // What an editor may do to a file without damaging it.
    EXPECT_EQ(readSavedState("\xEF\xBB\xBF" + good), sample());
    EXPECT_EQ(readSavedState(replaced(replaced(good, "\n", "\r\n"), "上海", "\\u4E0A\\u6d77")), sample());
}

TEST(SavedStateFormat, APlacementCountsOnlyWhereItsTopCanBeTakenHoldOf) {
    // left and right sit side by side as two screens' work areas, with right starting at x 1920.
    const WindowPlacement left{0, 0, 1920, 1040};
    const WindowPlacement right{1920, 0, 1280, 1000};
    const struct {
        WindowPlacement place;
        std::vector<WindowPlacement> areas;
        bool reachable;
    } cases[] = {
        {{50, 50, 396, 259}, {left}, true},
        {{2000, 100, 396, 259}, {left, right}, true},
        {{2000, 100, 396, 259}, {left}, false},  // the second screen has gone
        {{5000, 5000, 396, 259}, {left, right}, false},
        {{-332, 50, 396, 259}, {left}, true},   // 64 pixels of it on the screen
        {{-340, 50, 396, 259}, {left}, false},  // 56
        {{50, -10, 396, 259}, {left}, false},   // its top above the work area
        {{50, 1030, 396, 259}, {left}, false},  // its top below the work area
        {{50, 50, 396, 259}, {}, false},
    };
    // From the cases, a 396-wide window at x -332 keeps 396 - 332 = 64 pixels on screen and
    // counts. At -340 it keeps 56 and does not. A top at y 1030 in a 1040-high area does not count
    // either, and with no areas nothing is reachable.
    for (const auto& c : cases)
        EXPECT_EQ(placementReachable(c.place, c.areas), c.reachable) << c.place.x << "," << c.place.y;
}

TEST(SavedStateFormat, AnUnreadableFileIsSetAsideUnderNamesThatCount) {
    // Index 0 gives the bare ".bad" name. Any other index n is put before it as ".n.bad".
    EXPECT_EQ(asideName("state.json", 0), "state.json.bad");
    EXPECT_EQ(asideName("state.json", 1), "state.json.1.bad");
    EXPECT_EQ(asideName("state.json", 12), "state.json.12.bad");
}

// --- the keeper --------------------------------------------------------------------------------------

// The state a test's window would show; changed by the test, read by the keeper's thread.
class Shown {
  public:
    void set(SavedState state) {
        std::lock_guard lock(lock_);
        state_ = std::move(state);
    }
    std::function<SavedState()> reader() {
        return [this] {
            std::lock_guard lock(lock_);
            return state_;
        };
    }

  private:
    std::mutex lock_;
    SavedState state_;
};

// The sample as a window shows it: the wait between passes is the keeper's.
SavedState shownSample() {
    // Tests compare the file against this value, which shows that the keeper writes what the
    // reader returns without changing it.
    SavedState state = sample();
    state.intervalSeconds = SavedState::kDefaultIntervalSeconds;
    return state;
}

// Gives nullopt both when no state file exists and when its bytes do not parse.
std::optional<SavedState> fileState(FakeStateFile& file) {
    const std::optional<std::string> bytes = file.file();
    return bytes ? readSavedState(*bytes) : std::nullopt;
}

auto later() {
    return std::chrono::steady_clock::now() + test::kPatience;
}

TEST(StateKeeper, WithoutAFileThereIsNothingToRestoreAndExitSavesTheWindow) {
    auto file = std::make_shared<FakeStateFile>();
    auto registry = ActivityRegistry::make();
    Shown shown;
    // With an hour's quiet spell, no save happens on its own during the test. The state is set
    // only after start, so the saved file shows that finish reads the window at exit.
    StateKeeper keeper(file, 1h);
    const StateKeeper::Loaded loaded = keeper.load();
    EXPECT_EQ(loaded.state, std::nullopt);
    EXPECT_TRUE(loaded.notice.empty());
    keeper.start(*registry, shown.reader());
    shown.set(shownSample());
    EXPECT_TRUE(keeper.finish(later()));
    EXPECT_EQ(fileState(*file), shownSample());
    // The registry going idle shows the keeper's thread has ended after finish.
    EXPECT_TRUE(registry->waitIdle(later()));
}

TEST(StateKeeper, AnUnreadableFileIsSetAsideUnderAFreeNameAndNeverWrittenOver) {
    const struct {
        std::vector<std::string> asideBefore;
        std::string asideAs;
    } cases[] = {
        {{}, "state.json.bad"},
        {{"state.json.bad"}, "state.json.1.bad"},
        {{"state.json.bad", "state.json.1.bad"}, "state.json.2.bad"},
    };
    for (const auto& c : cases) {
        auto file = std::make_shared<FakeStateFile>();
        for (const std::string& name : c.asideBefore)
            file->put(name, "older " + name);
        // The file is cut off mid-string, so it does not parse.
        file->put("state.json", "{\"version\": 1, \"ids\": \"1");
        auto registry = ActivityRegistry::make();
        Shown shown;
        StateKeeper keeper(file, 1h);
        const StateKeeper::Loaded loaded = keeper.load();
        EXPECT_EQ(loaded.state, std::nullopt);
        EXPECT_EQ(loaded.notice, local("设置文件无法读取，已另存为 " + c.asideAs));
        EXPECT_EQ(file->file(c.asideAs), "{\"version\": 1, \"ids\": \"1");
        for (const std::string& name : c.asideBefore)
            EXPECT_EQ(file->file(name), "older " + name);
        // Saving goes on in a fresh file.
        keeper.start(*registry, shown.reader());
        shown.set(shownSample());
        EXPECT_TRUE(keeper.finish(later()));
        EXPECT_EQ(fileState(*file), shownSample());
        // The files are the earlier aside files, the new aside copy, and a fresh state.json.
        EXPECT_EQ(file->files().size(), c.asideBefore.size() + 2);
        EXPECT_TRUE(registry->waitIdle(later()));
    }
}

TEST(StateKeeper, AFileThatCannotBeReadIsSetAsideToo) {
    auto file = std::make_shared<FakeStateFile>();
    file->put("state.json", writeSavedState(sample()));
    // A read failure is treated like damage. The bytes are still moved aside unchanged, even
    // though they would have parsed.
    file->failReads();
    StateKeeper keeper(file, 1h);
    EXPECT_EQ(keeper.load().notice, local("设置文件无法读取，已另存为 state.json.bad"));
    EXPECT_EQ(file->file("state.json.bad"), writeSavedState(sample()));
}

TEST(StateKeeper, AnUnreadableFileThatCannotBeSetAsideIsNeverWritten) {
    auto file = std::make_shared<FakeStateFile>();
    file->put("state.json", "damaged");
    // When the damaged file cannot be renamed aside, saving is off for the whole run. Even a 1 ms
    // quiet spell after a change writes nothing, so the damaged bytes are kept.
    file->failRenames();
    auto registry = ActivityRegistry::make();
    Shown shown;
    StateKeeper keeper(file, 1ms);
    EXPECT_EQ(keeper.load().notice, local("设置文件无法读取，也无法另存，本次运行不保存设置"));
    keeper.start(*registry, shown.reader());
    shown.set(shownSample());
    keeper.changed();
    EXPECT_TRUE(keeper.finish(later()));
    EXPECT_EQ(file->file(), "damaged");
    EXPECT_TRUE(file->replaced().empty());
}

TEST(StateKeeper, ARunOfChangesIsSavedOnceNotOncePerChange) {
    auto file = std::make_shared<FakeStateFile>();
    auto registry = ActivityRegistry::make();
    Shown shown;
    StateKeeper keeper(file, 1h);  // no quiet spell ends within the test: only exit saves
    keeper.load();
    keeper.start(*registry, shown.reader());
    SavedState typing;
    // Twelve changes in a row, with no quiet spell ending between them, must lead to exactly one
    // replacement, made at finish.
    for (const char digit : std::string("100012345678")) {
        typing.ids += std::string(1, digit);
        shown.set(typing);
        keeper.changed();
    }
    EXPECT_TRUE(keeper.finish(later()));
    ASSERT_EQ(file->replaced().size(), 1u);
    EXPECT_EQ(fileState(*file)->ids, "100012345678");
}

TEST(StateKeeper, ASaveFollowsTheQuietSpellAfterAChange) {
    auto file = std::make_shared<FakeStateFile>();
    auto registry = ActivityRegistry::make();
    Shown shown;
    // A 20 ms quiet spell ends soon after the single change, so a save comes without waiting for
    // finish.
    StateKeeper keeper(file, 20ms);
    keeper.load();
    keeper.start(*registry, shown.reader());
    shown.set(shownSample());
    keeper.changed();
    ASSERT_TRUE(file->awaitReplaced(1));
    EXPECT_EQ(fileState(*file), shownSample());
    // Counted once the replacement has returned.
    EXPECT_TRUE(test::eventually([&] { return keeper.writes() == 1; }));
    // Nothing changed since: exit writes nothing more.
    EXPECT_TRUE(keeper.finish(later()));
    EXPECT_EQ(file->replaced().size(), 1u);
}

TEST(StateKeeper, AChangeMadeDuringASaveIsSavedAfterItAndTheLatestWins) {
    auto file = std::make_shared<FakeStateFile>();
    // Each replacement now stops between its two steps until releaseOne. awaitBegun(n) waits until
    // the nth replacement has started.
    file->holdReplacements();
    auto registry = ActivityRegistry::make();
    Shown shown;
    StateKeeper keeper(file, 1ms);
    keeper.load();
    keeper.start(*registry, shown.reader());
    SavedState first;
    first.ids = "1";
    shown.set(first);
    keeper.changed();
    ASSERT_TRUE(file->awaitBegun(1));
    // The save of "1" is between its two steps.
    SavedState second;
    second.ids = "2";
    shown.set(second);
    keeper.changed();
    file->releaseOne();
    ASSERT_TRUE(file->awaitBegun(2));
    // Exit while the save of "2" is held: it waits for that save, then saves "3".
    SavedState third;
    third.ids = "3";
    shown.set(third);
    // finish runs on its own thread because it blocks until the held saves are released.
    auto finished = std::async(std::launch::async, [&] { return keeper.finish(later()); });
    file->releaseOne();
    ASSERT_TRUE(file->awaitBegun(3));
    file->releaseOne();
    EXPECT_TRUE(finished.get());
    // Three separate saves are made in order, none overlapping. The file ends with the latest
    // state.
    const std::vector<std::string> saves = file->replaced();
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_EQ(readSavedState(saves[0])->ids, "1");
    EXPECT_EQ(readSavedState(saves[1])->ids, "2");
    EXPECT_EQ(fileState(*file)->ids, "3");
    EXPECT_TRUE(registry->waitIdle(later()));
}

// The loaded state equals what the window shows, so neither changed() nor finish writes anything.
TEST(StateKeeper, AStateAsReadIsNotWrittenAgain) {
    auto file = std::make_shared<FakeStateFile>();
    file->put("state.json", writeSavedState(sample()));
    auto registry = ActivityRegistry::make();
    Shown shown;
    StateKeeper keeper(file, 1h);
    EXPECT_EQ(keeper.load().state, sample());
    shown.set(sample());
    keeper.start(*registry, shown.reader());
    keeper.changed();
    EXPECT_TRUE(keeper.finish(later()));
    EXPECT_TRUE(file->replaced().empty());
}

// --- the monitor and its window ---------------------------------------------------------------------

class Remembered : public ::testing::Test {
  protected:
    void SetUp() override {
        // Changes in the window are wired to the monitor before it attaches, so no change is
        // missed.
        window.onSavedValueChanged([this] { monitor.onSavedValueChanged(); });
        monitor.attachWindow(&window);
    }
    void TearDown() override {
        // stop must finish in time. Releasing the globals keeps monitor state from leaking into
        // the next test.
        EXPECT_TRUE(monitor.stop(later()));
        monitor.releaseGlobals();
    }
    void startWith(const std::string& bytes) {
        file->put("state.json", bytes);
        // The file must be in place before onWindowCreated, since that is when the monitor loads
        // it.
        monitor.onWindowCreated();
    }

    // file is declared before monitor, so it is initialised first. The lambda that builds the
    // monitor's seams reads it.
    std::shared_ptr<FakeStateFile> file = std::make_shared<FakeStateFile>();
    FakeWindow window;
    Monitor monitor{[this] {
        MonitorSeams seams = test::offlineSeams();
        seams.stateFile = file;
        return seams;
    }()};
};

// With no file, the window shows its old defaults and the status line is empty.
TEST_F(Remembered, AFirstStartWithoutAFileIsAsItAlwaysWas) {
    monitor.onWindowCreated();
    EXPECT_EQ(window.controlText(Control::IdBox), "");
    EXPECT_EQ(window.controlText(Control::ProvinceBox), local("北京"));
    EXPECT_EQ(monitor.gAreaCode.load(), "");
    EXPECT_TRUE(window.isChecked(Control::NotifyBox));
    EXPECT_EQ(window.controlText(Control::StatusLine), "");
}

TEST_F(Remembered, TheWindowComesBackAsItWasLeft) {
    SavedState state = sample();
    // Only a placement on the fake window's screen is restored as saved.
    state.window = WindowPlacement{300, 200, 640, 480};  // on the fake window's screen
    startWith(writeSavedState(state));
    EXPECT_EQ(window.controlText(Control::IdBox), sample().ids);
    EXPECT_EQ(window.controlText(Control::ProvinceBox), local("上海"));
    EXPECT_EQ(monitor.gAreaCode.load(), "2_2815_51975_0");
    EXPECT_FALSE(window.isChecked(Control::NotifyBox));
    EXPECT_EQ(window.placement(), state.window);
    // The saved interval reaches both the monitor's pass timing and the interval box's text.
    EXPECT_EQ(monitor.passInterval(), std::chrono::seconds(5));
    EXPECT_EQ(window.controlText(Control::IntervalBox), local("5秒"));
    EXPECT_EQ(window.controlText(Control::StatusLine), "");
}

TEST_F(Remembered, AProvinceComesBackByItsNameOrElseByItsAreaCode) {
    SavedState state = sample();
    state.province = local("火星");
    state.areaCode = "19_1601_3633_0";
    // The name is unknown, so the province is found by its area code instead.
    startWith(writeSavedState(state));
    EXPECT_EQ(window.controlText(Control::ProvinceBox), local("广东"));
    EXPECT_EQ(monitor.gAreaCode.load(), "19_1601_3633_0");
}

// The province falls back to the list's first entry with no area code, while the IDs are still
// restored.
TEST_F(Remembered, AProvinceTheListDoesNotKnowIsNoPick) {
    SavedState state = sample();
    state.province = local("火星");
    state.areaCode = "99_1_1_1";
    startWith(writeSavedState(state));
    EXPECT_EQ(window.controlText(Control::ProvinceBox), local("北京"));
    EXPECT_EQ(monitor.gAreaCode.load(), "");
    EXPECT_EQ(window.controlText(Control::IdBox), sample().ids);
}

TEST_F(Remembered, AnUnreadableFileStartsEmptyAndTheStatusLineSaysSo) {
    // The file is cut off mid-object, so it is set aside and the window starts empty.
    startWith("{\"version\": 1, \"ids\": \"100012345678\"");
    EXPECT_EQ(window.controlText(Control::StatusLine), local("设置文件无法读取，已另存为 state.json.bad"));
    EXPECT_EQ(window.controlText(Control::IdBox), "");
    EXPECT_EQ(monitor.gAreaCode.load(), "");
    EXPECT_EQ(file->file("state.json.bad"), "{\"version\": 1, \"ids\": \"100012345678\"");
}

TEST_F(Remembered, WhatTheUserChangesIsSavedAtExit) {
    monitor.onWindowCreated();
    window.type("100012345678\r\n");
    // Index 2 is 天津, which the expected state below records.
    window.pick(2);
    monitor.onProvinceSelected();
    window.setNotifyChecked(false);
    window.setPlacementMirror({300, 200, 500, 400});
    window.pick(Control::IntervalBox, 3);  // 10秒
    monitor.onIntervalSelected();
    EXPECT_TRUE(monitor.stop(later()));
    SavedState expected;
    expected.ids = "100012345678\r\n";
    expected.province = local("天津");
    expected.areaCode = "3_51035_55896_0";
    expected.notify = false;
    expected.window = WindowPlacement{300, 200, 500, 400};
    expected.intervalSeconds = 10;
    EXPECT_EQ(fileState(*file), expected);
}

// Typing alone triggers a save while the program runs, with no province picked yet. Picking the
// province already shown leaves the list's text unchanged, so the pick itself must count as a
// change for the second save to happen.
TEST_F(Remembered, PickingTheProvinceAlreadyShownIsSavedWhileRunning) {
    monitor.onWindowCreated();
    window.type("1");
    ASSERT_TRUE(file->awaitReplaced(1));
    EXPECT_EQ(fileState(*file)->province, "");
    window.pick(0);  // 北京, as shown since the start: the list's text does not change
    monitor.onProvinceSelected();
    ASSERT_TRUE(file->awaitReplaced(2));
    EXPECT_EQ(fileState(*file)->province, local("北京"));
    EXPECT_EQ(fileState(*file)->areaCode, "1_72_2799_0");
}

}  // namespace
}  // namespace jdsm
