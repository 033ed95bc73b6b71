/*
 * Checks how webRequest turns a URL and WebRequestOptions into calls on a request object. It runs
 * webRequest over RecordingRequest, a fake that appends one text line to the fixture's log for
 * every call and answers with the fixture's canned response. Each test sets response and options,
 * then calls run (or webRequestWith and webRequestAsyncWith directly, to supply another maker). It
 * compares the log, or the log lines with a given prefix, against the expected order of timeout,
 * proxy, open, certificate, credential, header and send steps. It then checks what was written
 * back into the caller's cookie, header, status and body variables.
 */
#include "http/WebRequest.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/tests/RecordingRequest.h"

namespace jdsm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingRequest;

// Besides being the address fetched, kUrl is the expected Referer value of the default lines,
// because these tests expect the URL itself to be sent as Referer.
constexpr const char* kUrl = "https://shop.test/item";
// The whole log line of the default user-agent header, "header " prefix included, so expectations
// can compare it as one element.
constexpr const char* kUserAgent = "header User-Agent=Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Runs webRequest over the recording fake and keeps what it recorded.
class WebRequestTest : public ::testing::Test {
  protected:
    // The maker captures this, so each request object webRequestWith makes writes into this
    // fixture's log and answers with whatever response holds at that moment. Empty options give
    // the exchange expected in UrlAloneRunsTheDefaultExchange.
    Bytes run(const Text& url, const WebRequestOptions& options = {}) {
        return webRequestWith([this] { return std::make_unique<RecordingRequest>(log, response); }, url,
                              options);
    }

    // The recorded lines that start with `prefix`.
    std::vector<std::string> calls(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : log) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

    // Appended to in call order by every RecordingRequest this fixture makes; run never clears it,
    // so tests that call run in a loop clear it first.
    std::vector<std::string> log;
    // Body bytes, raw header block and status, in the order the brace initialisations give them; a
    // default-constructed value stands for a failed exchange.
    RecordingRequest::Response response;
};

TEST_F(WebRequestTest, UrlAloneRunsTheDefaultExchange) {
    response = {textToBytes("body"), "Server: x\r\nSet-Cookie: a=1", 200};
    EXPECT_EQ(run(kUrl), textToBytes("body"));
    // With no options and GET, the expected sequence is the 15-second timeouts, then open,
    // certificate verification, four default header lines, and a send of empty text.
    EXPECT_THAT(log,
                ElementsAre("timeouts 15000 15000 15000 15000", std::string("open GET ") + kUrl,
                            "verify certificates", "header Accept=*/*", std::string("header Referer=") + kUrl,
                            "header Accept-Language=zh-cn", kUserAgent, "send text "));
}

TEST_F(WebRequestTest, MethodIndexOutsideTheTableSendsGet) {
    const std::pair<int32_t, const char*> cases[] = {
        // indexes, cast as from an older caller
        {0, "GET"},   {1, "POST"},    {2, "HEAD"}, {3, "PUT"}, {4, "OPTIONS"}, {5, "DELETE"},
        {6, "TRACE"}, {7, "CONNECT"}, {8, "GET"},  {9, "GET"}, {-3, "GET"}};
    for (const auto& [method, name] : cases) {
        log.clear();
        // The cast from int reproduces a value stored by an older caller; 8, 9 and -3 name no
        // enumerator, and the expectations require each of them to open with GET.
        run(kUrl, {.method = static_cast<HttpMethod>(method)});
        EXPECT_THAT(calls("open"), ElementsAre(std::string("open ") + name + " " + kUrl)) << method;
        // Only index 1 (POST) adds the form Content-Type line; every other index adds none,
        // including the ones that fall back to GET.
        EXPECT_EQ(calls("header Content-Type").size(), method == 1 ? 1u : 0u) << method;
    }
}

TEST_F(WebRequestTest, PostGetsTheFiveDefaultLinesInOrder) {
    run(kUrl, {.method = HttpMethod::post});
    // Content-Type is expected last, after the same four lines a GET gets.
    EXPECT_THAT(calls("header"), ElementsAre("header Accept=*/*", std::string("header Referer=") + kUrl,
                                             "header Accept-Language=zh-cn", kUserAgent,
                                             "header Content-Type=application/x-www-form-urlencoded"));
}

