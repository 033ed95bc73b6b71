/*
 * Tests PlannedRequest against a fake ExchangeRunner that records every RequestPlan it is started
 * with and keeps the completion callback, so the test decides when and how each exchange ends. The
 * fixture's `exchange` helper sends without a body, checks that nothing has finished yet, then
 * calls the stored callback itself, playing the engine. With `answerOnAThread` set, `start`
 * instead answers at once from a thread of its own, which the blocking send and the destruction
 * tests need. The runner's state sits in a shared `Shared`, so tests can still inspect it after
 * the request and its runner are destroyed.
 */
#include "http/PlannedRequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace jdsm {
namespace {

// Keeps every plan it is given; the test finishes an exchange by calling `finish`.
struct FakeRunner : ExchangeRunner {
    // State held jointly by the fake runner and the test; its destructor joins the answering
    // thread, so that thread never outlives the state it reads.
    struct Shared {
        std::vector<RequestPlan> plans;
        std::function<void(bool, Response)> done;
        bool ownThread = false;
        // Set by the runner's destructor, so a test can see that destroying the request also
        // destroyed its runner.
        bool runnerGone = false;
        // Set: the exchange is answered at once, from a thread of the runner's, with this response.
        std::optional<Response> answerOnAThread;
        std::thread answering;
        ~Shared() {
            if (answering.joinable()) answering.join();
        }
    };
    explicit FakeRunner(std::shared_ptr<Shared> shared) : s(std::move(shared)) {}
    ~FakeRunner() override { s->runnerGone = true; }

    void start(RequestPlan plan, std::function<void(bool, Response)> done) override {
        s->plans.push_back(std::move(plan));
        // Each start replaces the stored callback, so only the latest exchange can be answered.
        s->done = std::move(done);
        if (s->answerOnAThread) {
            // The answer may destroy the object, and this runner with it, before start returns.
            const std::shared_ptr<Shared> shared = s;
            shared->answering = std::thread([s = shared] {
                Response answer = *s->answerOnAThread;
                // A status of 0 counts as failure: 201 gives `ok` true, 0 gives false.
                const bool ok = answer.status != 0;
                // The callback is moved out and `done` is cleared before the call, so each
                // callback runs at most once.
                std::exchange(s->done, nullptr)(ok, std::move(answer));
            });
        }
    }
    // A true value makes `send` fail without starting anything, as the blocking test checks.
    bool onOwnThread() const override { return s->ownThread; }

    std::shared_ptr<Shared> s;
};

class PlannedRequestTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeRunner::Shared> runner = std::make_shared<FakeRunner::Shared>();
    PlannedRequest request{std::make_unique<FakeRunner>(runner)};

    // Sends without a body and answers with `ok` and the given response.
    std::optional<bool> exchange(bool ok, Response answer = {}) {
        std::optional<bool> result;
        request.sendAsync({}, [&](bool value) { result = value; });
        // This fails if `sendAsync` finished the exchange synchronously instead of leaving it to
        // the runner.
        EXPECT_FALSE(result.has_value());  // the fake answers only when told to
        std::exchange(runner->done, nullptr)(ok, std::move(answer));
        return result;
    }
};

TEST_F(PlannedRequestTest, OpenRefusesWhatWouldBreakTheRequestLine) {
    struct Case {
        std::string_view method, url;
        bool accepted;
    };
    const Case cases[] = {
        {"GET", "http://a/", true},
        {"", "http://a/", false},
        {"GET", "", false},
        {"GET", "http://a/\r\nX: 1", false},
        {"GET", "http://a/\nX: 1", false},
        {"GET", std::string_view("http://a/\0x", 11), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request.open(c.method, c.url), c.accepted) << c.url;
        // A refused open leaves the object closed: its setters fail and its exchange fails unopened.
        EXPECT_EQ(request.disableRedirects(), c.accepted) << c.url;
        EXPECT_EQ(request.setRequestHeader("Accept", "*/*"), c.accepted) << c.url;
        // The fake answers with `ok` false, so the result is false whether or not open succeeded.
        EXPECT_EQ(exchange(false), false);
        // Even an unopened object hands a plan to the runner; the plan's `opened()` records
        // whether open had succeeded.
        EXPECT_EQ(runner->plans.back().opened(), c.accepted) << c.url;
    }
}

