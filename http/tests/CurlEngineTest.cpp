// The curl engine's asynchronous side against an HTTPS server on 127.0.0.1: many exchanges at once on
// one thread, completions off the caller's stack, stop and resume, connection reuse and the observer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/CurlEngine.h"
#include "http/HttpSettings.h"
#include "http/ReplyBudget.h"
#include "http/WebRequest.h"
#include "http/tests/TestServer.h"

namespace jdsm {
namespace {

using ::testing::ElementsAre;
using testing::TestServer;

constexpr auto kBound = std::chrono::seconds(20);  // only a broken engine ever waits this long

// Counts events and lets a thread wait until a number of them happened.
struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    int inFlight = 0;
    int peak = 0;

    void add() {
        const std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    bool await(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kBound, [&] { return count >= n; });
    }
};

// Holds replies back until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, kBound * 2, [this] { return open; });
    }
    void set(bool isOpen) {
        const std::lock_guard lock(mutex);
        open = isOpen;
        changed.notify_all();
    }
};

constexpr int kTogether = 200;
Counter* gTogether = nullptr;  // requests to "/together"

// Each test that meets "/together" starts it afresh.
void resetTogether() {
    const std::lock_guard lock(gTogether->mutex);
    gTogether->count = gTogether->inFlight = gTogether->peak = 0;
}
Counter* gHeldArrivals = nullptr;
Gate* gHeld = nullptr;

void routes(httplib::Server& server) {
    server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_param_value("tag"), "text/plain");
    });
    server.Get("/cookie", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Set-Cookie", "sid=9; Path=/");
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    // Answers only once kTogether requests are waiting here at the same time: an engine that runs
    // fewer at once never gets past this.
    server.Get("/together", [](const httplib::Request& req, httplib::Response& res) {
        Counter& c = *gTogether;
        {
            std::unique_lock lock(c.mutex);
            ++c.count;
            c.peak = std::max(c.peak, ++c.inFlight);
            c.changed.notify_all();
            c.changed.wait_for(lock, kBound, [&] { return c.count >= kTogether; });
            --c.inFlight;
        }
        res.set_content(req.get_param_value("tag"), "text/plain");
    });
    server.Get("/held", [](const httplib::Request&, httplib::Response& res) {
        gHeldArrivals->add();
        gHeld->wait();
        res.set_content("late", "text/plain");
    });
    server.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "application/octet-stream");
    });
    // Chunked, no length, until the client goes.
    server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            static const std::string block(size_t{64} << 10, 'x');
            return sink.write(block.data(), block.size());
        });
    });
}

// A port that was just free: nothing listens there.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// What the completions of a batch of exchanges saw.
struct Completions {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::string>> bodies;  // index, body
    std::vector<bool> oks;
    int count = 0;
    bool onCallerThread = false;

    void record(std::thread::id caller) {
        onCallerThread = onCallerThread || std::this_thread::get_id() == caller;
        ++count;
        changed.notify_all();
    }
    bool await(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kBound, [&] { return count >= n; });
    }
};

class CurlEngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gTogether = new Counter();
        gHeldArrivals = new Counter();
        gHeld = new Gate();
        server = new TestServer(routes, kTogether + 16);
        setExtraCaFile(server->certificates().caFile);
    }
    static void TearDownTestSuite() {
        gHeld->set(true);
        delete server;
        delete gTogether;
        delete gHeldArrivals;
        delete gHeld;
    }
    void SetUp() override { ASSERT_NE(engine, nullptr); }

    static TestServer* server;
    std::shared_ptr<RequestEngine> engine = makePlatformRequestEngine();
};
TestServer* CurlEngineTest::server = nullptr;

TEST_F(CurlEngineTest, ManyExchangesAreInFlightAtOnceAndEachGetsItsOwnReply) {
    resetTogether();
    std::vector<int32_t> statuses(kTogether, -1);
    Completions done;
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < kTogether; ++i) {
        webRequestAsync(*engine, server->url("/together?tag=t" + std::to_string(i)),
                        {.status = &statuses[static_cast<size_t>(i)]}, [&, i](Bytes body) {
                            const std::lock_guard lock(done.mutex);
                            done.bodies.emplace_back(i, std::string(body.begin(), body.end()));
                            done.record(caller);
                        });
    }
    ASSERT_TRUE(done.await(kTogether));
    {
        const std::lock_guard lock(gTogether->mutex);
        EXPECT_EQ(gTogether->peak, kTogether);
    }
    const std::lock_guard lock(done.mutex);
    EXPECT_FALSE(done.onCallerThread);
    for (const auto& [i, body] : done.bodies)
        EXPECT_EQ(body, "t" + std::to_string(i));
    for (int32_t status : statuses)
        EXPECT_EQ(status, 200);
}