TEST_F(WebRequestTest, MarkersAnywhereInAnyCaseSuppressDefaults) {
    struct Case {
        const char* url;
        const char* headers;
        std::vector<std::string> sent;
    };
    // Each case gives the URL, the caller's header text, and every header line expected in order:
    // the caller's lines first, then the defaults their text did not suppress.
    const Case cases[] = {
        // A lower-case name suppresses the default and is sent capitalised.
        {kUrl,
         "user-agent: jxj/3.5.22",
         {"header User-Agent=jxj/3.5.22", "header Accept=*/*", std::string("header Referer=") + kUrl,
          "header Accept-Language=zh-cn"}},
        // A name that merely ends in the Accept marker counts as one.
        {kUrl,
         "X-Accept: a",
         {"header X-Accept=a", std::string("header Referer=") + kUrl, "header Accept-Language=zh-cn",
          kUserAgent}},
        // The URL of the Referer line holds the user-agent marker, so no default user agent follows ...
        {"https://h/?q=User-Agent:1",
         "",
         {"header Accept=*/*", "header Referer=https://h/?q=User-Agent:1", "header Accept-Language=zh-cn"}},
        // ... but the Accept-Language search looks at the caller's text only.
        {"https://h/?q=Accept-Language:1",
         "",
         {"header Accept=*/*", "header Referer=https://h/?q=Accept-Language:1",
          "header Accept-Language=zh-cn", kUserAgent}},
    };
    for (const Case& c : cases) {
        log.clear();
        // Only the header lines are compared, and log is cleared so that each case sees its own
        // lines alone.
        run(c.url, {.headers = c.headers});
        EXPECT_EQ(calls("header"), c.sent) << c.headers;
    }
}

TEST_F(WebRequestTest, AUrlWithALineBreakIsRefusedBeforeAnythingIsSent) {
    // A value from a reply that reached a URL unescaped must not add a header line, in the Referer or
    // anywhere else: the exchange fails as a failed one does, and no request object is even made.
    response = {textToBytes("body"), "Set-Cookie: b=2", 200};
    // A CR LF pair, a lone LF and a lone CR are each refused, as is a URL made of nothing but CR
    // LF.
    const char* urls[] = {"https://shop.test/item?q=1\r\nX-Injected: 1", "https://shop.test/item?q=1\nX: 1",
                          "https://shop.test/item?q=1\rX: 1", "\r\n"};
    for (const char* url : urls) {
        // Run with default lines on and off: with them off the URL is never copied into a Referer
        // line, yet the exchange is expected to be refused all the same.
        for (const bool defaults : {true, false}) {
            log.clear();
            // The duplicate name and the doubled space are there to show the tidying: the first
            // a=1 survives and a=2 is dropped.
            Text cookie = "a=1;  a=2";
            Text headers = "before";
            // 77 and "before" are sentinels that the expectations require to be overwritten with 0
            // and empty text.
            int32_t status = 77;
            EXPECT_THAT(run(url, {.cookie = &cookie,
                                  .responseHeaders = &headers,
                                  .status = &status,
                                  .addDefaultHeaders = defaults}),
                        IsEmpty())
                << url;
            // An empty log shows the maker was never called, which is more than showing that
            // nothing was sent.
            EXPECT_THAT(log, IsEmpty()) << url;
            EXPECT_EQ(status, 0) << url;
            EXPECT_EQ(headers, "") << url;
            EXPECT_EQ(cookie, "a=1") << url;  // tidied as after any failed exchange
        }
    }
    // A caller's own request object is left alone as well.
    std::vector<std::string> ownLog;
    RecordingRequest own(ownLog, {textToBytes("mine"), "", 200});
    EXPECT_THAT(run(urls[0], {.requestObject = &own}), IsEmpty());
    EXPECT_THAT(ownLog, IsEmpty());
}

TEST_F(WebRequestTest, TheRefererIsTheUrlAsOneValueAfterTheCallersLines) {
    // The caller's lines keep their place before the default ones, the Referer among those.
    run("https://h/p?a=b:c;d", {.headers = "x-one: 1\r\nX-Two: 2:3"});
    // x-one is expected as X-One, because header names are normalised when no option says
    // otherwise.
    EXPECT_THAT(calls("header"), ElementsAre("header X-One=1", "header X-Two=2:3", "header Accept=*/*",
                                             "header Referer=https://h/p?a=b:c;d",
                                             "header Accept-Language=zh-cn", kUserAgent));
}

