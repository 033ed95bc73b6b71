// The WinHTTP engine (Windows only) against the simulated shop, which runs natively beside Wine: the
// ctest fixture (shop-fixture) starts it and leaves its port and CA file in JDSM_TEST_SHOP_DIR. The URL
// host is "localhost", the name the shop's certificate carries (Wine does not match IP entries).
// Every test uses products and probe values of its own, since ctest runs the tests side by side
// against the one shop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpSettings.h"
#include "http/ReplyBudget.h"
#include "http/WebRequest.h"
#include "http/WinHttpEngine.h"

namespace jdsm {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A Linux path as Wine sees it (drive Z: is the root).
std::string windowsPath(const std::string& path) {
    // Only absolute paths get the prefix; relative, empty or drive-letter paths are returned
    // unchanged. For example, "/tmp/shop/ready" becomes "Z:/tmp/shop/ready".
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

// Where the shop fixture listens. Port 0 means the ready file was not found or not parsed, and
// SetUp fails on it.
struct Shop {
    int port = 0;
    std::string caFile;       // trusted by nothing unless the test says so
    std::string otherCaFile;  // another shop's CA: it did not sign this shop's certificate

    // Always https with host localhost, matching the name the shop's certificate carries.
    std::string url(const std::string& path) const {
        return "https://localhost:" + std::to_string(port) + path;
    }
};

const Shop& shop() {
    // Parsed once per process by the static's initialiser. A missing variable, or a ready line
    // lacking either " ca=" or "port=", leaves port 0.
    static const Shop s = [] {
        Shop found;
        const char* dir = std::getenv("JDSM_TEST_SHOP_DIR");
        if (!dir) return found;
        // The directory comes as a Linux path, so it is converted before the stream opens it.
        std::ifstream ready(windowsPath(std::string(dir) + "/ready"));
        std::string line;
        std::getline(ready, line);  // READY port=N ca=PATH
        const size_t port = line.find("port=");
        const size_t ca = line.find(" ca=");
        if (port == std::string::npos || ca == std::string::npos) return found;
        // port + 5 skips "port="; stoi reads digits up to the space, so "READY port=8443
        // ca=/x/ca.pem" gives 8443.
        found.port = std::stoi(line.substr(port + 5));
        // ca + 4 skips " ca=", and the whole rest of the line is taken as the path, giving
        // "Z:/x/ca.pem" in that example.
        found.caFile = windowsPath(line.substr(ca + 4));
        // The other CA is not named by the ready line; it is expected beside it in the same
        // directory.
        found.otherCaFile = windowsPath(std::string(dir) + "/other-ca.pem");
        return found;
    }();
    return s;
}

// Product IDs of the scenario: 300000000001 and the 59 after it.
std::string product(int n) {
    // The base exceeds a 32-bit int, hence the LL literal: product(13) is 300000000013.
    return std::to_string(300000000000LL + n);
}

std::string asString(const Bytes& bytes) {
    // Copied byte for byte, so embedded zeros survive.
    return std::string(bytes.begin(), bytes.end());
}

// A value this test alone puts into its requests, so that it finds them among the shop's records. The
// shop outlives a test process when the binary is run by hand, and Wine gives processes the same IDs
// run after run: the start time of the process tells the runs apart.
std::string probeOfThisTest() {
    // Set on the first call and shared by every later test in the process. The test name keeps
    // tests of one run apart, and the timestamp keeps runs apart.
    static const auto run = std::chrono::system_clock::now().time_since_epoch().count();
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(run);
}

// Wine's WinHTTP keeps one pool of keep-alive connections for the whole process, across sessions.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // The check looks for an export that Wine's ntdll provides; ntdll is always loaded, so
    // GetModuleHandleA finds it without loading anything.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Each test gets a fresh engine_. controlEngine_ is kept separate so that tests which stop engine_
// can still reach the shop's control endpoints.
class WinHttpEngineWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps gtest from running the test body.
        ASSERT_NE(shop().port, 0) << "no ready file of the shop fixture in JDSM_TEST_SHOP_DIR";
        setExtraCaFile(shop().caFile);
        engine_ = makeWinHttpEngine();
        ASSERT_NE(engine_, nullptr);
    }

    // The shop's control endpoints, through an engine of their own that is never stopped.
    std::string control(HttpMethod method, const std::string& path) {
        int32_t status = 0;
        // Default options, default header lines included. A status other than 200 is recorded as a
        // non-fatal failure, and the body is still returned.
        const Bytes body =
            webRequest(*controlEngine_, shop().url(path), {.method = method, .status = &status});
        EXPECT_EQ(status, 200) << path;
        return asString(body);
    }
    void setFault(int n, const std::string& endpoint, const std::string& kindAndArguments) {
        // Faults are keyed by product and endpoint, so each test uses its own product number.
        // kindAndArguments is pasted into the query unescaped, so "delay&ms=300" supplies both
        // kind and an ms parameter.
        control(HttpMethod::post,
                "/__control/fault?sku=" + product(n) + "&endpoint=" + endpoint + "&kind=" + kindAndArguments);
    }
    // The recorded requests (JSON lines) whose line holds `probe`.
    std::vector<std::string> recorded(const std::string& probe) {
        std::vector<std::string> lines;
        const std::string all = control(HttpMethod::get, "/__control/requests");
        size_t from = 0;
        // Splits on LF. A last line without LF runs to the end, and from = end + 1 then passes
        // size and ends the loop.
        while (from < all.size()) {
            size_t end = all.find('\n', from);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(from, end - from);
            // A plain substring match, so a probe also matches any line that merely contains it.
            if (line.find(probe) != std::string::npos) lines.push_back(line);
            from = end + 1;
        }
        return lines;
    }
    // Waits until the shop has seen `count` requests holding `probe` (the shop is another process: it is
    // asked again until then, within a generous bound).
    bool awaitRecorded(const std::string& probe, size_t count) {
        // The deadline is on the steady clock, so wall-clock changes do not stretch or cut it.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < giveUp) {
            if (recorded(probe).size() >= count) return true;
            // No sleep between rounds: each round is a full HTTP request to the shop for its whole
            // record.
            std::this_thread::yield();
        }
        return false;
    }

    std::shared_ptr<RequestEngine> engine_;
    // Made when the fixture is constructed, before SetUp runs, and never stopped.
    std::shared_ptr<RequestEngine> controlEngine_ = makeWinHttpEngine();
};

