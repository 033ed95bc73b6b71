#pragma once
// What every main window promises the monitor, checked the same way on each: the fake window, the Qt
// window and the Win32 window. Each test program instantiates the suite with its window's driver:
//
//     INSTANTIATE_TYPED_TEST_SUITE_P(Qt, WindowContract, QtWindowDriver);
//
// A driver is a class with
//     void open(int32_t logLineCap, WindowEvents events = {});
//                                               makes the window with these events and shows it (on the
//                                               test's thread), raising `created`
//     WindowOps& window();
//     void drive(const std::function<void()>& user);
//                                               runs `user` while the window handles its events, then
//                                               closes the window and detaches it
//     bool settle();                            from `user`: every change other threads queued before
//                                               has been carried out
//     Text shown(Control control);              from `user`: what the control shows, code page 936,
//                                               CR LF line breaks
//     void typeAtEnd(Control control, std::string_view keys);
//                                               from `user`: the user types ASCII keys at the end of
//                                               an edit box, "\n" being the Enter key
//     void clickNotifyBox();                    from `user`: the user ticks or unticks the box
//     void pick(Control list, int32_t index);   from `user`: the user picks an item of a list
//     bool isWindowThread(std::thread::id id);  whether a thread carries out the window's changes
//     std::vector<TextList> tableCells();       from `user`: the cells the table of products shows, row
//                                               by row as on the screen, code page 936
//     bool waitUntil(std::function<bool()> holds);
//                                               from `user`: lets the window work until `holds`, false
//                                               when patience runs out

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/Monitor.h"
#include "app/ProductBoard.h"
#include "app/WindowCore.h"
#include "app/tests/TestMonitor.h"
#include "app/tests/TextHelpers.h"
#include "app/tests/Waiting.h"

namespace jdsm::test {

template <typename Driver>
class WindowContract : public ::testing::Test {
  protected:
    Driver driver;
};

TYPED_TEST_SUITE_P(WindowContract);

TYPED_TEST_P(WindowContract, LogLinesFromManyWorkersArriveWholeAndInOrder) {
    auto& d = this->driver;
    d.open(WindowCore::kDefaultLogLineCap);
    constexpr int kWorkers = 4, kLines = 300;
    d.drive([&] {
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&d, w] {
                for (int i = 0; i < kLines; ++i) {
                    d.window().appendToEdit(
                        Control::LogBox, "w" + numberToText(w) + local(":无货") + numberToText(i) + "\r\n");
                }
            });
        }
        for (auto& t : workers)
            t.join();
        ASSERT_TRUE(d.settle());

        const Text log = d.shown(Control::LogBox);
        TextList lines = split(log, "\r\n");
        ASSERT_EQ(lines.size(), static_cast<size_t>(kWorkers * kLines));
        EXPECT_TRUE(log.view().ends_with("\r\n"));
        std::vector<int> next(kWorkers, 0);
        for (const Text& line : lines) {
            const int w = line[1] - '0';
            ASSERT_TRUE(w >= 0 && w < kWorkers) << line;
            EXPECT_EQ(line,
                      "w" + numberToText(w) + local(":无货") + numberToText(next[static_cast<size_t>(w)]++));
        }
        // Readers get the same text.
        EXPECT_EQ(d.window().controlText(Control::LogBox), log);
    });
}

TYPED_TEST_P(WindowContract, TheLogKeepsOnlyItsNewestLines) {
    auto& d = this->driver;
    d.open(50);
    d.drive([&] {
        std::thread([&] {
            for (int i = 0; i < 120; i += 3) {
                d.window().appendToEdit(Control::LogBox, "line " + numberToText(i) + "\r\nline " +
                                                             numberToText(i + 1) + "\r\nline " +
                                                             numberToText(i + 2) + "\r\n");
            }
        }).join();
        ASSERT_TRUE(d.settle());
        Text expected;
        for (int i = 70; i < 120; ++i)
            expected += "line " + numberToText(i) + "\r\n";
        EXPECT_EQ(d.window().controlText(Control::LogBox), expected);
        EXPECT_EQ(d.shown(Control::LogBox), expected);
        EXPECT_EQ(d.window().controlLines(Control::LogBox)->front(), "line 70");

        // A line break split between two appends: the reader copy keeps matching the box across the trims.
        std::thread([&] {
            d.window().appendToEdit(Control::LogBox, "half\r");
            d.window().appendToEdit(Control::LogBox, "\nwhole\r\n");
        }).join();
        ASSERT_TRUE(d.settle());
        EXPECT_TRUE(d.shown(Control::LogBox)
                        .view()
                        .ends_with("line 119\r\nhalf\r\n"
                                   "\r\nwhole\r\n") ||
                    d.shown(Control::LogBox).view().ends_with("line 119\r\nhalf\r\nwhole\r\n"))
            << d.shown(Control::LogBox);
        EXPECT_EQ(d.window().controlText(Control::LogBox), d.shown(Control::LogBox));

        // One append longer than the cap keeps its own newest lines.
        Text many;
        for (int i = 0; i < 200; ++i)
            many += "many " + numberToText(i) + "\r\n";
        std::thread([&] { d.window().appendToEdit(Control::LogBox, many); }).join();
        ASSERT_TRUE(d.settle());
        const Text after = d.shown(Control::LogBox);
        EXPECT_EQ(split(after, "\r\n").size(), 50u);
        EXPECT_TRUE(after.view().starts_with("many 150\r\n")) << after;
        EXPECT_EQ(d.window().controlText(Control::LogBox), after);
    });
}