TEST_F(WebRequestTest, TimeoutSecondsGiveMillisecondsForAllFourPhases) {
    const std::pair<int32_t, const char*> cases[] = {
        // indexes, cast as from an older caller
        {0, "timeouts 15000 15000 15000 15000"},
        {-5, "timeouts 15000 15000 15000 15000"},
        {2, "timeouts 2000 2000 2000 2000"},
        {3000000, "timeouts 2147483647 2147483647 2147483647 2147483647"},  // saturates
    };
    // 0 and -5 fall back to 15 s, and positive seconds become milliseconds (2 gives 2000). 3000000
    // s would be 3e9 ms, past INT32_MAX, so the value is expected to clamp at 2147483647.
    for (const auto& [seconds, expected] : cases) {
        log.clear();
        run(kUrl, {.timeoutSeconds = seconds});
        EXPECT_THAT(calls("timeouts"), ElementsAre(expected)) << seconds;
    }
    log.clear();
    // Unlike -5, -1 leaves the request object's timeouts alone, so no timeouts call is made at
    // all.
    run(kUrl, {.timeoutSeconds = -1});
    EXPECT_THAT(calls("timeouts"), IsEmpty());
}

TEST_F(WebRequestTest, ProxyCredentialsAndCookieComeBeforeTheHeaderLines) {
    Text cookie = "sid=1";
    run(kUrl, {.cookie = &cookie,
               .headers = "X-One: 1",
               .proxy = "127.0.0.1:3128",
               .proxyUser = "user",
               .proxyPassword = "pa:ss",
               .addDefaultHeaders = false});
    // The proxy comes before open; credentials and the Basic Proxy-Authorization line come after
    // the certificate step, then Cookie, then the caller's line. With addDefaultHeaders false, no
    // Accept, Referer or user-agent line appears.
    EXPECT_THAT(log, ElementsAre("timeouts 15000 15000 15000 15000", "proxy 127.0.0.1:3128",
                                 std::string("open GET ") + kUrl, "verify certificates",
                                 "credentials user pa:ss proxy",
                                 "header Proxy-Authorization=Basic dXNlcjpwYTpzcw==", "header Cookie=sid=1",
                                 "header X-One=1", "send text "));
}

TEST_F(WebRequestTest, CredentialsNeedAProxyAndAUser) {
    // A proxy without a user: the proxy is set, but there is neither a credentials call nor a
    // Proxy-Authorization line.
    run(kUrl, {.proxy = "p:1"});
    EXPECT_THAT(calls("proxy"), ElementsAre("proxy p:1"));
    EXPECT_THAT(calls("credentials"), IsEmpty());
    EXPECT_THAT(calls("header Proxy-Authorization"), IsEmpty());

    log.clear();
    run(kUrl, {.proxyUser = "u", .proxyPassword = "p"});  // no proxy: nothing
    EXPECT_THAT(calls("credentials"), IsEmpty());

    log.clear();
    // With the server target, the credentials call names server and no Proxy-Authorization line is
    // added.
    run(kUrl, {.proxy = "p:1",
               .proxyUser = "u",
               .proxyPassword = "p",
               .credentialsTarget = CredentialsTarget::server});
    EXPECT_THAT(calls("credentials"), ElementsAre("credentials u p server"));
    EXPECT_THAT(calls("header Proxy-Authorization"), IsEmpty());
}

TEST_F(WebRequestTest, CookieMarkerIsStrippedAndTheMergeRewritesTheVariable) {
    response = {{}, "Set-Cookie: b=3; Path=/\r\nSet-Cookie: c=4", 200};

    Text cookie = "Cookie: a=1; b=2";
    Text responseCookies = "old";
    // With merging off, the cookie variable only loses its marker. responseCookies gets the
    // reply's Set-Cookie pairs joined with "; ", with attributes such as Path dropped.
    run(kUrl, {.cookie = &cookie, .responseCookies = &responseCookies, .mergeCookies = false});
    EXPECT_THAT(calls("header Cookie"), ElementsAre("header Cookie= a=1; b=2"));  // leading space kept
    EXPECT_EQ(cookie, " a=1; b=2");
    EXPECT_EQ(responseCookies, "b=3; c=4");

    log.clear();
    // The marker is matched without regard to case; the space after its colon stays in the value
    // that is sent.
    cookie = "COOKIE: a=1; b=2";
    run(kUrl, {.cookie = &cookie, .responseCookies = &responseCookies});
    EXPECT_THAT(calls("header Cookie"), ElementsAre("header Cookie= a=1; b=2"));
    // Merged, the reply's cookies come first, followed by the sent ones whose names the reply did
    // not set. b=2 gives way to b=3, a=1 is kept, and the leading space is gone.
    EXPECT_EQ(cookie, "b=3; c=4; a=1");
    EXPECT_EQ(responseCookies, "b=3; c=4; a=1");
}