// Outcomes of sendAsync calls, waited for as a whole.
struct Completions {
    std::mutex mutex;
    std::condition_variable changed;
    // 1 for success and 0 for failure, written by callback(i) under the mutex.
    std::vector<int> okByIndex;  // -1 while pending
    // Counts down once per callback; awaitAll waits for it to reach 0.
    int pending = 0;
    // The test's thread only ever runs a callback from inside sendAsync: it waits in awaitAll otherwise.
    const std::thread::id testThread = std::this_thread::get_id();
    // Atomic because it is written from callback threads outside the mutex and read by the test
    // afterwards.
    std::atomic<bool> calledOnTheCallersThread{false};

    explicit Completions(size_t n) : okByIndex(n, -1), pending(static_cast<int>(n)) {}
    // The callback captures this, so the Completions must outlive every exchange it was handed to.
    // Each call decrements pending, so each callback is expected to run once.
    std::function<void(bool)> callback(size_t i) {
        return [this, i](bool ok) {
            if (std::this_thread::get_id() == testThread) calledOnTheCallersThread = true;
            const std::lock_guard lock(mutex);
            okByIndex[i] = ok ? 1 : 0;
            --pending;
            changed.notify_all();
        };
    }
    bool awaitAll(std::chrono::seconds bound) {
        std::unique_lock lock(mutex);
        // wait_for with a predicate returns false if pending has not reached 0 within bound, which
        // the callers turn into ASSERT failures.
        return changed.wait_for(lock, bound, [this] { return pending == 0; });
    }
    // The exchanges that have ended, as "index:ok" pairs: for a failure message.
    std::string ended() {
        const std::lock_guard lock(mutex);
        std::string list;
        for (size_t i = 0; i < okByIndex.size(); ++i) {
            // For example, index 3 succeeding and index 7 failing gives " 3:1 7:0".
            if (okByIndex[i] >= 0) list += " " + std::to_string(i) + ":" + std::to_string(okByIndex[i]);
        }
        return list.empty() ? " none" : list;
    }
};

TEST_F(WinHttpEngineWindowsTest, EveryEndpointGetsTheDefaultAndTheCallersLinesAsSent) {
    const std::string id = product(1);
    const std::string probe = probeOfThisTest();
    // One path per shop endpoint, each with the probe and its own suffix, so recorded(path) finds
    // exactly one line per endpoint.
    const std::vector<std::string> paths = {
        "/" + id + ".html?dist=jd&probe=" + probe + "-page",
        "/api/checkChat?callback=cb&pid=" + id + "&probe=" + probe + "-chat",
        "/stock?skuId=" + id + "&area=1_72_2799_0&callback=cb&probe=" + probe + "-stock",
        "/cps/zl?content=" + id + "&probe=" + probe + "-affiliate",
    };
    for (const std::string& path : paths) {
        Text cookie = "pin=me";
        int32_t status = 0;
        // The caller's User-Agent replaces the default one, and x-probe is lower-case so the
        // recorded name shows the normalisation.
        const Bytes body = webRequest(*engine_, shop().url(path),
                                      {.cookie = &cookie,
                                       .headers = "x-probe: " + probe + "\r\nUser-Agent: jxj/3.5.22",
                                       .status = &status});
        EXPECT_EQ(status, 200) << path;
        EXPECT_FALSE(body.empty()) << path;
    }
    for (const std::string& path : paths) {
        // The full path, probe included, is the search string, so each endpoint's request is found
        // on its own.
        const std::vector<std::string> lines = recorded(path);
        ASSERT_EQ(lines.size(), 1u) << path;
        const std::string& line = lines[0];
        EXPECT_THAT(line, HasSubstr("\"method\":\"GET\""));
        EXPECT_THAT(line, HasSubstr("\"X-Probe\":\"" + probe + "\""));  // the name normalised by webRequest
        EXPECT_THAT(line, HasSubstr("\"User-Agent\":\"jxj/3.5.22\""));
        EXPECT_THAT(line, HasSubstr("\"Accept\":\"*/*\""));
        EXPECT_THAT(line, HasSubstr("\"Accept-Language\":\"zh-cn\""));
        EXPECT_THAT(line, HasSubstr("\"Referer\":\"" + shop().url(path) + "\""));
        EXPECT_THAT(line, HasSubstr("\"Cookie\":\"pin=me\""));
    }
}

TEST_F(WinHttpEngineWindowsTest, StatusAndHeaderLinesComeAsTheServerSentThem) {
    // Product 13's page then answers 503, so a non-2xx status is checked for body and headers as
    // well.
    setFault(13, "page", "http_error&status=503");
    struct Case {
        std::string path;
        int32_t status;
        std::string line;  // one header line the reply must carry, name in the server's case
    };
    const std::vector<Case> cases = {
        {"/cps/zl?content=" + product(1), 200, "Set-Cookie: Qwd_Chn=99; Path=/"},
        {"/999.html", 404, "Content-Type: text/html"},
        {"/" + product(13) + ".html", 503, "Content-Type: text/html"},
    };
    for (const Case& c : cases) {
        Text headers;
        int32_t status = 0;
        const Bytes body =
            webRequest(*engine_, shop().url(c.path), {.responseHeaders = &headers, .status = &status});
        EXPECT_EQ(status, c.status) << c.path;
        EXPECT_FALSE(body.empty()) << c.path;
        const std::string& h = headers.str();
        EXPECT_THAT(h, HasSubstr(c.line)) << c.path;
        // The status line is not part of the header text.
        EXPECT_THAT(h, Not(HasSubstr("HTTP/1.1"))) << c.path;
        ASSERT_GE(h.size(), 2u);
        // No CR LF after the last header line.
        EXPECT_NE(h.substr(h.size() - 2), "\r\n") << c.path;
        // The first LF must directly follow the first CR, which shows the lines are joined by CR
        // LF and not by a lone LF.
        EXPECT_EQ(h.find("\n"), h.find("\r\n") + 1) << c.path;  // lines end in CR LF
    }
}