// The engine spreads its connections over several multi handles; a burst like the one before must
// find the connections the last one left, wherever they are kept, rather than open new ones.
TEST_F(CurlEngineTest, ABurstReusesTheConnectionsOfTheBurstBefore) {
    const auto burst = [&](const std::string& path) {
        Completions done;
        for (int i = 0; i < kTogether; ++i) {
            webRequestAsync(*engine, server->url(path + "?tag=b" + std::to_string(i)), {},
                            [&, i](Bytes body) {
                                const std::lock_guard lock(done.mutex);
                                done.bodies.emplace_back(i, std::string(body.begin(), body.end()));
                                done.record({});
                            });
        }
        EXPECT_TRUE(done.await(kTogether));
    };
    resetTogether();
    const ConnectionCounts before = engine->counts();
    burst("/together");  // all at once on the server: one connection each
    const ConnectionCounts afterFirst = engine->counts();
    EXPECT_EQ(afterFirst.newConnections - before.newConnections, kTogether);
    burst("/echo");
    EXPECT_EQ(engine->counts().exchanges - afterFirst.exchanges, kTogether);
    EXPECT_EQ(engine->counts().newConnections - afterFirst.newConnections, 0);
}

// Set on the test's thread while it is inside sendAsync: a `done` that sees it set ran inline. (The
// engine's thread may well finish a quick failure before sendAsync returns; that is no inline call.)
thread_local bool tInsideSendAsync = false;

TEST_F(CurlEngineTest, DoneIsNeverCalledFromInsideSendAsync) {
    enum class Setup { answered, refused, neverOpened, stopped };
    const std::pair<Setup, bool> cases[] = {{Setup::answered, true},
                                            {Setup::refused, false},
                                            {Setup::neverOpened, false},
                                            {Setup::stopped, false}};
    for (const auto& [setup, expectOk] : cases) {
        const auto request = engine->makeRequest();
        ASSERT_NE(request, nullptr);
        if (setup == Setup::refused) {
            request->open("GET", "https://127.0.0.1:" + std::to_string(closedPort()) + "/");
        } else if (setup != Setup::neverOpened) {
            request->open("GET", server->url("/echo?tag=x"));
        }
        if (setup == Setup::stopped) engine->stop();
        std::atomic<bool> calledInside{false};
        Completions done;
        const auto caller = std::this_thread::get_id();
        std::atomic<bool> okSeen{false};
        tInsideSendAsync = true;
        request->sendAsync({}, [&](bool ok) {
            calledInside = tInsideSendAsync;
            okSeen = ok;
            const std::lock_guard lock(done.mutex);
            done.record(caller);
        });
        tInsideSendAsync = false;
        ASSERT_TRUE(done.await(1));
        const auto name = static_cast<int>(setup);
        EXPECT_FALSE(calledInside.load()) << name;
        EXPECT_FALSE(done.onCallerThread) << name;
        EXPECT_EQ(okSeen.load(), expectOk) << name;
        EXPECT_EQ(request->status(), expectOk ? 200 : 0) << name;
        engine->resume();
    }
}

