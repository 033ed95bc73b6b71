// webRequest over the curl engine against HTTPS servers on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "http/CurlEngine.h"
#include "http/HeaderRules.h"
#include "http/HttpSettings.h"
#include "http/WebRequest.h"
#include "http/tests/ConnectProxy.h"
#include "http/tests/TestServer.h"

namespace jdsm {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::TestServer;

// Holds a response back until the test lets it go (or a generous bound passes).
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;

    // Returns once release has run or after 10 seconds, whichever comes first; the predicate
    // absorbs spurious wake-ups, and since open is never reset every wait after a release returns
    // at once.
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return open; });
    }
    void release() {
        // Setting open under the lock means a waiter cannot check the predicate, miss the change
        // and then sleep through the notify.
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// "/echo" answers with the method, the request header lines and the body it received.
std::string echo(const httplib::Request& req) {
    // The layout is the method line, one "Name: value" line per request header, an empty line,
    // then the raw body; echoedHeader depends on this shape.
    std::string out = req.method + "\n";
    for (const auto& [name, value] : req.headers)
        out += name + ": " + value + "\n";
    return out + "\n" + req.body;
}

// The value of one header line in an echo, or "(none)".
std::string echoedHeader(const Bytes& echoBody, const std::string& name) {
    const std::string text(echoBody.begin(), echoBody.end());
    // The leading newline keeps the method line from ever matching and makes the name match only
    // at the start of a header line; the match is case-sensitive and the first such line wins.
    const size_t at = text.find("\n" + name + ": ");
    if (at == std::string::npos) return "(none)";
    const size_t from = at + name.size() + 3;
    return text.substr(from, text.find('\n', from) - from);
}

std::string asString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Created in SetUpTestSuite before the server starts, so the /stall handler never dereferences
// null; the handler runs on a server thread while the test body releases it.
Gate* gStall = nullptr;

// Requests to "/held" that have reached the server, and the gate that holds their replies back.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void arrive() {
        const std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    // Returns false if fewer than n arrivals have been counted after 10 seconds, letting the
    // caller fail instead of hanging.
    bool await(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
};
Gate* gHeld = nullptr;
Arrivals* gHeldArrivals = nullptr;

// Installs the same routes on the suite's server and on the extra servers some tests build, so
// every TestServer answers the same paths.
void routes(httplib::Server& server) {
    const auto echoHandler = [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(echo(req), "text/plain");
    };
    server.Get("/echo", echoHandler);
    server.Post("/echo", echoHandler);
    server.Put("/echo", echoHandler);
    // Step 1 sets two cookies, step 2 replaces uid and adds lang, step 3 sets sid to "deleted",
    // which the merge treats as removal; any other step sets none. Each reply also echoes the
    // request, so the test sees which Cookie line went out.
    server.Get("/cookies", [](const httplib::Request& req, httplib::Response& res) {
        const std::string step = req.get_param_value("step");
        if (step == "1") {
            res.set_header("Set-Cookie", "sid=1; Path=/; HttpOnly");
            res.set_header("Set-Cookie", "uid=2");
        } else if (step == "2") {
            res.set_header("Set-Cookie", "uid=3; Max-Age=60");
            res.set_header("Set-Cookie", "lang=zh");
        } else if (step == "3") {
            res.set_header("Set-Cookie", "sid=deleted; Path=/");
        }
        res.set_content(echo(req), "text/plain");
    });
    server.Get("/redirect",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    server.Get("/redirect-to", [](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(req.get_param_value("to"));
    });
    server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        // Three seconds outlasts a 2-second limit but not the default or an untouched one, which
        // is what the time-out tests compare.
        std::this_thread::sleep_for(std::chrono::seconds(3));  // longer than a 2-second limit allows
        res.set_content("slow", "text/plain");
    });
    server.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
        // Blocks the server thread until the test releases the gate or 10 seconds pass, so the
        // client sees a connection that answers nothing.
        gStall->wait();
        res.set_content("late", "text/plain");
    });
    server.Get("/held", [](const httplib::Request&, httplib::Response& res) {
        // Counting the arrival before blocking lets the test wait until every request is really
        // under way before it stops the engine.
        gHeldArrivals->arrive();
        gHeld->wait();
        res.set_content("late", "text/plain");
    });
    server.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
        // The body is exactly n bytes; std::stoul throws if n is missing or not a number.
        res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "application/octet-stream");
    });
    server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        // The provider reports success on every call while the write succeeds, so the body never
        // ends and only the client's size cap stops the transfer.
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            static const std::string block(1 << 16, 'x');
            return sink.write(block.data(), block.size());
        });
    });
}