TEST_F(WinHttpEngineWindowsTest, CookiesMergeAcrossCallsAndWinHttpKeepsNoneOfItsOwn) {
    const std::string probe = probeOfThisTest();
    Text cookie = "pin=me";
    int32_t status = 0;
    webRequest(*engine_, shop().url("/cps/zl?content=" + product(2) + "&probe=" + probe + "-1"),
               {.cookie = &cookie, .status = &status});
    ASSERT_EQ(status, 200);
    // The reply's cookies are merged in front of the sent pin=me.
    EXPECT_THAT(cookie.str(), HasSubstr("qwd_sid=s"));
    EXPECT_THAT(cookie.str(), HasSubstr("; Qwd_Chn=99; pin=me"));

    // A copy taken before the second call, which merges again and may change cookie.
    const Text sent = cookie;
    webRequest(*engine_, shop().url("/" + product(2) + ".html?probe=" + probe + "-2"), {.cookie = &cookie});
    // Without a cookie variable nothing goes out: the session remembers no cookies of the replies.
    webRequest(*engine_, shop().url("/" + product(2) + ".html?probe=" + probe + "-3"));

    const auto second = recorded(probe + "-2");
    ASSERT_EQ(second.size(), 1u);
    // The second request carried exactly the cookie merged from the first reply.
    EXPECT_THAT(second[0], HasSubstr("\"Cookie\":\"" + sent.str() + "\""));
    const auto third = recorded(probe + "-3");
    ASSERT_EQ(third.size(), 1u);
    EXPECT_THAT(third[0], Not(HasSubstr("\"Cookie\"")));
}

TEST_F(WinHttpEngineWindowsTest, AReplySlowerThanTheTimeOutFailsTheExchange) {
    // An 8-second delay against a 2-second timeout.
    setFault(10, "page", "delay&ms=8000");
    Text headers;
    // Starts at -1, so the expected 0 must have been written.
    int32_t status = -1;
    const Bytes body = webRequest(*engine_, shop().url("/" + product(10) + ".html"),
                                  {.responseHeaders = &headers, .status = &status, .timeoutSeconds = 2});
    EXPECT_EQ(status, 0);
    EXPECT_THAT(body, IsEmpty());
    EXPECT_THAT(headers.str(), IsEmpty());
}

TEST_F(WinHttpEngineWindowsTest, AReplyCutShortOfItsLengthFailsTheExchange) {
    struct Case {
        int product;
        const char* fault;
        const char* what;
    };
    const Case cases[] = {
        {20, "reset", "half the body, then the connection drops"},
        {21, "truncated", "the whole body under a length 1 KiB longer, then the connection drops"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE attaches c.what to every failure inside this iteration.
        SCOPED_TRACE(c.what);
        setFault(c.product, "page", c.fault);
        int32_t status = -1;
        const Bytes body =
            webRequest(*engine_, shop().url("/" + product(c.product) + ".html"), {.status = &status});
        EXPECT_EQ(status, 0);
        EXPECT_THAT(body, IsEmpty());
    }
    // The same page whole, once the fault is gone.
    setFault(20, "page", "none");
    int32_t status = -1;
    EXPECT_THAT(webRequest(*engine_, shop().url("/" + product(20) + ".html"), {.status = &status}),
                Not(IsEmpty()));
    EXPECT_EQ(status, 200);
}

TEST_F(WinHttpEngineWindowsTest, CertificatesAreCheckedAgainstTheStoreAndTheExtraCaFile) {
    struct Case {
        std::string caFile;
        bool acceptInvalid;
        int32_t status;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"", false, 0, "no extra CA: the shop's own CA is trusted by nobody"},
        {shop().caFile, false, 200, "the shop's CA as the extra CA file"},
        {shop().otherCaFile, false, 0, "an extra CA that did not sign the shop's certificate"},
        {"", true, 200, "any certificate accepted"},
    };
    const std::string probe = probeOfThisTest();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The file changes between exchanges on the same engine_, and each case expects its own
        // outcome, so the setting is consulted per exchange.
        setExtraCaFile(c.caFile);
        Text cookie = "pin=me";
        int32_t status = -1;
        // The probe gets the case index appended, so each case's request can be looked for on its
        // own.
        const Bytes body = webRequest(
            *engine_, shop().url("/cps/zl?content=" + product(3) + "&probe=" + probe + std::to_string(i)),
            {.cookie = &cookie, .status = &status, .acceptInvalidCertificates = c.acceptInvalid});
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(body.empty(), c.status == 0) << c.what;
        // A refused reply sets no cookie.
        EXPECT_EQ(cookie == "pin=me", c.status == 0) << c.what;
    }
    // Refused by WinHTTP's own check, before anything was sent.
    setExtraCaFile(shop().caFile);
    // Case 0 never reached the shop.
    EXPECT_THAT(recorded(probe + "0"), IsEmpty());
    // Refused by the engine's check when the request is about to go: Windows then sends nothing, while
    // Wine has built and sends the request (its cookie included) whatever the callback does.
    if (!underWine()) {
        EXPECT_THAT(recorded(probe + "2"), IsEmpty());
    }
}

TEST_F(WinHttpEngineWindowsTest, AHundredExchangesAtOnceAllCompleteWithTheirOwnReplies) {
    constexpr size_t kCount = 100;
    // A 300 ms delay on the stock endpoint keeps all hundred exchanges in flight together.
    setFault(11, "stock", "delay&ms=300");
    std::vector<std::unique_ptr<RequestObject>> requests;
    Completions completions(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        auto request = engine_->makeRequest();
        ASSERT_NE(request, nullptr);
        // The callback parameter cb<i> makes reply i start with "cb<i>(", so each object's body
        // can be matched to its own request.
        ASSERT_TRUE(request->open("GET", shop().url("/stock?skuId=" + product(11) +
                                                    "&area=1_72_2799_0&callback=cb" + std::to_string(i))));
        request->sendAsync({}, completions.callback(i));
        // The objects are kept until the end, since status and body are read from them afterwards.
        requests.push_back(std::move(request));
    }
    ASSERT_TRUE(completions.awaitAll(std::chrono::seconds(60)));
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(completions.okByIndex[i], 1) << i;
        EXPECT_EQ(requests[i]->status(), 200) << i;
        EXPECT_THAT(asString(requests[i]->takeResponseBody()),
                    ::testing::StartsWith("cb" + std::to_string(i) + "("))
            << i;
    }
    // engine_ is fresh per test, so its exchange count is exactly this test's hundred.
    EXPECT_EQ(engine_->counts().exchanges, static_cast<int64_t>(kCount));
}