TEST_F(CurlEngineTest, StopFailsRunningAndWaitingExchangesAtOnceAndRefusesNewOnesUntilResumed) {
    // Two connections at most: two exchanges reach the server, the others wait for a slot.
    const auto small = makeCurlEngine({.maxConnections = 2});
    ASSERT_NE(small, nullptr);
    gHeld->set(false);
    const int arrivedBefore = gHeldArrivals->count;
    constexpr int kExchanges = 6;
    std::vector<int32_t> statuses(kExchanges, -1);
    Completions done;
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < kExchanges; ++i) {
        webRequestAsync(*small, server->url("/held"), {.status = &statuses[static_cast<size_t>(i)]},
                        [&](Bytes body) {
                            const std::lock_guard lock(done.mutex);
                            done.bodies.emplace_back(0, std::string(body.begin(), body.end()));
                            done.record(caller);
                        });
    }
    ASSERT_TRUE(gHeldArrivals->await(arrivedBefore + 2));
    small->stop();
    // The replies are held until the gate opens below, so only the stop can end these.
    ASSERT_TRUE(done.await(kExchanges));
    {
        const std::lock_guard lock(done.mutex);
        for (const auto& [i, body] : done.bodies)
            EXPECT_EQ(body, "");
    }
    for (int32_t status : statuses)
        EXPECT_EQ(status, 0);
    EXPECT_EQ(gHeldArrivals->count, arrivedBefore + 2);  // the waiting ones never reached the server

    int32_t status = -1;
    EXPECT_TRUE(webRequest(*small, server->url("/echo?tag=a"), {.status = &status}).empty());
    EXPECT_EQ(status, 0);
    gHeld->set(true);
    small->resume();
    EXPECT_EQ(webRequest(*small, server->url("/echo?tag=b"), {.status = &status}), textToBytes("b"));
    EXPECT_EQ(status, 200);
}

TEST_F(CurlEngineTest, ObjectsDestroyedWhileTheirExchangesRunEndThemAtOnceAndNeverCallBack) {
    // Two connections at most: two exchanges reach the server and are held there, the others wait.
    const auto small = makeCurlEngine({.maxConnections = 2});
    ASSERT_NE(small, nullptr);
    gHeld->set(false);
    int arrivedBefore = 0;
    {
        const std::lock_guard lock(gHeldArrivals->mutex);
        arrivedBefore = gHeldArrivals->count;
    }
    Counter endedRunning;  // the observer hears of the exchanges that had started
    small->setExchangeObserver([&](const ExchangeRecord& record) {
        if (!record.ok) endedRunning.add();
    });
    constexpr int kExchanges = 4;
    std::atomic<int> calls{0};
    std::vector<std::unique_ptr<RequestObject>> requests;
    for (int i = 0; i < kExchanges; ++i) {
        requests.push_back(small->makeRequest());
        ASSERT_NE(requests.back(), nullptr);
        ASSERT_TRUE(requests.back()->open("GET", server->url("/held")));
        requests.back()->sendAsync({}, [&](bool) { ++calls; });
    }
    ASSERT_TRUE(gHeldArrivals->await(arrivedBefore + 2));
    // The waiting two go first: a place freed by a running one's end would otherwise start a waiting
    // exchange whose object is still there, and it would rightly reach the server.
    while (!requests.empty())
        requests.pop_back();

    // The replies are still held: only the objects' going can end the two under way.
    EXPECT_TRUE(endedRunning.await(2));
    // Their places are free and the waiting two are gone, so a new exchange runs at once.
    int32_t status = -1;
    EXPECT_EQ(webRequest(*small, server->url("/echo?tag=after"), {.status = &status}), textToBytes("after"));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(calls.load(), 0);
    {
        const std::lock_guard lock(gHeldArrivals->mutex);
        EXPECT_EQ(gHeldArrivals->count, arrivedBefore + 2);
    }
    gHeld->set(true);
}

TEST_F(CurlEngineTest, SequentialAsyncExchangesReuseOneConnection) {
    const ConnectionCounts before = engine->counts();
    for (int i = 0; i < 5; ++i) {
        Completions done;
        webRequestAsync(*engine, server->url("/echo?tag=r"), {}, [&](Bytes body) {
            const std::lock_guard lock(done.mutex);
            done.bodies.emplace_back(i, std::string(body.begin(), body.end()));
            done.record({});
        });
        ASSERT_TRUE(done.await(1));
        const std::lock_guard lock(done.mutex);
        EXPECT_EQ(done.bodies.front().second, "r");
    }
    const ConnectionCounts after = engine->counts();
    EXPECT_EQ(after.exchanges - before.exchanges, 5);
    EXPECT_EQ(after.newConnections - before.newConnections, 1);

    // Closing the idle connection makes the next exchange open a new one.
    engine->closeIdleConnections();
    EXPECT_EQ(webRequest(*engine, server->url("/echo?tag=n")), textToBytes("n"));
    EXPECT_EQ(engine->counts().newConnections - after.newConnections, 1);
}