TYPED_TEST_P(WindowContract, LinesOfTheIdBoxFollowItsText) {
    auto& d = this->driver;
    d.open(WindowCore::kDefaultLogLineCap);
    d.drive([&] {
        std::thread([&] { d.window().setControlText(Control::IdBox, "A\r\n\r\nB\r\n"); }).join();
        ASSERT_TRUE(d.settle());
        EXPECT_EQ(*d.window().controlLines(Control::IdBox), (TextList{"A", "", "B"}));
        d.typeAtEnd(Control::IdBox, "C");
        EXPECT_EQ(*d.window().controlLines(Control::IdBox), (TextList{"A", "", "B", "C"}));
        d.typeAtEnd(Control::IdBox, "\nD");
        EXPECT_EQ(d.window().controlText(Control::IdBox), "A\r\n\r\nB\r\nC\r\nD");
    });
}

TYPED_TEST_P(WindowContract, TextsFromOtherThreadsCrossInCodePage936) {
    auto& d = this->driver;
    d.open(WindowCore::kDefaultLogLineCap);
    const Text ids = local("北京\r\n上海");
    const Text line = local("2020年2月9日14时5分7秒100012043978:有货\r\n");
    d.drive([&] {
        std::thread([&] {
            d.window().setControlText(Control::IdBox, ids);
            d.window().appendToEdit(Control::LogBox, line);
            d.window().setControlText(Control::StatusLine, local("失败 0  风控 0"));
        }).join();
        ASSERT_TRUE(d.settle());
        EXPECT_EQ(d.shown(Control::IdBox), ids);
        EXPECT_EQ(d.window().controlText(Control::IdBox), ids);
        EXPECT_EQ(d.shown(Control::LogBox), line);
        EXPECT_EQ(d.window().controlText(Control::StatusLine), local("失败 0  风控 0"));
    });
}

TYPED_TEST_P(WindowContract, ListItemsAndTheSelectionFromOtherThreads) {
    auto& d = this->driver;
    d.open(WindowCore::kDefaultLogLineCap);
    d.drive([&] {
        std::thread([&] {
            for (const char* name : {"北京", "上海", "天津"})
                d.window().addListItem(Control::ProvinceBox, local(name));
            d.window().setCurrentSelection(Control::ProvinceBox, 1);
        }).join();
        ASSERT_TRUE(d.settle());
        EXPECT_EQ(d.shown(Control::ProvinceBox), local("上海"));
        EXPECT_EQ(d.window().controlText(Control::ProvinceBox), local("上海"));
    });
}

TYPED_TEST_P(WindowContract, TheNotificationBoxStartsTickedAndFollowsTheUser) {
    auto& d = this->driver;
    d.open(WindowCore::kDefaultLogLineCap);
    d.drive([&] {
        EXPECT_TRUE(d.window().isChecked(Control::NotifyBox));
        EXPECT_FALSE(d.window().isChecked(Control::LogBox));
        d.clickNotifyBox();
        EXPECT_FALSE(d.window().isChecked(Control::NotifyBox));
        d.clickNotifyBox();
        EXPECT_TRUE(d.window().isChecked(Control::NotifyBox));
    });
}

TYPED_TEST_P(WindowContract, TheNotificationBoxIsSetFromAnyThreadAndStillFollowsTheUser) {
    auto& d = this->driver;
    d.open(WindowCore::kDefaultLogLineCap);
    d.drive([&] {
        std::thread([&] {
            d.window().setChecked(Control::NotifyBox, false);
            d.window().setChecked(Control::LogBox, true);  // no check box: nothing happens
        }).join();
        ASSERT_TRUE(d.settle());
        EXPECT_FALSE(d.window().isChecked(Control::NotifyBox));
        EXPECT_FALSE(d.window().isChecked(Control::LogBox));
        d.clickNotifyBox();
        EXPECT_TRUE(d.window().isChecked(Control::NotifyBox));
    });
}