TEST_F(WinHttpEngineWindowsTest, WebRequestAsyncFillsEachCallersVariablesAndMergesItsCookies) {
    constexpr size_t kCount = 20;
    setFault(6, "affiliate", "delay&ms=300");  // so that they all wait at once
    struct Call {
        Text cookie = "pin=me";
        int32_t status = -1;
        Bytes body;
    };
    // Sized once and never resized, so the references the callbacks capture stay valid.
    std::vector<Call> calls(kCount);
    std::mutex mutex;
    std::condition_variable changed;
    size_t done = 0;
    for (Call& call : calls) {
        webRequestAsync(*engine_, shop().url("/cps/zl?content=" + product(6)),
                        {.cookie = &call.cookie, .status = &call.status}, [&](Bytes body) {
                            const std::lock_guard lock(mutex);
                            call.body = std::move(body);
                            ++done;
                            changed.notify_all();
                        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return done == kCount; }));
    }
    for (const Call& call : calls) {
        EXPECT_EQ(call.status, 200);
        EXPECT_THAT(asString(call.body), HasSubstr("/u/" + product(6)));
        // Each caller's own cookie got the reply's cookie merged in front of pin=me.
        EXPECT_THAT(call.cookie.str(), HasSubstr("Qwd_Chn=99; pin=me"));
    }
}

TEST_F(WinHttpEngineWindowsTest, StopFailsTheExchangesUnderWayAtOnceAndResumeServesAgain) {
    constexpr size_t kCount = 50;
    // A 60-second delay keeps every exchange waiting on the shop while the stop happens.
    setFault(12, "page", "delay&ms=60000");  // far longer than the wait below
    const std::string probe = probeOfThisTest();
    std::vector<std::unique_ptr<RequestObject>> requests;
    Completions completions(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        auto request = engine_->makeRequest();
        ASSERT_TRUE(request->open("GET", shop().url("/" + product(12) + ".html?probe=" + probe + "-held")));
        request->sendAsync({}, completions.callback(i));
        requests.push_back(std::move(request));
    }
    // Should the shop not see them all, say which exchanges ended early (and how): a request lost
    // before it left reads differently from one that is merely slow.
    ASSERT_TRUE(awaitRecorded(probe + "-held", kCount))
        << recorded(probe + "-held").size() << " of " << kCount
        << " reached the shop; ended before the stop (index:ok):" << completions.ended();

    engine_->stop();
    ASSERT_TRUE(completions.awaitAll(std::chrono::seconds(20)));
    for (size_t i = 0; i < kCount; ++i) {
        // Every held exchange failed, with status 0 and no body.
        EXPECT_EQ(completions.okByIndex[i], 0) << i;
        EXPECT_EQ(requests[i]->status(), 0) << i;
        EXPECT_THAT(requests[i]->takeResponseBody(), IsEmpty()) << i;
    }

    // While stopped: fails, never from inside sendAsync, and nothing reaches the shop.
    auto late = engine_->makeRequest();
    ASSERT_TRUE(late->open("GET", shop().url("/" + product(1) + ".html?probe=" + probe + "-late")));
    Completions lateCompletion(1);
    // The thread flag checked below shows that the failure is delivered from another thread, not
    // from inside sendAsync.
    late->sendAsync({}, lateCompletion.callback(0));
    ASSERT_TRUE(lateCompletion.awaitAll(std::chrono::seconds(20)));
    EXPECT_EQ(lateCompletion.okByIndex[0], 0);
    EXPECT_FALSE(lateCompletion.calledOnTheCallersThread.load());
    EXPECT_FALSE(completions.calledOnTheCallersThread.load());
    int32_t status = -1;
    // The synchronous path also fails while the engine is stopped.
    EXPECT_THAT(webRequest(*engine_, shop().url("/" + product(1) + ".html?probe=" + probe + "-late"),
                           {.status = &status}),
                IsEmpty());
    EXPECT_EQ(status, 0);
    EXPECT_THAT(recorded(probe + "-late"), IsEmpty());

    // After resume the same engine serves again.
    engine_->resume();
    EXPECT_FALSE(webRequest(*engine_, shop().url("/" + product(1) + ".html"), {.status = &status}).empty());
    EXPECT_EQ(status, 200);
}

// The admission window of a fixed size (4): the exchanges beyond it wait, never reaching the shop, and
// a stop fails them with those under way.
TEST_F(WinHttpEngineWindowsTest, ObjectsDestroyedWhileTheirExchangesRunEndThemAtOnceAndNeverCallBack) {
    constexpr size_t kCount = 20;
    setFault(16, "page", "delay&ms=60000");  // far longer than the wait below
    const std::string probe = probeOfThisTest();
    std::mutex mutex;
    std::condition_variable changed;
    size_t failed = 0;
    // The observer reports the ending here, because the sendAsync callbacks must never run.
    engine_->setExchangeObserver([&](const ExchangeRecord& record) {
        const std::lock_guard lock(mutex);
        if (!record.ok) ++failed;
        changed.notify_all();
    });
    std::atomic<int> calls{0};
    std::vector<std::unique_ptr<RequestObject>> requests;
    for (size_t i = 0; i < kCount; ++i) {
        auto request = engine_->makeRequest();
        ASSERT_TRUE(request->open("GET", shop().url("/" + product(16) + ".html?probe=" + probe)));
        // Counts callback calls, which the test expects to stay at zero.
        request->sendAsync({}, [&](bool) { ++calls; });
        requests.push_back(std::move(request));
    }
    ASSERT_TRUE(awaitRecorded(probe, kCount));
    // The objects are destroyed while the shop still holds their replies; each exchange must end
    // and reach the observer as a failure.
    requests.clear();

    // The replies are still held by the shop: only the objects' going can end these.
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return failed == kCount; }));
    }
    int32_t status = -1;
    // The engine still serves new exchanges afterwards.
    EXPECT_THAT(asString(webRequest(*engine_, shop().url("/" + product(1) + ".html"), {.status = &status})),
                HasSubstr(product(1)));
    EXPECT_EQ(status, 200);
    // A stop now would fail whatever was left of them, into objects long gone.
    engine_->stop();
    EXPECT_EQ(calls.load(), 0);
    // Cleared because the observer captures locals that go out of scope when the test returns.
    engine_->setExchangeObserver({});
}