// One server and one engine serve every test in the suite; tests that change global settings
// restore them, and tests that open connections to short-lived servers close idle ones before
// those servers go away.
class CurlRequestTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The globals exist before the server is created, because its handlers dereference them as
        // soon as a request arrives.
        gStall = new Gate();
        gHeld = new Gate();
        gHeldArrivals = new Arrivals();
        server = new TestServer(routes);
        engine = makePlatformRequestEngine();
        // Trusted through the extra CA file, as a deployment behind its own CA would be.
        setExtraCaFile(server->certificates().caFile);
    }
    static void TearDownTestSuite() {
        // Releasing the gates first frees any handler still blocked, so stopping the server does
        // not wait out the 10-second bound; then connections and the engine go before the server,
        // and the globals last, after no handler can run.
        gStall->release();
        gHeld->release();
        engine->closeIdleConnections();
        engine.reset();
        delete server;
        delete gStall;
        delete gHeld;
        delete gHeldArrivals;
    }
    static TestServer* server;
    static std::shared_ptr<RequestEngine> engine;
};
TestServer* CurlRequestTest::server = nullptr;
std::shared_ptr<RequestEngine> CurlRequestTest::engine;

// With only a URL, webRequest still sends the default lines, and the Referer line equals the
// requested URL itself.
TEST_F(CurlRequestTest, UrlAloneSendsTheDefaultLines) {
    const Text url = server->url("/echo");
    Text headers;
    int32_t status = 0;
    const Bytes body = webRequest(*engine, url, {.responseHeaders = &headers, .status = &status});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(echoedHeader(body, "Accept"), "*/*");
    EXPECT_EQ(echoedHeader(body, "Referer"), url.str());
    EXPECT_EQ(echoedHeader(body, "Accept-Language"), "zh-cn");
    EXPECT_EQ(echoedHeader(body, "User-Agent"), "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    EXPECT_EQ(echoedHeader(body, "Cookie"), "(none)");
    EXPECT_EQ(echoedHeader(body, "Expect"), "(none)");
    // The header block: lines separated by CR LF, no status line, no trailing empty line.
    EXPECT_THAT(headers.str(), HasSubstr("Content-Type: text/plain\r\n"));
    EXPECT_THAT(headers.str(), Not(HasSubstr("HTTP/1.1")));
    EXPECT_NE(headers.str().substr(headers.str().size() - 2), "\r\n");
}

TEST_F(CurlRequestTest, AffiliateShapeCarriesTheCookieAndFollowsItsChanges) {
    Text cookie = "pin=me; sid=0";
    const auto call = [&](const char* step) {
        return webRequest(
            *engine, server->url(std::string("/cookies?step=") + step),
            {.method = HttpMethod::get, .cookie = &cookie, .headers = "User-Agent: jxj/3.5.22"});
    };
    // Step 1 sets sid and uid; the merge puts the new pairs first and keeps only old pairs whose
    // names were not set again, so sid=0 is replaced and pin=me stays last.
    Bytes body = call("1");
    EXPECT_EQ(echoedHeader(body, "User-Agent"), "jxj/3.5.22");
    EXPECT_EQ(echoedHeader(body, "Cookie"), "pin=me; sid=0");
    EXPECT_EQ(cookie, "sid=1; uid=2; pin=me");

    // The previous merge is what goes out; then uid=3 and lang=zh lead, followed by the old sid=1
    // and pin=me, while the old uid=2 is dropped.
    body = call("2");
    EXPECT_EQ(echoedHeader(body, "Cookie"), "sid=1; uid=2; pin=me");
    EXPECT_EQ(cookie, "uid=3; lang=zh; sid=1; pin=me");

    // A value of "deleted" removes sid instead of storing it.
    body = call("3");
    EXPECT_EQ(cookie, "uid=3; lang=zh; pin=me");

    // With no Set-Cookie lines the variable is left as it was, and is still what gets sent.
    body = call("none");
    EXPECT_EQ(echoedHeader(body, "Cookie"), "uid=3; lang=zh; pin=me");
    EXPECT_EQ(cookie, "uid=3; lang=zh; pin=me");
}

TEST_F(CurlRequestTest, ResponseCookiesWithoutACookieVariable) {
    Text cookies;
    Text headers;
    webRequest(*engine, server->url("/cookies?step=1"),
               {.responseCookies = &cookies, .responseHeaders = &headers});
    // The response cookies are the pairs from the Set-Cookie lines, attributes removed, and match
    // what collectResponseCookies extracts from the same header block.
    EXPECT_EQ(cookies, "sid=1; uid=2");
    EXPECT_EQ(collectResponseCookies(headers), "sid=1; uid=2");
}

TEST_F(CurlRequestTest, BodiesTravelAsTextOrBytes) {
    Bytes body = webRequest(*engine, server->url("/echo"), {.method = HttpMethod::post, .body = "a=1&b=2"});
    // A text body with no Content-Type line given goes out as form-urlencoded.
    EXPECT_EQ(echoedHeader(body, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_THAT(asString(body), ::testing::EndsWith("\n\na=1&b=2"));

    // When bodyBytes is given it is what is sent and the text body is ignored; the bytes include a
    // zero and 0xFF to show they pass untouched.
    const Bytes bytes = {'x', 0, 0xFF, 'y'};
    body = webRequest(*engine, server->url("/echo"),
                      {.method = HttpMethod::put, .body = "ignored", .bodyBytes = bytes});
    // The expected string takes an explicit length of 6 because the literal contains a zero byte,
    // which would otherwise end it after three characters.
    EXPECT_EQ(asString(body).substr(asString(body).size() - 6), std::string("\n\nx\0\xFFy", 6));
}

TEST_F(CurlRequestTest, RedirectsAreFollowedUnlessSwitchedOff) {
    int32_t status = 0;
    Bytes body = webRequest(*engine, server->url("/redirect"), {.status = &status});
    EXPECT_EQ(status, 200);
    // Following the redirect yields the echo's reply, whose first line is the method.
    EXPECT_EQ(asString(body).substr(0, 4), "GET\n");

    Text headers;
    body = webRequest(*engine, server->url("/redirect"),
                      {.responseHeaders = &headers, .status = &status, .noRedirect = true});
    // With redirects off, the 302 itself is returned and its Location line is readable in the
    // header block.
    EXPECT_EQ(status, 302);
    EXPECT_THAT(headers.str(), HasSubstr("Location: /echo"));
}

// A second listener on 127.0.0.1 that echoes what reaches it: plain http, or https with the
// certificate of the suite's server (so that the same CA vouches for it on its other port).
class EchoListener {
  public:
    // Binding before the thread starts makes port_ known when the constructor returns, and the
    // spin on is_running keeps the first request from arriving before listening has begun.
    explicit EchoListener(const testtls::Certificates* tls = nullptr)
        : scheme_(tls ? "https" : "http"),
          server_(tls ? std::make_unique<httplib::SSLServer>(tls->certFile.c_str(), tls->keyFile.c_str())
                      : std::make_unique<httplib::Server>()) {
        server_->Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(echo(req), "text/plain");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running())
            std::this_thread::yield();
    }
    // Stop ends listen_after_bind, so the join returns; server_ must stay alive until the thread
    // is joined.
    ~EchoListener() {
        server_->stop();
        thread_.join();
    }
    EchoListener(const EchoListener&) = delete;
    EchoListener& operator=(const EchoListener&) = delete;
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return scheme_ + "://" + hostAndPort() + path; }

  private:
    std::string scheme_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(CurlRequestTest, TheCookieFollowsARedirectOnlyWithinItsOrigin) {
    EchoListener otherPort(&server->certificates());
    EchoListener plain;
    // The Host the echo sees for a redirect back to the suite server itself.
    const std::string here = "127.0.0.1:" + std::to_string(server->port());
    struct Case {
        std::string to;         // the Location of the redirect
        std::string arrivesAt;  // the Host the echo saw
        std::string cookie;     // the Cookie it saw
    };
    // A relative Location and the same absolute URL keep the cookie; localhost on the same port is
    // another host, another port is another origin, and plain http is a step down, so those three
    // drop it.
    const Case cases[] = {
        {"/echo", here, "pin=me"},
        {server->url("/echo"), here, "pin=me"},
        {"https://localhost:" + std::to_string(server->port()) + "/echo",
         "localhost:" + std::to_string(server->port()), "(none)"},
        {otherPort.url("/echo"), otherPort.hostAndPort(), "(none)"},
        {plain.url("/echo"), plain.hostAndPort(), "(none)"},  // down to http, on another port
    };
    for (const Case& c : cases) {
        Text cookie = "pin=me";
        int32_t status = 0;
        // Each case starts from a fresh cookie variable, so one case's outcome cannot carry into
        // the next.
        const Bytes body = webRequest(*engine, server->url("/redirect-to?to=" + c.to),
                                      {.cookie = &cookie, .headers = "X-Probe: 1", .status = &status});
        EXPECT_EQ(status, 200) << c.to;
        EXPECT_EQ(echoedHeader(body, "Host"), c.arrivesAt) << c.to;
        EXPECT_EQ(echoedHeader(body, "Cookie"), c.cookie) << c.to;
        EXPECT_EQ(echoedHeader(body, "X-Probe"), "1") << c.to;  // the other lines go on
    }
    // Closing idle connections before the listeners' destructors run keeps their stop from waiting
    // on connections the engine holds open.
    engine->closeIdleConnections();
}

TEST_F(CurlRequestTest, AUrlWithALineBreakNeverReachesTheServer) {
    // The engine's request object refuses it, whoever drives it.
    const auto request = engine->makeRequest();
    ASSERT_NE(request, nullptr);
    // The bare CR, bare LF and CR LF variants are each refused at open, a send after the refused
    // open also fails, and no status is recorded.
    for (const char* tail : {"\r\nX-Injected: 1", "\nX-Injected: 1", "\rX-Injected: 1"}) {
        EXPECT_FALSE(request->open("GET", server->url("/echo?q=1") + tail)) << tail;
        EXPECT_FALSE(request->send(std::string_view())) << tail;
        EXPECT_EQ(request->status(), 0) << tail;
    }
    // The same request object still accepts a well-formed URL afterwards, so a refusal leaves it
    // usable.
    EXPECT_TRUE(request->open("GET", server->url("/echo?q=1")));
}

TEST_F(CurlRequestTest, TimeOutsOfTwoSecondsEndAStalledExchange) {
    int32_t status = -1;
    Text headers = "before";
    const Bytes body = webRequest(*engine, server->url("/stall"),
                                  {.responseHeaders = &headers, .status = &status, .timeoutSeconds = 2});
    // The gate is released only after the call has returned, so the client is seen to give up on
    // its own; releasing it frees the server thread.
    gStall->release();
    EXPECT_THAT(body, IsEmpty());
    // On failure the outputs are overwritten: status goes from -1 to 0 and the header text from
    // "before" to empty.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(headers, "");
}

TEST_F(CurlRequestTest, DefaultAndUntouchedTimeOutsOutlastASlowServer) {
    int32_t statusDefault = 0;
    int32_t statusUntouched = 0;
    // Zero and -1 both end up outlasting the 3-second reply; running the two calls at once keeps
    // the test near 3 seconds instead of 6.
    std::thread untouched([&] {
        webRequest(*engine, server->url("/slow"), {.status = &statusUntouched, .timeoutSeconds = -1});
    });
    webRequest(*engine, server->url("/slow"), {.status = &statusDefault, .timeoutSeconds = 0});
    untouched.join();
    EXPECT_EQ(statusDefault, 200);
    EXPECT_EQ(statusUntouched, 200);
}

TEST_F(CurlRequestTest, RefusedConnectionIsAFailedExchange) {
    // A port that was just free: nothing listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Binding to port 0 gets a free port from the system, getsockname reads which one, and closing
    // the socket leaves it with no listener.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);

    Text cookie = "a=1;  a=2";
    Text headers = "before";
    int32_t status = -1;
    const Bytes body = webRequest(*engine, "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/",
                                  {.cookie = &cookie, .responseHeaders = &headers, .status = &status});
    EXPECT_THAT(body, IsEmpty());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(headers, "");
    // Even on a failed exchange the cookie variable is normalised: spaces go and of two pairs
    // named a only the first stays.
    EXPECT_EQ(cookie, "a=1");
}

TEST_F(CurlRequestTest, UntrustedCertificateIsRefusedUnlessTheCallerOptsIn) {
    TestServer stranger(routes);  // its own CA, which nothing trusts
    int32_t status = -1;
    // The stranger's certificate comes from a CA that neither the system nor the extra CA file
    // vouches for, so the handshake fails and the result is empty with status 0.
    EXPECT_THAT(webRequest(*engine, stranger.url("/echo"), {.status = &status}), IsEmpty());
    EXPECT_EQ(status, 0);

    EXPECT_THAT(
        webRequest(*engine, stranger.url("/echo"), {.status = &status, .acceptInvalidCertificates = true}),
        Not(IsEmpty()));
    EXPECT_EQ(status, 200);

    // Opting in once does not leak into later calls on the same pooled connections.
    EXPECT_THAT(webRequest(*engine, stranger.url("/echo"), {.status = &status}), IsEmpty());
    EXPECT_EQ(status, 0);
    engine->closeIdleConnections();
}

TEST_F(CurlRequestTest, ExtraCaFileDecidesWhichPrivateAuthorityIsTrusted) {
    // The suite's CA file is saved here and restored below, because later tests rely on it.
    const std::string caFile = extraCaFile();
    TestServer other(routes);  // a server no connection or TLS session exists for yet
    int32_t status = -1;
    // A path that does not exist leaves the private CA untrusted, so the new server is refused.
    setExtraCaFile("/nonexistent/ca.pem");
    EXPECT_THAT(webRequest(*engine, other.url("/echo"), {.status = &status}), IsEmpty());
    EXPECT_EQ(status, 0);
    setExtraCaFile(other.certificates().caFile);
    EXPECT_THAT(webRequest(*engine, other.url("/echo"), {.status = &status}), Not(IsEmpty()));
    EXPECT_EQ(status, 200);
    setExtraCaFile(caFile);
    engine->closeIdleConnections();  // the other server's tear-down would wait for its kept-alive one
}

TEST_F(CurlRequestTest, ProxyWithCredentialsTunnelsAndKeepsThePasswordFromTheServer) {
    // The proxy accepts only this exact Basic credential, the Base64 of "user:s3cret".
    testing::ConnectProxy proxy("Basic " + encodeBase64(textToBytes("user:s3cret")).str());
    const Text proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
    int32_t status = 0;
    const Bytes body = webRequest(
        *engine, server->url("/echo"),
        {.status = &status, .proxy = proxyAddress, .proxyUser = "user", .proxyPassword = "s3cret"});
    EXPECT_EQ(status, 200);
    // The credential is sent to the proxy on the CONNECT, not through the tunnel, so the server
    // never sees it.
    EXPECT_EQ(echoedHeader(body, "Proxy-Authorization"), "(none)");
    ASSERT_FALSE(proxy.requestHeads().empty());
    // The last request head the proxy received is the CONNECT naming the target host and port.
    EXPECT_THAT(proxy.requestHeads().back(),
                HasSubstr("CONNECT 127.0.0.1:" + std::to_string(server->port())));

    // Without a user the proxy turns the tunnel down.
    EXPECT_THAT(webRequest(*engine, server->url("/echo"), {.status = &status, .proxy = proxyAddress}),
                IsEmpty());
    EXPECT_EQ(status, 0);
    engine->closeIdleConnections();
}

TEST_F(CurlRequestTest, EndlessBodyStopsAtTheCap) {
    int32_t status = -1;
    // The endless body passes the engine's default cap, and the whole exchange then fails with an
    // empty result and status 0.
    EXPECT_THAT(webRequest(*engine, server->url("/endless"), {.status = &status}), IsEmpty());
    EXPECT_EQ(status, 0);
    // The handle goes on working afterwards.
    EXPECT_THAT(webRequest(*engine, server->url("/echo"), {.status = &status}), Not(IsEmpty()));
    EXPECT_EQ(status, 200);
}

TEST_F(CurlRequestTest, BodyCapBoundary) {
    // An engine with its own cap of 1000 bytes, separate from the shared one.
    const auto capped = makeCurlEngine({.maxBodyBytes = 1000});
    ASSERT_NE(capped, nullptr);
    auto request = capped->makeRequest();
    ASSERT_NE(request, nullptr);
    int32_t status = -1;
    // A body of exactly the cap is accepted in full, and one byte more fails; both calls reuse the
    // same request object, so the failure follows a success on it.
    EXPECT_EQ(
        webRequest(*capped, server->url("/sized?n=1000"), {.status = &status, .requestObject = request.get()})
            .size(),
        1000u);
    EXPECT_EQ(status, 200);
    EXPECT_THAT(webRequest(*capped, server->url("/sized?n=1001"),
                           {.status = &status, .requestObject = request.get()}),
                IsEmpty());
    EXPECT_EQ(status, 0);
}

TEST_F(CurlRequestTest, HeaderInjectionIsRejected) {
    // The bare LF makes the header text unacceptable as a whole, so neither X-A nor X-Injected
    // reaches the server.
    const Bytes body = webRequest(*engine, server->url("/echo"), {.headers = "X-A: 1\nX-Injected: 2"});
    EXPECT_EQ(echoedHeader(body, "X-Injected"), "(none)");
    EXPECT_EQ(echoedHeader(body, "X-A"), "(none)");
    EXPECT_EQ(echoedHeader(body, "Accept"), "*/*");  // the other lines still go out
}

TEST_F(CurlRequestTest, ManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 25;
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    // Eight threads send 25 requests each through the one shared engine; the tag echoed back shows
    // each reply belongs to the request that got it.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string tag = std::to_string(t) + "-" + std::to_string(i);
                int32_t status = 0;
                const Bytes body = webRequest(*engine, server->url("/echo"),
                                              {.headers = "X-Tag: " + tag, .status = &status});
                // Each thread writes only its own slot of good, so the counters need no lock; they
                // are read only after every join.
                if (status == 200 && echoedHeader(body, "X-Tag") == tag) ++good[static_cast<size_t>(t)];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(good[static_cast<size_t>(t)], kPerThread) << "thread " << t;
}

TEST_F(CurlRequestTest, StopEndsTheExchangesUnderWayAndRefusesNewOnesUntilResumed) {
    constexpr int kHeld = 3;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kHeld; ++i) {
        // failed is atomic because the three threads increment it at once.
        threads.emplace_back([&] {
            int32_t status = -1;
            // Without the stop the reply would come, late, once the gate gives up waiting.
            if (webRequest(*engine, server->url("/held"), {.status = &status}).empty() && status == 0)
                ++failed;
        });
    }
    // Stopping only after all three requests have reached the server shows that stop ends
    // exchanges already under way, not just ones still queued.
    ASSERT_TRUE(gHeldArrivals->await(kHeld));
    engine->stop();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), kHeld);
    // The gate is released after the joins, freeing the three server threads that are still
    // waiting on it.
    gHeld->release();

    int32_t status = -1;
    // While stopped, a new request fails at once; after resume the same engine serves requests
    // again.
    EXPECT_THAT(webRequest(*engine, server->url("/echo"), {.status = &status}), IsEmpty());
    EXPECT_EQ(status, 0);
    engine->resume();
    status = 0;
    EXPECT_THAT(webRequest(*engine, server->url("/echo"), {.status = &status}), Not(IsEmpty()));
    EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace jdsm