// The values remembered between runs: each change the user makes raises the event, and the window goes
// where it is put, unless no screen would show it.
TYPED_TEST_P(WindowContract, RememberedValuesRaiseTheirEventAndThePlacementFollows) {
    auto& d = this->driver;
    d.open(WindowCore::kDefaultLogLineCap);
    std::atomic<int> changes{0};
    dynamic_cast<WindowCore&>(d.window()).onSavedValueChanged([&] { changes.fetch_add(1); });
    const WindowPlacement place{100, 80, 420, 300};
    d.drive([&] {
        int before = changes.load();
        d.typeAtEnd(Control::IdBox, "7");
        EXPECT_GT(changes.load(), before);
        before = changes.load();
        d.clickNotifyBox();
        EXPECT_GT(changes.load(), before);

        before = changes.load();
        std::thread([&] { d.window().setPlacement(place); }).join();
        ASSERT_TRUE(d.settle());
        EXPECT_EQ(d.window().placement(), place);
        EXPECT_GT(changes.load(), before);

        std::thread([&] { d.window().setPlacement({50000, 50000, 420, 300}); }).join();
        ASSERT_TRUE(d.settle());
        EXPECT_EQ(d.window().placement(), place);
    });
}

TYPED_TEST_P(WindowContract, AfterDetachOperationsChangeNothingAndReadsGiveTheLastTexts) {
    auto& d = this->driver;
    d.open(WindowCore::kDefaultLogLineCap);
    d.drive([&] { d.typeAtEnd(Control::IdBox, "7\n8"); });
    std::thread([&] {
        d.window().setControlText(Control::IdBox, "gone");
        d.window().appendToEdit(Control::LogBox, "late\r\n");
        d.window().addListItem(Control::ProvinceBox, "x");
        d.window().setCurrentSelection(Control::ProvinceBox, 0);
    }).join();
    EXPECT_EQ(d.window().controlText(Control::IdBox), "7\r\n8");
    EXPECT_EQ(*d.window().controlLines(Control::IdBox), (TextList{"7", "8"}));
    EXPECT_EQ(d.window().controlText(Control::LogBox), "");
    EXPECT_EQ(d.window().controlText(Control::ProvinceBox), "");
}