TEST_F(WinHttpEngineWindowsTest, ExchangesBeyondTheWindowWaitAndAStopFailsThemWithTheRest) {
    constexpr size_t kCount = 10, kWindow = 4;
    // Both window fields are 4, so no more than four exchanges are expected to start.
    auto engine = makeWinHttpEngine(kWinHttpMaxBodyBytes, {.first = kWindow, .limit = kWindow});
    ASSERT_NE(engine, nullptr);
    setFault(40, "page", "delay&ms=60000");  // far longer than the test
    const std::string probe = probeOfThisTest();
    std::vector<std::unique_ptr<RequestObject>> requests;
    Completions completions(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        auto request = engine->makeRequest();
        ASSERT_TRUE(request->open("GET", shop().url("/" + product(40) + ".html?probe=" + probe)));
        request->sendAsync({}, completions.callback(i));
        requests.push_back(std::move(request));
    }
    // Only four requests reach the shop; the other six wait.
    ASSERT_TRUE(awaitRecorded(probe, kWindow));
    // Counts only exchanges that started: 4, not 10.
    EXPECT_EQ(engine->counts().exchanges, static_cast<int64_t>(kWindow));

    engine->stop();
    ASSERT_TRUE(completions.awaitAll(std::chrono::seconds(20)));
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(completions.okByIndex[i], 0) << i;
        EXPECT_EQ(requests[i]->status(), 0) << i;
    }
    EXPECT_FALSE(completions.calledOnTheCallersThread.load());
    // After the stop, still only four requests had arrived, so the waiting six were never sent.
    EXPECT_EQ(recorded(probe).size(), kWindow);
    EXPECT_EQ(engine->counts().exchanges, static_cast<int64_t>(kWindow));
    // The fault is cleared so other tests see product 40's page normally.
    setFault(40, "page", "none");
}

// A window of one: each exchange starts when the one before has ended, in the order they were handed
// over.
TEST_F(WinHttpEngineWindowsTest, AnEndedExchangeLetsTheNextWaitingOneStartInTurn) {
    constexpr size_t kCount = 6;
    // A window of one: one exchange at a time.
    auto engine = makeWinHttpEngine(kWinHttpMaxBodyBytes, {.first = 1, .limit = 1});
    ASSERT_NE(engine, nullptr);
    const std::string probe = probeOfThisTest();
    std::vector<std::unique_ptr<RequestObject>> requests;
    Completions completions(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        auto request = engine->makeRequest();
        ASSERT_TRUE(request->open(
            "GET", shop().url("/" + product(41) + ".html?probe=" + probe + "-" + std::to_string(i))));
        request->sendAsync({}, completions.callback(i));
        requests.push_back(std::move(request));
    }
    ASSERT_TRUE(completions.awaitAll(std::chrono::seconds(60)));
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(completions.okByIndex[i], 1) << i;
        EXPECT_EQ(requests[i]->status(), 200) << i;
    }
    // recorded keeps the shop's line order, so arrived[i] holding probe-i shows each exchange
    // started in the order it was handed over.
    const std::vector<std::string> arrived = recorded(probe);
    ASSERT_EQ(arrived.size(), kCount);
    for (size_t i = 0; i < kCount; ++i)
        EXPECT_THAT(arrived[i], HasSubstr(probe + "-" + std::to_string(i))) << i;
    EXPECT_EQ(engine->counts().exchanges, static_cast<int64_t>(kCount));
}

// As with the libcurl engine, an exchange's overall time-out counts from when it starts, not from the
// hand-over: one that waited behind a slow exchange longer than its whole limit still completes. The
// observer's time counts from the hand-over, the wait included.
TEST_F(WinHttpEngineWindowsTest, AWaitingExchangesTimeOutCountsFromItsStart) {
    auto engine = makeWinHttpEngine(kWinHttpMaxBodyBytes, {.first = 1, .limit = 1});
    ASSERT_NE(engine, nullptr);
    // A 3-second delay on product 42's page holds the single window slot.
    setFault(42, "page", "delay&ms=3000");
    std::mutex mutex;
    std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> took;
    engine->setExchangeObserver([&](const ExchangeRecord& record) {
        const std::lock_guard lock(mutex);
        took.emplace_back(std::string(record.url), record.took);
    });
    Completions completions(2);
    auto slow = engine->makeRequest();
    ASSERT_TRUE(slow->setTimeouts(0, 0, 0, 0));  // no limit
    ASSERT_TRUE(slow->open("GET", shop().url("/" + product(42) + ".html")));
    auto quick = engine->makeRequest();
    ASSERT_TRUE(quick->setTimeouts(500, 500, 500, 500));  // 2 s in all, 1 s less than it waits
    const std::string quickUrl = shop().url("/" + product(43) + ".html");
    ASSERT_TRUE(quick->open("GET", quickUrl));
    // slow goes first, so quick waits behind it for about 3 s, longer than its 2 s limit.
    slow->sendAsync({}, completions.callback(0));
    quick->sendAsync({}, completions.callback(1));
    ASSERT_TRUE(completions.awaitAll(std::chrono::seconds(60)));
    EXPECT_EQ(completions.okByIndex[0], 1);
    EXPECT_EQ(completions.okByIndex[1], 1);
    EXPECT_EQ(quick->status(), 200);
    setFault(42, "page", "none");

    const std::lock_guard lock(mutex);
    ASSERT_EQ(took.size(), 2u);
    // took[1] is quick, since the window holds it back until slow has ended.
    EXPECT_EQ(took[1].first, quickUrl);
    // took counts from the hand-over, so quick's roughly 3 s wait is included; 2500 ms leaves some
    // margin.
    EXPECT_GE(took[1].second, std::chrono::milliseconds(2500));
}

TEST_F(WinHttpEngineWindowsTest, SequentialExchangesReuseOneConnection) {
    constexpr int kCount = 20;
    for (int i = 0; i < kCount; ++i) {
        int32_t status = 0;
        // The same URL every time, so all twenty can share one keep-alive connection.
        webRequest(*engine_, shop().url("/" + product(4) + ".html"), {.status = &status});
        ASSERT_EQ(status, 200) << i;
    }
    const ConnectionCounts counts = engine_->counts();
    EXPECT_EQ(counts.exchanges, kCount);
    EXPECT_LE(counts.newConnections, 1);  // 0 under Wine when another engine of the process connected first
}