// Time-outs and the proxy belong to the object and can be set before open; settings of a single
// exchange fail until open succeeds.
TEST_F(PlannedRequestTest, SettersBeforeOpenFailAndSettingsOfTheObjectOutliveOpen) {
    EXPECT_TRUE(request.setTimeouts(1, 2, 3, 4));
    // A negative time-out is refused.
    EXPECT_FALSE(request.setTimeouts(1, -1, 3, 4));
    EXPECT_TRUE(request.setProxy("proxy:8080"));
    // A proxy with an embedded NUL is refused.
    EXPECT_FALSE(request.setProxy(std::string_view("p\0x", 3)));
    EXPECT_FALSE(request.disableRedirects());
    EXPECT_FALSE(request.setAcceptInvalidCertificates(true));
    EXPECT_FALSE(request.setCredentials("u", "p", CredentialsTarget::server));
    EXPECT_FALSE(request.setRequestHeader("Accept", "*/*"));

    ASSERT_TRUE(request.open("POST", "https://shop.test/x"));
    EXPECT_TRUE(request.disableRedirects());
    EXPECT_TRUE(request.setAcceptInvalidCertificates(true));
    EXPECT_TRUE(request.setCredentials("user", "secret", CredentialsTarget::server));
    EXPECT_TRUE(exchange(true).value());
    const RequestPlan& plan = runner->plans.back();
    EXPECT_EQ(plan.method, "POST");
    EXPECT_EQ(plan.url, "https://shop.test/x");
    // The four time-outs land in the plan in order: resolve, connect, send, receive, giving 1, 2,
    // 3, 4.
    EXPECT_EQ(std::vector({plan.resolveMs, plan.connectMs, plan.sendMs, plan.receiveMs}),
              std::vector({1, 2, 3, 4}));
    EXPECT_EQ(plan.proxy, "proxy:8080");
    EXPECT_FALSE(plan.followRedirects);
    EXPECT_TRUE(plan.acceptInvalidCertificates);
    EXPECT_TRUE(plan.hasCredentials);
    EXPECT_EQ(plan.credentialsTarget, CredentialsTarget::server);
    EXPECT_EQ(plan.user + ":" + plan.password, "user:secret");

    // A new open resets what belongs to one exchange, and keeps the time-outs and the proxy.
    ASSERT_TRUE(request.open("GET", "https://shop.test/y"));
    EXPECT_TRUE(exchange(true).value());
    const RequestPlan& next = runner->plans.back();
    EXPECT_TRUE(next.followRedirects);
    EXPECT_FALSE(next.acceptInvalidCertificates);
    EXPECT_FALSE(next.hasCredentials);
    EXPECT_EQ(next.receiveMs, 4);
    EXPECT_EQ(next.proxy, "proxy:8080");
}

TEST_F(PlannedRequestTest, HeadersKeepTheirFirstPlaceAndTheirLastValueAndInvalidOnesAreRefused) {
    ASSERT_TRUE(request.open("GET", "http://a/"));
    EXPECT_TRUE(request.setRequestHeader("Accept", "*/*"));
    EXPECT_TRUE(request.setRequestHeader("Cookie", "a=1"));
    // The name differs only in case, so it replaces the value of "Accept" while keeping its first
    // spelling and place.
    EXPECT_TRUE(request.setRequestHeader("accept", "text/html"));
    EXPECT_FALSE(request.setRequestHeader("", "x"));
    EXPECT_FALSE(request.setRequestHeader("Bad Name", "x"));
    // A CR LF inside a value would start a new header line, so it is refused.
    EXPECT_FALSE(request.setRequestHeader("X-Split", "a\r\nInjected: 1"));
    EXPECT_TRUE(exchange(true).value());
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(runner->plans.back().headers, (Headers{{"Accept", "text/html"}, {"Cookie", "a=1"}}));
}