// A link goes to the desktop's shell from the window thread, and ahead of the log line asked for after
// it: the worker that asks does not wait for either.
TYPED_TEST_P(WindowContract, PostedTasksRunOnTheWindowThreadBetweenTheChangesAroundThem) {
    auto& d = this->driver;
    d.open(WindowCore::kDefaultLogLineCap);
    std::thread::id ranOn;
    Text logWhenRun;
    bool ran = false;
    d.drive([&] {
        std::thread([&] {
            d.window().appendToEdit(Control::LogBox, "before\r\n");
            d.window().post([&] {
                ranOn = std::this_thread::get_id();
                logWhenRun = d.shown(Control::LogBox);
                ran = true;
            });
            d.window().appendToEdit(Control::LogBox, "after\r\n");
        }).join();
        ASSERT_TRUE(d.settle());
        EXPECT_EQ(d.shown(Control::LogBox), "before\r\nafter\r\n");
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(d.isWindowThread(ranOn));
    EXPECT_EQ(logWhenRun, "before\r\n");

    // Once the window is gone, a late task is dropped.
    bool late = false;
    std::thread([&] { d.window().post([&] { late = true; }); }).join();
    EXPECT_FALSE(late);
}

// 间隔 offers its intervals, shows the monitor's, and hands the user's pick to it; the program's own
// choice of an item (a restored setting) raises no event.
TYPED_TEST_P(WindowContract, TheIntervalListShowsAndSetsThePassInterval) {
    auto& d = this->driver;
    Monitor monitor(offlineSeams());
    int32_t picks = 0;
    WindowEvents events;
    events.created = [&] {
        monitor.attachWindow(&d.window());
        monitor.onWindowCreated();
    };
    events.intervalSelected = [&] {
        ++picks;
        monitor.onIntervalSelected();
    };
    d.open(WindowCore::kDefaultLogLineCap, events);
    d.drive([&] {
        ASSERT_TRUE(d.settle());
        EXPECT_EQ(d.shown(Control::IntervalBox), local("1秒"));
        EXPECT_EQ(d.window().controlText(Control::IntervalBox), local("1秒"));
        EXPECT_EQ(monitor.passInterval(), std::chrono::seconds(1));

        const struct {
            int32_t item;
            const char* text;
            std::chrono::seconds interval;
        } picked[] = {{3, "10秒", std::chrono::seconds(10)}, {5, "1分钟", std::chrono::seconds(60)},
                      {1, "2秒", std::chrono::seconds(2)},   {4, "30秒", std::chrono::seconds(30)},
                      {2, "5秒", std::chrono::seconds(5)},   {0, "1秒", std::chrono::seconds(1)}};
        for (const auto& p : picked) {
            SCOPED_TRACE(p.text);
            d.pick(Control::IntervalBox, p.item);
            EXPECT_EQ(monitor.passInterval(), p.interval);
            EXPECT_EQ(d.window().controlText(Control::IntervalBox), local(p.text));
        }
        EXPECT_GE(picks, 6);

        // Set by the program: the list follows, and no pick is raised. An interval the list does not
        // offer changes nothing.
        const int32_t picksBefore = picks;
        std::thread([&] {
            monitor.setPassInterval(std::chrono::seconds(30));
            monitor.setPassInterval(std::chrono::seconds(3));
        }).join();
        ASSERT_TRUE(d.settle());
        EXPECT_EQ(monitor.passInterval(), std::chrono::seconds(30));
        EXPECT_EQ(d.shown(Control::IntervalBox), local("30秒"));
        EXPECT_EQ(d.window().controlText(Control::IntervalBox), local("30秒"));
        EXPECT_EQ(picks, picksBefore);
        // The province list is a list of its own.
        EXPECT_EQ(d.window().controlText(Control::ProvinceBox), local("北京"));
    });
    EXPECT_TRUE(monitor.stop(std::chrono::steady_clock::now() + kPatience));
    monitor.attachWindow(nullptr);
    monitor.releaseGlobals();
}

// Checks end on many threads and update the board; the table ends up showing the last of each line's
// updates, however many came and however they were batched.
TYPED_TEST_P(WindowContract, BoardUpdatesReachTheRowsOfTheTable) {
    auto& d = this->driver;
    d.open(WindowCore::kDefaultLogLineCap);
    const auto board = std::make_shared<ProductBoard>();
    const auto tell = [&](bool first) {
        if (first) d.window().productsChanged([board] { return board->snapshot(); });
    };
    const auto at = [](int second) { return LocalTime{2020, 2, 9, 14, 5, second, 0}; };
    struct Last {
        ProductState state;
        const char* name;
        const char* price;
    };
    const Last last[] = {{ProductState::OutOfStock, "测试商品 一号", "12.90"},
                         {ProductState::InStock, "测试商品 二号", "99.00"},
                         {ProductState::Delisted, "旧款商品 三号", "-1"}};
    d.drive([&] {
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w) {
            workers.emplace_back([&, w] {
                const Text id = "100" + numberToText(w + 1);
                for (int i = 0; i < 300; ++i) {
                    tell(board->update(w + 1,
                                       {.state = i % 2 ? ProductState::Failed : ProductState::RiskControl,
                                        .productId = id,
                                        .price = numberToText(i)},
                                       at(1)));
                }
                const Last& l = last[w];
                tell(board->update(w + 1, {l.state, id, local(l.name), l.price}, at(7 + w)));
            });
        }
        for (auto& t : workers)
            t.join();
        const std::vector<TextList> expected = {
            {"1001", local("测试商品 一号"), local("无货"), "12.90", "14:05:07", "14:05:07"},
            {"1002", local("测试商品 二号"), local("有货"), "99.00", "14:05:08", "14:05:08"},
            {"1003", local("旧款商品 三号"), local("下架"), "-1", "14:05:09", "14:05:09"},
        };
        EXPECT_TRUE(d.waitUntil([&] { return d.tableCells() == expected; }));
        EXPECT_EQ(d.tableCells(), expected);

        // The list got shorter: the rows past it go.
        tell(board->follow({"1001"}));
        EXPECT_TRUE(d.waitUntil([&] { return d.tableCells().size() == 1; }));
        EXPECT_EQ(d.tableCells(), (std::vector<TextList>{expected[0]}));
    });
}

REGISTER_TYPED_TEST_SUITE_P(WindowContract, LogLinesFromManyWorkersArriveWholeAndInOrder,
                            TheLogKeepsOnlyItsNewestLines, LinesOfTheIdBoxFollowItsText,
                            TextsFromOtherThreadsCrossInCodePage936, ListItemsAndTheSelectionFromOtherThreads,
                            TheNotificationBoxStartsTickedAndFollowsTheUser,
                            TheNotificationBoxIsSetFromAnyThreadAndStillFollowsTheUser,
                            RememberedValuesRaiseTheirEventAndThePlacementFollows,
                            AfterDetachOperationsChangeNothingAndReadsGiveTheLastTexts,
                            PostedTasksRunOnTheWindowThreadBetweenTheChangesAroundThem,
                            TheIntervalListShowsAndSetsThePassInterval, BoardUpdatesReachTheRowsOfTheTable);

}  // namespace jdsm::test
