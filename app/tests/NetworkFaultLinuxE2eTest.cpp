// The network faults that need Linux in the test process: TLS that fails, from listeners this process
// opens with POSIX sockets, and the whole program on the real (Qt) window with faulty and healthy
// products side by side, its threads read from /proc. The fixture of the TLS cases is named
// NetworkFaultsOnLinux for that reason; the others are in NetworkFaultE2eTest.cpp.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/MonitorApp.h"
#include "app/tests/NetworkFaults.h"
#include "app/tests/QtApplication.h"

namespace jdsm::faults {
namespace {

using namespace std::chrono_literals;
using test::kNow;

// The TLS cases point one endpoint at a PlainServer, a listener of this process.
class NetworkFaultsOnLinux : public NetworkFaults {};

// A listener on 127.0.0.1 that does not speak TLS: it answers in plain HTTP, or closes at once.
class PlainServer {
  public:
    enum class Mode { PlainHttp, CloseAtOnce };

    explicit PlainServer(Mode mode) : mode_(mode) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PlainServer() {
        // Shutting the listening socket down wakes the accept.
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    Text base() const { return Text("https://127.0.0.1:" + std::to_string(port_)); }
    int accepted() const { return accepted_.load(); }

  private:
    void serve() {
        for (;;) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            ++accepted_;
            if (mode_ == Mode::PlainHttp) {
                char hello[4096];
                (void)::recv(client, hello, sizeof hello, 0);
                static constexpr std::string_view kReply =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n"
                    "Connection: close\r\n\r\n{\"errCode\":0}";
                (void)::send(client, kReply.data(), kReply.size(), MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    Mode mode_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

TEST_F(NetworkFaultsOnLinux, TlsThatFailsCountsAsAFailedExchange) {
    PlainServer plain(PlainServer::Mode::PlainHttp);
    PlainServer closing(PlainServer::Mode::CloseAtOnce);
    struct Case {
        const char* name;
        Endpoint endpoint;
        const PlainServer* server;
        Requests requests;  // those that reached the shop
        Outcome outcome;
    };
    const Case cases[] = {
        {"page from a plain HTTP server", Endpoint::Page, &plain, {}, Outcome::Silent},
        {"page from a server that hangs up", Endpoint::Page, &closing, {}, Outcome::Silent},
        {"chat from a server that hangs up",
         Endpoint::Chat,
         &closing,
         {"page", "stock()", "affiliate"},
         Outcome::Announced},
        {"stock from a plain HTTP server", Endpoint::Stock, &plain, {"page", "chat"}, Outcome::OutOfStock},
        {"affiliate from a plain HTTP server",
         Endpoint::Affiliate,
         &plain,
         {"page", "chat", kStockV},
         Outcome::FellBack},
        {"affiliate from a server that hangs up",
         Endpoint::Affiliate,
         &closing,
         {"page", "chat", kStockV},
         Outcome::FellBack},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string product = id(n++);
        Endpoints hosts{base_, base_, base_, base_};
        const Text bad = c.server->base();
        switch (c.endpoint) {
            case Endpoint::Page:
                hosts.product = bad;
                break;
            case Endpoint::Chat:
                hosts.chat = bad;
                break;
            case Endpoint::Stock:
                hosts.stock = bad;
                break;
            case Endpoint::Affiliate:
                hosts.affiliate = bad;
                break;
        }
        // A monitor of its own for the case's hosts, with an engine of its own (its exit stops that).
        Monitor caseMonitor(MonitorSeams{makePlatformRequestEngine(), opener_, hosts, [] { return kNow; }});
        test::CheckBench::prepare(caseMonitor, window_, kArea);
        const int acceptedBefore = c.server->accepted();
        int32_t status = -1;
        EXPECT_TRUE(webRequest(monitor_.requests(), bad + "/", {.status = &status}).empty());
        EXPECT_EQ(status, 0);

        const Text logBefore = log();
        const size_t openedBefore = opener_->opened().size();
        EXPECT_EQ(checkOnly(caseMonitor, product), c.requests);
        EXPECT_EQ(c.server->accepted(), acceptedBefore + 2);  // our request and the check's
        // The fallback link is built on the product page's host, which is the shop here.
        expectOutcome(c.outcome, product, logBefore, openedBefore);
        caseMonitor.attachWindow(nullptr);
    }
}

// --- the whole program on the real window ----------------------------------------------------------

std::string threadName(const std::filesystem::path& task) {
    std::ifstream comm(task / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The names of the process's threads, one per line.
std::string threadNames() {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        names += threadName(entry.path()) + "\n";
    return names;
}

// The process's threads, except Qt's own: its thread pools, which it starts for its painting when it
// sees fit and retires after half a minute without work, and the thread of its desktop bus connection,
// which it starts with the first notification and keeps for the rest of the process.
size_t threadCount() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string name = threadName(entry.path());
        n += name != "Thread (pooled)" && name != "QDBusConnection";
    }
    return n;
}

// A thread that has told the monitor it is done still takes a moment to leave the process.
bool threadsDropTo(size_t count) {
    return test::eventually([&] { return threadCount() <= count; }) && threadCount() == count;
}

int occurrences(const QString& text, const QString& part) {
    return static_cast<int>(text.count(part));
}

TEST(FaultsOnTheWindow, FaultyProductsNeitherStallTheWindowNorStopTheOthers) {
    test::application();
    // The shop's clock: the page of 4001 is slower than the time-out until the test moves it on.
    std::atomic<int64_t> shopMs{0};
    test::ShopFixture shop(R"({"products":[
        {"id":"4001","title":"测试商品 慢页 大包装","stock":"无货",
         "faults":[{"endpoint":"page","kind":"delay","ms":45000,"until_s":5}]},
        {"id":"4002","title":"测试商品 断流 大包装","stock":"现货",
         "faults":[{"endpoint":"stock","kind":"reset"}]},
        {"id":"4003","title":"测试商品 拒绝 大包装","stock":"现货",
         "faults":[{"endpoint":"affiliate","kind":"http_error"}]},
        {"id":"4004","title":"测试商品 乱码 大包装","stock":"现货",
         "faults":[{"endpoint":"chat","kind":"garbage"}]},
        {"id":"4101","title":"健康商品 一号 大包装","stock":"无货"},
        {"id":"4102","title":"健康商品 二号 大包装","stock":"现货"}]})",
                           [&shopMs](mockshop::Options& o) {
                               o.clock = [&shopMs] { return std::chrono::milliseconds(shopMs.load()); };
                           });
    const std::string& host = shop.host();
    auto opener = std::make_shared<RecordingOpener>();
    Monitor monitor(shop.seams(opener, [] { return LocalTime{2020, 2, 9, 14, 5, 0, 0}; }));

    test::WorkerCalls finished;
    MonitorOptions run;
    monitor.worker = [&monitor, &finished](int32_t line) {
        checkProduct(monitor, line);
        finished.record(line);
    };
    // Exit waits for a check that is still inside its time-out.
    run.exitGrace = 30s;
    size_t threadsBefore = 0;
    int64_t longestGapMs = 0;
    QString logText;
    bool drove = false;
    run.shown = [&](QtMainWindow& window) {
        QTimer::singleShot(0, window.widget(), [&] {
            monitor.announcements.stopTimerAndWait();
            monitor.announcements.onResetTimer();
            threadsBefore = threadCount();

            // The window thread's heartbeat: a blocked thread would miss its ticks for seconds.
            auto last = std::chrono::steady_clock::now();
            QTimer heartbeat;
            QObject::connect(&heartbeat, &QTimer::timeout, [&] {
                const auto now = std::chrono::steady_clock::now();
                longestGapMs = std::max<int64_t>(
                    longestGapMs, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
                last = now;
            });
            heartbeat.start(10);

            QWidget* root = window.widget();
            // A failed step returns here, and the window still closes.
            [&] {
                auto* ids = root->findChild<QPlainTextEdit*>(QStringLiteral("编辑框ID"));
                auto* log = root->findChild<QPlainTextEdit*>(QStringLiteral("编辑框日志"));
                auto* button = root->findChild<QPushButton*>(QStringLiteral("按钮1"));
                ASSERT_TRUE(ids && log && button);
                ids->setPlainText(QStringLiteral("4001\n4002\n4101\n4003\n4004\n4102"));
                QTest::mouseClick(button, Qt::LeftButton);

                // Once a second pass runs, the slow page of the first is long under way: later pages
                // of 4001 come at once.
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        int pages = 0;
                        for (const auto& r : shop.shop().requests())
                            pages += r.target == "/4101.html?dist=jd";
                        return pages >= 2;
                    },
                    30000));
                shopMs = 10000;
                // The slow check ends by its time-out, while the others go on pass after pass.
                ASSERT_TRUE(QTest::qWaitFor([&] { return finished.perLine()[1] >= 1; }, 40000));
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return occurrences(log->toPlainText(), QStringLiteral("4101:无货")) >= 3; },
                    30000));

                QTest::mouseClick(button, Qt::LeftButton);
                EXPECT_EQ(button->text(), QStringLiteral("开始监控"));
                logText = log->toPlainText();
                drove = true;
            }();
            heartbeat.stop();
            root->close();
        });
    };

    MonitorRun result = runMonitor(monitor, run);
    EXPECT_TRUE(drove);
    EXPECT_TRUE(result.allStopped);
    // Loops and workers are gone: the process has the threads it had before monitoring started.
    EXPECT_TRUE(threadsDropTo(threadsBefore)) << threadsBefore << " before, now:\n" << threadNames();
    std::printf("longest gap between the window's 10 ms heartbeats: %lld ms\n",
                static_cast<long long>(longestGapMs));
    EXPECT_LT(longestGapMs, 1000);

    // The healthy products got their lines; the faulty ones theirs: a reset stock reply is out of
    // stock, a refused affiliate link falls back to the page, a chat check answered with garbage still
    // leads to the stock (with no vendor) and the announcement.
    const QString time = QStringLiteral("2020年2月9日14时5分");
    // A line has one check in flight at a time and the memory is not cleared during the test, so each
    // product in stock is announced exactly once.
    EXPECT_EQ(occurrences(logText, time + QStringLiteral("4102:有货")), 1) << logText.toStdString();
    EXPECT_GE(occurrences(logText, time + QStringLiteral("4002:无货")), 1);
    EXPECT_EQ(occurrences(logText, time + QStringLiteral("4003:有货")), 1);
    EXPECT_EQ(occurrences(logText, time + QStringLiteral("4004:有货")), 1);
    EXPECT_EQ(occurrences(logText, QStringLiteral("4002:有货")), 0);
    std::vector<std::string> opened = opener->opened();
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://" + host + "/4003.html", "https://" + host + "/u/4004",
                                        "https://" + host + "/u/4102"}));

    monitor.releaseGlobals();
}

}  // namespace
}  // namespace jdsm::faults