TEST_F(WebRequestTest, PassedEmptyCookieDiffersFromAnOmittedOne) {
    response = {{}, "Set-Cookie: s=1", 200};
    // An empty cookie that is passed still sends an empty Cookie line, and the merge then writes
    // the reply's cookie into it.
    Text cookie;
    Text responseCookies;
    run(kUrl, {.cookie = &cookie, .responseCookies = &responseCookies});
    EXPECT_THAT(calls("header Cookie"), ElementsAre("header Cookie="));
    EXPECT_EQ(cookie, "s=1");

    log.clear();
    // Without a cookie pointer there is no Cookie line, yet responseCookies still receives the
    // reply's cookies.
    run(kUrl, {.responseCookies = &responseCookies});
    EXPECT_THAT(calls("header Cookie"), IsEmpty());
    EXPECT_EQ(responseCookies, "s=1");
}

TEST_F(WebRequestTest, KeepAliveLineIsSkippedOnlyAmongSeveralLines) {
    // A single keep-alive line is sent as it is.
    run(kUrl, {.headers = "Connection: keep-alive", .addDefaultHeaders = false});
    EXPECT_THAT(calls("header"), ElementsAre("header Connection=keep-alive"));

    log.clear();
    // Among several lines, the keep-alive one is dropped and the rest keep their order.
    run(kUrl, {.headers = "Connection: keep-alive\r\nConnection: close\r\nX: 1", .addDefaultHeaders = false});
    EXPECT_THAT(calls("header"), ElementsAre("header Connection=close", "header X=1"));

    // Without normalisation names keep their case, and the empty piece that the leading CR LF of the
    // default lines leaves is skipped.
    log.clear();
    run(kUrl, {.headers = "x-low: 1", .addDefaultHeaders = false, .normalizeHeaderNames = false});
    EXPECT_THAT(calls("header"), ElementsAre("header x-low=1"));
    log.clear();
    run(kUrl, {.normalizeHeaderNames = false});
    EXPECT_THAT(calls("header"), ElementsAre("header Accept=*/*", std::string("header Referer=") + kUrl,
                                             "header Accept-Language=zh-cn", kUserAgent));
}

TEST_F(WebRequestTest, BytesBodyWinsOverTheText) {
    run(kUrl, {.method = HttpMethod::post, .body = "text", .bodyBytes = {'b', 0, 'y'}});
    // bodyBytes is non-empty, so it is sent as bytes; the explicit length 14 keeps the embedded
    // zero inside the expected line.
    EXPECT_THAT(calls("send"), ElementsAre(std::string("send bytes b\0y", 14)));
    log.clear();
    run(kUrl, {.method = HttpMethod::post, .body = "text"});
    EXPECT_THAT(calls("send"), ElementsAre("send text text"));
}

TEST_F(WebRequestTest, RedirectAndCertificateSwitches) {
    // Both switches are off by default (the first test's log has neither line), and each adds its
    // own line when set.
    run(kUrl, {.noRedirect = true, .acceptInvalidCertificates = true});
    EXPECT_THAT(calls("no redirects"), ElementsAre("no redirects"));
    EXPECT_THAT(calls("accept"), ElementsAre("accept invalid certificates"));
}

TEST_F(WebRequestTest, NoRequestObjectLeavesEveryVariableAlone) {
    Text cookie = "Cookie: a=1";
    Text headers = "before";
    Text cookies = "before";
    int32_t status = 77;
    // A maker that returns an empty pointer abandons the exchange before anything is written back.
    // A failed exchange, by contrast, clears status and headers.
    const Bytes body = webRequestWith(
        [] { return std::unique_ptr<RequestObject>(); }, kUrl,
        {.cookie = &cookie, .responseCookies = &cookies, .responseHeaders = &headers, .status = &status});
    EXPECT_THAT(body, IsEmpty());
    // Even the "Cookie:" marker stays, so no tidying happens when no object exists.
    EXPECT_EQ(cookie, "Cookie: a=1");
    EXPECT_EQ(headers, "before");
    EXPECT_EQ(cookies, "before");
    EXPECT_EQ(status, 77);
}