TEST_F(PlannedRequestTest, TheResponseIsTheLastExchangesAndTheBodyIsHandedOverOnce) {
    ASSERT_TRUE(request.open("GET", "http://a/"));
    EXPECT_TRUE(exchange(true, {.body = {'h', 'i'}, .headers = "A: 1\r\nB: 2", .status = 200}).value());
    EXPECT_EQ(request.status(), 200);
    EXPECT_EQ(request.allResponseHeaders().str(), "A: 1\r\nB: 2");
    EXPECT_EQ(request.takeResponseBody(), (Bytes{'h', 'i'}));
    // The body is moved out, so a second take yields nothing.
    EXPECT_TRUE(request.takeResponseBody().empty());

    // Open forgets the previous response.
    EXPECT_TRUE(exchange(true, {.body = {'x'}, .headers = "C: 3", .status = 404}).value());
    ASSERT_TRUE(request.open("GET", "http://b/"));
    EXPECT_EQ(request.status(), 0);
    EXPECT_EQ(request.allResponseHeaders().str(), "");
    EXPECT_TRUE(request.takeResponseBody().empty());
}

TEST_F(PlannedRequestTest, BlockingSendWaitsForTheRunnerAndFailsAtOnceOnTheEnginesThread) {
    ASSERT_TRUE(request.open("PUT", "http://a/"));
    // Answered from another thread inside `start`, so `send` must wait for an answer that does not
    // come from the caller's thread.
    runner->answerOnAThread = Response{.body = {'o', 'k'}, .headers = "", .status = 201};
    EXPECT_TRUE(request.send(std::string_view("text body")));
    EXPECT_EQ(request.status(), 201);
    EXPECT_EQ(request.takeResponseBody(), (Bytes{'o', 'k'}));
    ASSERT_EQ(runner->plans.size(), 1u);
    const std::string_view expected = "text body";
    EXPECT_EQ(runner->plans.back().body, Bytes(expected.begin(), expected.end()));
    // `send` has already returned with the answer; joining finishes the answering thread before
    // the runner is used again.
    runner->answering.join();

    // On the engine's own thread the wait would never end: nothing starts and the send fails.
    runner->ownThread = true;
    EXPECT_FALSE(request.send(Bytes{1, 2}));
    // The failed send also clears the 201 of the previous exchange.
    EXPECT_EQ(request.status(), 0);
    // The count is unchanged, so `start` was never called.
    EXPECT_EQ(runner->plans.size(), 1u);
}

TEST_F(PlannedRequestTest, AnObjectDestroyedWhileItsExchangeRunsNeverHearsOfItsEnd) {
    auto shared = std::make_shared<FakeRunner::Shared>();
    auto owned = std::make_unique<PlannedRequest>(std::make_unique<FakeRunner>(shared));
    ASSERT_TRUE(owned->open("GET", "http://a/"));
    int calls = 0;
    owned->sendAsync({}, [&](bool) { ++calls; });
    owned.reset();
    EXPECT_TRUE(shared->runnerGone);  // which tells the engine to end the exchange
    // The engine may still answer afterwards, with a body larger than the object itself.
    ASSERT_TRUE(shared->done);
    std::exchange(shared->done, nullptr)(
        true, Response{.body = Bytes(4096, 'x'), .headers = "A: 1", .status = 200});
    // The caller's callback never ran, even though the engine answered after the object was gone.
    EXPECT_EQ(calls, 0);
}

TEST_F(PlannedRequestTest, AnObjectMayBeDestroyedFromItsOwnCallbackOnTheEnginesThread) {
    auto shared = std::make_shared<FakeRunner::Shared>();
    shared->answerOnAThread = Response{.body = {'o', 'k'}, .headers = "", .status = 200};
    auto owned = std::make_unique<PlannedRequest>(std::make_unique<FakeRunner>(shared));
    ASSERT_TRUE(owned->open("GET", "http://a/"));
    std::optional<Bytes> seen;
    owned->sendAsync({}, [&](bool) {
        seen = owned->takeResponseBody();
        // This runs on the runner's answering thread, inside the object's own callback.
        owned.reset();  // as webRequestAsync does; waiting here for this very call would never end
    });
    // Joining waits for the callback, including the object's destruction inside it.
    shared->answering.join();
    EXPECT_EQ(seen, (Bytes{'o', 'k'}));
    EXPECT_EQ(owned, nullptr);
    EXPECT_TRUE(shared->runnerGone);
}

}  // namespace
}  // namespace jdsm