TEST_F(CurlEngineTest, KeptAliveConnectionGoesOnCloseStopAndNewTrustOnly) {
    const std::string caFile = server->certificates().caFile;
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"nothing", [] {}},
        {"close idle", [&] { engine->closeIdleConnections(); }},
        {"stop and resume",
         [&] {
             engine->stop();
             engine->resume();
         }},
        // The same file parsed anew is a new store: connections verified under the old one go.
        {"new trust", [&] { setExtraCaFile(caFile); }},
    };
    for (const auto& [name, action] : cases) {
        SCOPED_TRACE(name);
        ASSERT_EQ(webRequest(*engine, server->url("/echo?tag=w")), textToBytes("w"));
        const ConnectionCounts before = engine->counts();
        action();
        ASSERT_EQ(webRequest(*engine, server->url("/echo?tag=v")), textToBytes("v"));
        EXPECT_EQ(engine->counts().newConnections - before.newConnections,
                  std::string(name) == "nothing" ? 0 : 1);
    }
}

TEST_F(CurlEngineTest, ClosingIdleConnectionsUnderWayLetsTheRunningExchangeEndAndNewOnesShareAgain) {
    gHeld->set(false);
    const int arrivedBefore = gHeldArrivals->count;
    Completions held;
    int32_t heldStatus = -1;
    webRequestAsync(*engine, server->url("/held"), {.status = &heldStatus}, [&](Bytes body) {
        const std::lock_guard lock(held.mutex);
        held.bodies.emplace_back(0, std::string(body.begin(), body.end()));
        held.record({});
    });
    ASSERT_TRUE(gHeldArrivals->await(arrivedBefore + 1));
    ASSERT_EQ(webRequest(*engine, server->url("/echo?tag=a")), textToBytes("a"));  // kept alive, then closed

    engine->closeIdleConnections();
    const ConnectionCounts before = engine->counts();
    ASSERT_EQ(webRequest(*engine, server->url("/echo?tag=b")), textToBytes("b"));
    ASSERT_EQ(webRequest(*engine, server->url("/echo?tag=c")), textToBytes("c"));
    // One new connection, then shared again: the closing does not go on forcing new ones.
    EXPECT_EQ(engine->counts().newConnections - before.newConnections, 1);

    gHeld->set(true);
    ASSERT_TRUE(held.await(1));
    const std::lock_guard lock(held.mutex);
    EXPECT_EQ(held.bodies.front().second, "late");
    EXPECT_EQ(heldStatus, 200);
}

TEST_F(CurlEngineTest, ObserverSeesEveryExchangeOnTheEngineThread) {
    struct Seen {
        std::string url;
        bool ok;
        int32_t status;
        bool tookTime;
        bool onCaller;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    const auto caller = std::this_thread::get_id();
    engine->setExchangeObserver([&](const ExchangeRecord& record) {
        const std::lock_guard lock(mutex);
        seen.push_back({std::string(record.url), record.ok, record.status, record.took.count() > 0,
                        std::this_thread::get_id() == caller});
    });
    const std::string refused = "https://127.0.0.1:" + std::to_string(closedPort()) + "/";
    webRequest(*engine, server->url("/echo?tag=1"));
    webRequest(*engine, refused);
    engine->setExchangeObserver({});
    webRequest(*engine, server->url("/echo?tag=unseen"));

    const std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].url, server->url("/echo?tag=1"));
    EXPECT_TRUE(seen[0].ok);
    EXPECT_EQ(seen[0].status, 200);
    EXPECT_EQ(seen[1].url, refused);
    EXPECT_FALSE(seen[1].ok);
    EXPECT_EQ(seen[1].status, 0);
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.tookTime);
        EXPECT_FALSE(s.onCaller);
    }
}

TEST_F(CurlEngineTest, AsyncTwinRunsTheCookieStepsAndABlockingCallInsideDoneFails) {
    Text cookie = "a=1";
    int32_t status = 0;
    Bytes blockingInside = textToBytes("untouched");
    Completions done;
    webRequestAsync(*engine, server->url("/cookie"), {.cookie = &cookie, .status = &status}, [&](Bytes body) {
        // On the engine's thread a blocking exchange would wait for itself; it fails at once instead.
        blockingInside = webRequest(*engine, server->url("/echo?tag=x"));
        const std::lock_guard lock(done.mutex);
        done.bodies.emplace_back(0, std::string(body.begin(), body.end()));
        done.record({});
    });
    ASSERT_TRUE(done.await(1));
    const std::lock_guard lock(done.mutex);
    EXPECT_EQ(done.bodies.front().second, "a=1");  // the Cookie header the server received
    EXPECT_EQ(status, 200);
    EXPECT_EQ(cookie, "sid=9; a=1");
    EXPECT_TRUE(blockingInside.empty());
}