TEST_F(WinHttpEngineWindowsTest, AfterClosingIdleConnectionsTheNextExchangeConnectsAnew) {
    if (underWine()) {
        GTEST_SKIP() << "Wine pools keep-alive connections per process, not per session: closing the "
                        "session leaves them to expire on their own";
    }
    int32_t status = 0;
    webRequest(*engine_, shop().url("/" + product(4) + ".html"), {.status = &status});
    ASSERT_EQ(status, 200);
    // The count after one exchange; the next one should reuse that connection.
    const int64_t before = engine_->counts().newConnections;
    webRequest(*engine_, shop().url("/" + product(4) + ".html"), {.status = &status});
    EXPECT_EQ(engine_->counts().newConnections, before);
    // Dropping the idle connections forces the next exchange to open exactly one new connection.
    engine_->closeIdleConnections();
    webRequest(*engine_, shop().url("/" + product(4) + ".html"), {.status = &status});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(engine_->counts().newConnections, before + 1);
}

TEST_F(WinHttpEngineWindowsTest, BodiesOverTheCapFailTheExchange) {
    setFault(14, "page", "oversize&bytes=8388608");
    setFault(15, "page", "endless");
    struct Case {
        size_t cap;
        int n;
        int32_t status;
        const char* what;
    };
    const std::vector<Case> cases = {
        {kWinHttpMaxBodyBytes, 14, 200, "8 MiB under the 32 MiB cap"},
        {size_t{4} << 20, 14, 0, "8 MiB over a 4 MiB cap"},
        {kWinHttpMaxBodyBytes, 15, 0, "a body without end"},
    };
    for (const Case& c : cases) {
        // A new engine per case, each with its own body cap.
        auto engine = makeWinHttpEngine(c.cap);
        Text headers;
        int32_t status = -1;
        const Bytes body = webRequest(*engine, shop().url("/" + product(c.n) + ".html"),
                                      {.responseHeaders = &headers, .status = &status});
        EXPECT_EQ(status, c.status) << c.what;
        if (c.status == 0) {
            EXPECT_THAT(body, IsEmpty()) << c.what;
            EXPECT_THAT(headers.str(), IsEmpty()) << c.what;
        } else {
            // The whole 8 MiB body arrived.
            EXPECT_GE(body.size(), size_t{8} << 20) << c.what;
        }
    }
}

// A budget of 4 MiB for the bodies of all exchanges: replies up to 16 KiB may use all of it, larger ones
// three quarters. A reply past it fails as one over the cap does, and its bytes come back.
constexpr size_t kSmallBudget = size_t{4} << 20;

TEST_F(WinHttpEngineWindowsTest, AReplyPastTheBudgetFailsAndEveryReplysBytesComeBackWhenHandedOver) {
    setFault(50, "page", "oversize&bytes=2097152");
    setFault(51, "page", "oversize&bytes=8388608");
    setFault(52, "page", "endless");
    // Shared so the test can read held, refusals and peak after the engine has used the budget.
    const auto budget = std::make_shared<ReplyBudget>(kSmallBudget);
    auto engine = makeWinHttpEngine(kWinHttpMaxBodyBytes, {}, budget);
    ASSERT_NE(engine, nullptr);
    struct Case {
        const char* what;
        int n;
        int32_t status;
    };
    const Case cases[] = {
        {"2 MiB, within three quarters of the budget", 50, 200},
        {"8 MiB, past the budget, under the cap", 51, 0},
        {"a body without end", 52, 0},
        {"2 MiB again", 50, 200},
    };
    for (const Case& c : cases) {
        Text headers = "before";
        int32_t status = -1;
        const Bytes body = webRequest(*engine, shop().url("/" + product(c.n) + ".html"),
                                      {.responseHeaders = &headers, .status = &status});
        EXPECT_EQ(status, c.status) << c.what;
        if (c.status == 0) {
            EXPECT_THAT(body, IsEmpty()) << c.what;
            EXPECT_THAT(headers.str(), IsEmpty()) << c.what;
        } else {
            EXPECT_GE(body.size(), size_t{2} << 20) << c.what;
        }
        // Nothing stays held after an exchange, whether its body was handed over or it failed.
        EXPECT_EQ(budget->held(), 0u) << c.what;
    }
    // Two refusals: the 8 MiB case and the endless case.
    EXPECT_EQ(budget->refusals(), 2u);
    EXPECT_GE(budget->peak(), size_t{2} << 20);
    // The budget never held more than its size.
    EXPECT_LE(budget->peak(), kSmallBudget);
    for (int n : {50, 51, 52})
        setFault(n, "page", "none");
}

// Endless bodies and ordinary replies at once: the endless ones fail once they reach three quarters of
// the budget between them, the ordinary ones complete with their own replies, and nothing stays held.
TEST_F(WinHttpEngineWindowsTest, EndlessBodiesFailAtTheBudgetWhileTheOrdinaryRepliesBesideThemComplete) {
    setFault(53, "page", "endless");
    const auto budget = std::make_shared<ReplyBudget>(kSmallBudget);
    auto engine = makeWinHttpEngine(kWinHttpMaxBodyBytes, {}, budget);
    ASSERT_NE(engine, nullptr);
    constexpr size_t kEndless = 4, kOrdinary = 16;
    std::vector<std::unique_ptr<RequestObject>> requests;
    Completions completions(kEndless + kOrdinary);
    for (size_t i = 0; i < kEndless + kOrdinary; ++i) {
        auto request = engine->makeRequest();
        ASSERT_NE(request, nullptr);
        // The first four exchanges ask for the endless page; the rest ask for stock replies tagged
        // cb<i>.
        const std::string path = i < kEndless ? "/" + product(53) + ".html"
                                              : "/stock?skuId=" + product(54) +
                                                    "&area=1_72_2799_0&callback=cb" + std::to_string(i);
        ASSERT_TRUE(request->open("GET", shop().url(path)));
        request->sendAsync({}, completions.callback(i));
        requests.push_back(std::move(request));
    }
    ASSERT_TRUE(completions.awaitAll(std::chrono::seconds(60)));
    for (size_t i = 0; i < kEndless + kOrdinary; ++i) {
        if (i < kEndless) {
            EXPECT_EQ(completions.okByIndex[i], 0) << i;
            EXPECT_EQ(requests[i]->status(), 0) << i;
            EXPECT_THAT(requests[i]->takeResponseBody(), IsEmpty()) << i;
        } else {
            EXPECT_EQ(completions.okByIndex[i], 1) << i;
            EXPECT_EQ(requests[i]->status(), 200) << i;
            EXPECT_THAT(asString(requests[i]->takeResponseBody()),
                        ::testing::StartsWith("cb" + std::to_string(i) + "("))
                << i;
        }
    }
    // At least one refusal per endless exchange.
    EXPECT_GE(budget->refusals(), kEndless);
    EXPECT_GT(budget->peak(), kSmallBudget * 3 / 8);  // a refusal comes with over half of three quarters held
    EXPECT_LE(budget->peak(), kSmallBudget);
    EXPECT_EQ(budget->held(), 0u);
    setFault(53, "page", "none");
}