TEST_F(WebRequestTest, FailedExchangeEmptiesTheResultsAndStillTidiesTheCookie) {
    // Empty body, empty headers and status 0.
    response = {};  // what a request object gives after a failure
    Text cookie = "a=1; a=2;  b=3";
    Text headers = "before";
    Text cookies = "before";
    int32_t status = 77;
    EXPECT_THAT(
        run(kUrl,
            {.cookie = &cookie, .responseCookies = &cookies, .responseHeaders = &headers, .status = &status}),
        IsEmpty());
    EXPECT_EQ(headers, "");
    EXPECT_EQ(status, 0);
    // The duplicate a=2 and the doubled space are dropped, and both cookie variables get the same
    // tidied text.
    EXPECT_EQ(cookie, "a=1; b=3");
    EXPECT_EQ(cookies, "a=1; b=3");
}

TEST_F(WebRequestTest, PassedEmptyRequestObjectFailsEveryStep) {
    Text cookie = "a=1";
    int32_t status = 77;
    Text headers = "before";
    const Bytes body = run(
        kUrl, {.cookie = &cookie, .responseHeaders = &headers, .status = &status, .requestObject = nullptr});
    EXPECT_THAT(body, IsEmpty());
    EXPECT_THAT(log, IsEmpty());  // the maker was not asked either
    EXPECT_EQ(status, 0);
    EXPECT_EQ(headers, "");
    // "a=1" has nothing to tidy, so it comes back unchanged.
    EXPECT_EQ(cookie, "a=1");
}

TEST_F(WebRequestTest, CallersRequestObjectIsUsedInsteadOfANewOne) {
    std::vector<std::string> ownLog;
    // Status 204 shows that the status comes from the caller's object.
    RecordingRequest own(ownLog, {textToBytes("mine"), "", 204});
    int32_t status = 0;
    EXPECT_EQ(run(kUrl, {.status = &status, .requestObject = &own}), textToBytes("mine"));
    EXPECT_THAT(log, IsEmpty());
    EXPECT_EQ(status, 204);
    // The caller's object still receives the whole sequence, starting with the timeouts.
    EXPECT_EQ(ownLog.front(), "timeouts 15000 15000 15000 15000");
}

TEST_F(WebRequestTest, AsyncTwinRunsTheSameStepsAndFillsTheVariablesBeforeDone) {
    response = {textToBytes("body"), "Set-Cookie: b=2", 201};
    const auto maker = [this] { return std::make_unique<RecordingRequest>(log, response); };
    Text cookie = "a=1";
    int32_t status = 0;
    std::vector<std::string> seenInDone;
    Bytes body;
    // The callback copies status and cookie while it runs, so the expectations show both were
    // written before done. Checking right after the call requires that, with this fake, done has
    // run by the time webRequestAsyncWith returns.
    webRequestAsyncWith(maker, kUrl,
                        {.method = HttpMethod::post, .body = "x=1", .cookie = &cookie, .status = &status},
                        [&](Bytes got) {
                            seenInDone = {std::to_string(status), cookie.str()};
                            body = std::move(got);
                        });
    EXPECT_THAT(seenInDone, ElementsAre("201", "b=2; a=1"));
    EXPECT_EQ(body, textToBytes("body"));
    // A copy is kept because log is cleared for the synchronous run it is compared against.
    const std::vector<std::string> asyncLog = log;

    log.clear();
    cookie = "a=1";
    run(kUrl, {.method = HttpMethod::post, .body = "x=1", .cookie = &cookie});
    // The same steps in the same order; only the body goes as bytes, the one form sendAsync takes.
    ASSERT_EQ(asyncLog.size(), log.size());
    // log.end() - 1 leaves out the send lines, the one step in which the two runs differ.
    EXPECT_TRUE(std::equal(log.begin(), log.end() - 1, asyncLog.begin()));
    EXPECT_EQ(log.back(), "send text x=1");
    EXPECT_EQ(asyncLog.back(), "send bytes x=1");
}

TEST_F(WebRequestTest, AsyncTwinWithoutARequestObjectEndsAtOnceLeavingTheVariablesAlone) {
    Text cookie = "Cookie: a=1";
    int32_t status = 77;
    int calls = 0;
    Bytes body = textToBytes("before");
    // done must run exactly once, with an empty body, even though no request object exists.
    webRequestAsyncWith([] { return std::unique_ptr<RequestObject>(); }, kUrl,
                        {.cookie = &cookie, .status = &status},
                        [&](Bytes got) {
                            ++calls;
                            body = std::move(got);
                        });
    EXPECT_EQ(calls, 1);
    EXPECT_THAT(body, IsEmpty());
    // No object means no tidying: the marker stays and the status is untouched.
    EXPECT_EQ(cookie, "Cookie: a=1");
    EXPECT_EQ(status, 77);
}

}  // namespace
}  // namespace jdsm