// A budget of 4 MiB for the bodies of all exchanges: replies up to 16 KiB may use all of it, larger ones
// three quarters. A reply past it fails as one over the cap does, and its bytes come back.
constexpr size_t kSmallBudget = size_t{4} << 20;

TEST_F(CurlEngineTest, AReplyPastTheBudgetFailsAndEveryReplysBytesComeBackWhenHandedOver) {
    const auto budget = std::make_shared<ReplyBudget>(kSmallBudget);
    const auto small = makeCurlEngine({.replyBudget = budget});
    ASSERT_NE(small, nullptr);
    struct Case {
        const char* what;
        std::string path;
        int32_t status;
        size_t size;
    };
    const Case cases[] = {
        {"2 MiB, within three quarters of the budget", "/sized?n=2097152", 200, size_t{2} << 20},
        {"8 MiB, past the budget, under the cap", "/sized?n=8388608", 0, 0},
        {"a body without end", "/endless", 0, 0},
        {"2 MiB again", "/sized?n=2097152", 200, size_t{2} << 20},
    };
    for (const Case& c : cases) {
        Text headers = "before";
        int32_t status = -1;
        const Bytes body =
            webRequest(*small, server->url(c.path), {.responseHeaders = &headers, .status = &status});
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(body.size(), c.size) << c.what;
        EXPECT_EQ(headers.empty(), c.status == 0) << c.what;
        EXPECT_EQ(budget->held(), 0u) << c.what;
    }
    EXPECT_EQ(budget->refusals(), 2u);
    EXPECT_GE(budget->peak(), size_t{2} << 20);
    EXPECT_LE(budget->peak(), kSmallBudget);
}

// Endless bodies and ordinary replies at once: the endless ones fail once they reach three quarters of
// the budget between them, the ordinary ones complete with their own replies, and nothing stays held.
TEST_F(CurlEngineTest, EndlessBodiesFailAtTheBudgetWhileTheOrdinaryRepliesBesideThemComplete) {
    const auto budget = std::make_shared<ReplyBudget>(kSmallBudget);
    const auto small = makeCurlEngine({.replyBudget = budget});
    ASSERT_NE(small, nullptr);
    constexpr int kEndless = 4, kOrdinary = 16;
    std::vector<int32_t> statuses(kEndless + kOrdinary, -1);
    Completions done;
    for (int i = 0; i < kEndless + kOrdinary; ++i) {
        const bool endless = i < kEndless;
        const std::string path = endless ? "/endless" : "/echo?tag=t" + std::to_string(i);
        webRequestAsync(*small, server->url(path), {.status = &statuses[static_cast<size_t>(i)]},
                        [&, i](Bytes body) {
                            const std::lock_guard lock(done.mutex);
                            done.bodies.emplace_back(i, std::string(body.begin(), body.end()));
                            done.record({});
                        });
    }
    ASSERT_TRUE(done.await(kEndless + kOrdinary));
    const std::lock_guard lock(done.mutex);
    for (const auto& [i, body] : done.bodies) {
        const auto at = static_cast<size_t>(i);
        if (i < kEndless) {
            EXPECT_EQ(statuses[at], 0) << i;
            EXPECT_EQ(body, "") << i;
        } else {
            EXPECT_EQ(statuses[at], 200) << i;
            EXPECT_EQ(body, "t" + std::to_string(i)) << i;
        }
    }
    EXPECT_EQ(budget->held(), 0u);
    EXPECT_GE(budget->refusals(), static_cast<uint64_t>(kEndless));
    EXPECT_GT(budget->peak(), kSmallBudget * 3 / 8);  // a refusal comes with over half of three quarters held
    EXPECT_LE(budget->peak(), kSmallBudget);
}

}  // namespace
}  // namespace jdsm