TEST_F(WinHttpEngineWindowsTest, RedirectsAreFollowedUnlessDisabled) {
    Text headers;
    int32_t status = 0;
    // The redirect is followed through to the product page.
    Bytes body = webRequest(*engine_, shop().url("/u/" + product(5)), {.status = &status});
    EXPECT_EQ(status, 200);
    EXPECT_THAT(asString(body), HasSubstr("<title>"));

    // With noRedirect, the 3xx itself comes back, and its Location can be read from the headers.
    body = webRequest(*engine_, shop().url("/u/" + product(5)),
                      {.responseHeaders = &headers, .status = &status, .noRedirect = true});
    EXPECT_EQ(status / 100, 3);
    EXPECT_THAT(headers.str(), HasSubstr("Location: /" + product(5) + ".html"));
}

TEST_F(WinHttpEngineWindowsTest, TheObserverHearsOfEveryFinishedExchange) {
    struct Heard {
        std::string url;
        bool ok;
        int32_t status;
    };
    std::mutex mutex;
    std::vector<Heard> heard;
    engine_->setExchangeObserver([&](const ExchangeRecord& record) {
        const std::lock_guard lock(mutex);
        heard.push_back({std::string(record.url), record.ok, record.status});
    });
    const std::string found = shop().url("/" + product(1) + ".html");
    const std::string missing = shop().url("/999.html");
    // A non-http scheme is refused, yet the observer still hears of it, with ok false.
    const std::string refused = "ftp://localhost/x";
    for (const std::string& url : {found, missing, refused})
        webRequest(*engine_, url);

    const std::lock_guard lock(mutex);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].url, found);
    EXPECT_TRUE(heard[0].ok);
    EXPECT_EQ(heard[0].status, 200);
    EXPECT_EQ(heard[1].url, missing);
    // 404 still counts as ok: ok means the exchange completed, not that the status was 2xx.
    EXPECT_TRUE(heard[1].ok);
    EXPECT_EQ(heard[1].status, 404);
    EXPECT_EQ(heard[2].url, refused);
    EXPECT_FALSE(heard[2].ok);
    EXPECT_EQ(heard[2].status, 0);
}

TEST_F(WinHttpEngineWindowsTest, OnlyHttpAndHttpsUrlsAreFetched) {
    const std::string port = std::to_string(shop().port);
    for (const std::string& url :
         {"ftp://localhost:" + port + "/x", std::string("file:///C:/windows/win.ini"),
          "localhost:" + port + "/" + product(1) + ".html", std::string("not a url")}) {
        int32_t status = -1;
        EXPECT_THAT(webRequest(*engine_, url, {.status = &status}), IsEmpty()) << url;
        EXPECT_EQ(status, 0) << url;
    }
}

TEST_F(WinHttpEngineWindowsTest, AnInvalidHeaderFailsAloneAndALaterSameNameReplaces) {
    const std::string probe = probeOfThisTest();
    auto request = engine_->makeRequest();
    ASSERT_TRUE(request->open("GET", shop().url("/" + product(1) + ".html?probe=" + probe)));
    // A space makes the name invalid, so only this call fails and the request stays usable.
    EXPECT_FALSE(request->setRequestHeader("Bad Name", "x"));
    EXPECT_FALSE(request->setRequestHeader("X-Split", "a\r\nInjected: 1"));
    // The explicit length 3 keeps the embedded zero in the value.
    EXPECT_FALSE(request->setRequestHeader("X-Nul", std::string_view("a\0b", 3)));
    EXPECT_TRUE(request->setRequestHeader("X-Kept", "1"));
    // A later call with the same name in another case replaces the earlier value, so the shop
    // records 2.
    EXPECT_TRUE(request->setRequestHeader("x-kept", "2"));
    // Synchronous send with an empty body.
    ASSERT_TRUE(request->send(std::string_view()));
    EXPECT_EQ(request->status(), 200);
    const auto lines = recorded(probe);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("\"X-Kept\":\"2\""));
    EXPECT_THAT(lines[0], Not(HasSubstr("Injected")));
    EXPECT_THAT(lines[0], Not(HasSubstr("X-Split")));
    EXPECT_THAT(lines[0], Not(HasSubstr("Bad")));
}

TEST_F(WinHttpEngineWindowsTest, AUrlWithALineBreakAddsNoHeaderAndFailsTheExchange) {
    const std::string probe = probeOfThisTest();
    const std::string url = shop().url("/" + product(1) + ".html?probe=" + probe);
    for (const char* tail : {"\r\nX-Injected: 1", "\nX-Injected: 1", "\rX-Injected: 1"}) {
        Text cookie = "pin=me";
        int32_t status = -1;
        EXPECT_THAT(webRequest(*engine_, url + tail, {.cookie = &cookie, .status = &status}), IsEmpty())
            << tail;
        EXPECT_EQ(status, 0) << tail;
        // The request object itself refuses such a URL too, whoever drives it.
        auto request = engine_->makeRequest();
        // open refuses each of the three tails.
        EXPECT_FALSE(request->open("GET", url + tail)) << tail;
        // send after a refused open also fails.
        EXPECT_FALSE(request->send(std::string_view())) << tail;
    }
    EXPECT_THAT(recorded(probe), IsEmpty());  // the exchanges end before the network: nothing arrived
}

// A plain-http listener on 127.0.0.1 inside the test process. "/redirect?to=<location>" answers 302
// with that Location (as written), anything else 200 "ok"; each request head that arrives is kept.
class RecordingListener {
  public:
    RecordingListener() {
        WSADATA data{};
        // Each instance has its own WSAStartup, balanced in the destructor only when it succeeded.
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        // On any failure port_ stays 0 and no thread starts; the tests check port() for that.
        if (listener_ == INVALID_SOCKET ||
            bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            listen(listener_, SOMAXCONN) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Started last, once port_ is known.
        thread_ = std::thread([this] { serve(); });
    }
    ~RecordingListener() {
        if (thread_.joinable()) {
            // Set before the wake connection, so serve sees it as soon as accept returns.
            quit_ = true;
            // A connection of its own wakes the accept the thread waits in.
            const SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<u_short>(port_));
            // The connect result is not checked; its only job is to make accept return.
            connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // Joined before the wake socket is closed, so serve has already taken that connection.
            thread_.join();
            closesocket(wake);
        }
        // The listener is closed only after the thread has stopped using it.
        if (listener_ != INVALID_SOCKET) closesocket(listener_);
        if (started_) WSACleanup();
    }
    RecordingListener(const RecordingListener&) = delete;
    RecordingListener& operator=(const RecordingListener&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }
    std::vector<std::string> heads() {
        const std::lock_guard lock(mutex_);
        // A copy is returned under the lock, since serve appends from its own thread.
        return heads_;
    }

  private:
    void serve() {
        for (;;) {
            // Blocks until a client connects; a failed accept ends the thread.
            const SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            if (quit_) {
                closesocket(client);
                return;
            }
            std::string head;
            char buffer[4096];
            // Reads until the blank line ending the head, or 64 KiB; any request body is left
            // unread.
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
                const int n = recv(client, buffer, sizeof buffer, 0);
                // A closed or failed connection ends the reading with what has arrived so far.
                if (n <= 0) break;
                head.append(buffer, static_cast<size_t>(n));
            }
            {
                const std::lock_guard lock(mutex_);
                heads_.push_back(head);
            }
            // "GET <target> HTTP/1.1"
            const size_t from = head.find(' ') + 1;
            // The text between the first two spaces: "GET /redirect?to=/landing HTTP/1.1" gives
            // "/redirect?to=/landing".
            const std::string target = head.substr(from, head.find(' ', from) - from);
            const std::string redirect = "/redirect?to=";
            // Location is echoed exactly as written. Connection: close gives every request its own
            // connection, so each head stands for one request.
            const std::string reply =
                target.rfind(redirect, 0) == 0
                    ? "HTTP/1.1 302 Found\r\nLocation: " + target.substr(redirect.size()) +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                    : std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            send(client, reply.data(), static_cast<int>(reply.size()), 0);
            // Shutting down the send side before closing sends the reply out ahead of a graceful
            // end.
            shutdown(client, SD_SEND);
            closesocket(client);
        }
    }

    bool started_ = false;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    // Atomic because the destructor writes it on one thread while serve reads it on another.
    std::atomic<bool> quit_{false};
    std::thread thread_;
    std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<std::string> heads_;
};

// The value of a header line in a request head, or "(none)".
std::string headerIn(const std::string& head, const std::string& name) {
    // Looking for CR LF before the name keeps the request line from matching and requires the name
    // at the start of a line, in exactly this case.
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "(none)";
    // +4 skips the CR LF before the name and ": " after it, so "Cookie" in "...\r\nCookie:
    // pin=me\r\n" gives "pin=me".
    const size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
}

TEST_F(WinHttpEngineWindowsTest, TheCookieFollowsARedirectOnlyWithinItsOrigin) {
    RecordingListener first;
    RecordingListener second;
    ASSERT_NE(first.port(), 0);
    ASSERT_NE(second.port(), 0);
    struct Case {
        std::string what;
        std::string to;      // the Location the first listener answers with
        bool secondGetsIt;   // where the redirected request arrives: the second listener, or the first
        std::string cookie;  // the Cookie it carries there
    };
    // Only a path or the same scheme, host and port keeps the cookie; the same port under the name
    // localhost counts as another origin.
    const Case cases[] = {
        {"a path", "/landing", false, "pin=me"},
        {"the same origin written out", first.url("127.0.0.1", "/landing"), false, "pin=me"},
        {"another port", second.url("127.0.0.1", "/landing"), true, "(none)"},
        {"another host name, the same port", first.url("localhost", "/landing"), false, "(none)"},
    };
    for (const Case& c : cases) {
        const size_t firstBefore = first.heads().size();
        const size_t secondBefore = second.heads().size();
        Text cookie = "pin=me";
        int32_t status = 0;
        const Bytes body = webRequest(*engine_, first.url("127.0.0.1", "/redirect?to=" + c.to),
                                      {.cookie = &cookie, .headers = "X-Probe: 1", .status = &status});
        EXPECT_EQ(status, 200) << c.what;
        EXPECT_EQ(asString(body), "ok") << c.what;
        const std::vector<std::string> atFirst = first.heads();
        const std::vector<std::string> atSecond = second.heads();
        // Two heads at first when the redirect stays there (the redirect request and /landing),
        // one when it goes to second.
        ASSERT_EQ(atFirst.size(), firstBefore + (c.secondGetsIt ? 1 : 2)) << c.what;
        ASSERT_EQ(atSecond.size(), secondBefore + (c.secondGetsIt ? 1 : 0)) << c.what;
        // The first request always carries the cookie.
        EXPECT_EQ(headerIn(atFirst[firstBefore], "Cookie"), "pin=me") << c.what;  // the first request has it
        const std::string& landed = c.secondGetsIt ? atSecond.back() : atFirst.back();
        EXPECT_THAT(landed, HasSubstr("GET /landing ")) << c.what;
        EXPECT_EQ(headerIn(landed, "Cookie"), c.cookie) << c.what;
        EXPECT_EQ(headerIn(landed, "X-Probe"), "1") << c.what;  // the other lines go on
    }
}

TEST_F(WinHttpEngineWindowsTest, AfterARedirectElsewhereTheFirstHostIsStillAskedItself) {
    RecordingListener first;
    RecordingListener second;
    ASSERT_NE(first.port(), 0);
    ASSERT_NE(second.port(), 0);
    int32_t status = 0;
    // A redirect to second before any cookie is involved.
    webRequest(*engine_, first.url("127.0.0.1", "/redirect?to=" + second.url("127.0.0.1", "/landing")),
               {.status = &status});
    ASSERT_EQ(status, 200);
    Text cookie = "pin=me";
    webRequest(*engine_, first.url("127.0.0.1", "/next"), {.cookie = &cookie, .status = &status});
    EXPECT_EQ(status, 200);
    const std::vector<std::string> atFirst = first.heads();
    const std::vector<std::string> atSecond = second.heads();
    // /next went to first and not to second, the host of the earlier redirect, and carried the
    // cookie.
    ASSERT_EQ(atFirst.size(), 2u);
    ASSERT_EQ(atSecond.size(), 1u);
    EXPECT_THAT(atFirst[1], HasSubstr("GET /next "));
    EXPECT_EQ(headerIn(atFirst[1], "Cookie"), "pin=me");
}

}  // namespace
}  // namespace jdsm
