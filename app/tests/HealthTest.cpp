// Sorting the shop's replies into answers, failures and risk control, and the status line made of
// the counts.

#include <gtest/gtest.h>

#include "app/Health.h"
#include "app/tests/TextHelpers.h"

namespace jdsm {
namespace {

using test::local;

// Each case pairs a stage, an HTTP status and a body with the kind expected; a status of 0 stands
// for an exchange that got no reply.
TEST(ClassifyReply, TellsRiskControlAndFailuresFromAnswers) {
    struct Case {
        const char* name;
        Stage stage;
        int32_t status;
        const char* body;
        ReplyKind kind;
    };
    // 403 and 429 count as refused, other non-200 statuses as failed; with status 200 the body
    // decides, by its code 601 or 605 (as text or as number) or by an HTML page where JSON or
    // JSONP is due.
    const Case cases[] = {
        {"page", Stage::Page, 200, "<html><title>x</title></html>", ReplyKind::Answer},
        {"chat JSONP", Stage::Chat, 200, R"(jQuery1123456({"venderId":1000123}))", ReplyKind::Answer},
        {"stock JSONP", Stage::Stock, 200, R"(jQuery1654321({"stock":{"StockStateName":"x"}}))",
         ReplyKind::Answer},
        {"affiliate JSON", Stage::Affiliate, 200, R"({"errCode":"0","code":"200"})", ReplyKind::Answer},
        {"no reply", Stage::Stock, 0, "", ReplyKind::Failed},
        {"server error", Stage::Chat, 503, "busy", ReplyKind::Failed},
        {"not found page", Stage::Page, 404, "<html></html>", ReplyKind::Failed},
        {"forbidden", Stage::Page, 403, "<html></html>", ReplyKind::Refused},
        {"too many requests", Stage::Stock, 429, "", ReplyKind::Refused},
        {"needs verification", Stage::Stock, 200,
         R"(jQuery1123456({"code":"605","echo":"the request needs to authenticate","disposal":{}}))",
         ReplyKind::Verification},
        {"verification as a number", Stage::Affiliate, 200, R"({"code":605})", ReplyKind::Verification},
        {"queued", Stage::Stock, 200, R"({"code":"601","echo":"Queuing","wait":"5"})", ReplyKind::Queued},
        // UTF-8 Chinese in a reply, whose bytes read as code page 936 would swallow a quote.
        {"queued with Chinese tips", Stage::Stock, 200,
         R"({"code":"601","tips":"大促异常火爆，已优先为您接入快速通道，稍等片刻！","wait":"5"})",
         ReplyKind::Queued},
        {"HTML where JSONP is due", Stage::Chat, 200, "  <!DOCTYPE html><html>verify</html>",
         ReplyKind::HtmlPage},
        {"HTML where JSON is due", Stage::Affiliate, 200, "<html></html>", ReplyKind::HtmlPage},
        // A code of the reply's own that is no risk control, and "code" inside a text, are answers.
        {"other code", Stage::Stock, 200, R"(jQuery1({"code":"0","stock":{}}))", ReplyKind::Answer},
        {"code in a text", Stage::Chat, 200, R"(jQuery1({"msg":"\"code\":\"605\""}))", ReplyKind::Answer},
    };
    for (const Case& c : cases) {
        // The body goes in as bytes, which is how a reply arrives.
        EXPECT_EQ(classifyReply(c.stage, c.status, textToBytes(c.body)), c.kind) << c.name;
    }
}

TEST(HealthTracker, CountsEachKindAndNamesTheLatest) {
    HealthTracker health;
    const LocalTime at{2020, 2, 9, 14, 5, 7, 0};
    // A fresh tracker's line carries only the failure and risk-control counts, both 0.
    EXPECT_EQ(health.statusText(), local("失败 0  风控 0"));

    // The figures keep the due and completed counts of the latest passBegins: here 3 and 2, not
    // the 3 and 0 of the first call.
    health.passBegins(3, 0);
    health.record(Stage::Page, "1001", 200, textToBytes("<html></html>"), at);
    health.record(Stage::Stock, "1001", 0, {}, at);
    health.record(Stage::Stock, "1002", 200, textToBytes(R"({"code":"601"})"), at);
    health.record(Stage::Chat, "1003", 200, textToBytes("<html>verify</html>"), at);
    health.record(Stage::Page, "1004", 429, {}, at);
    health.record(Stage::Stock, "1005", 200, textToBytes(R"(jQuery1({"code":"605"}))"),
                  {2020, 2, 9, 9, 0, 3, 0});
    health.passBegins(3, 2);

    const HealthTracker::Figures f = health.figures();
    EXPECT_EQ(f.lastPassDue, 3);
    EXPECT_EQ(f.lastPassCompleted, 2);
    EXPECT_EQ(f.failed, 2);       // the exchange without a reply, and the 429
    EXPECT_EQ(f.riskControl, 4);  // 601, the HTML page, 429, 605
    // The latest reply recorded (the 605 for product 1005) gives the kind, and its time 09:00:03
    // appears in the status line.
    EXPECT_EQ(f.latest, ReplyKind::Verification);
    // Once a pass is known, the line starts with completed/due and ends with the latest reply's
    // time, product ID and kind.
    EXPECT_EQ(health.statusText(), local("完成 2/3  失败 2  风控 4  最近 09:00:03 1005 风控验证"));

    // reset returns the line to its initial form.
    health.reset();
    EXPECT_EQ(health.statusText(), local("失败 0  风控 0"));
}

TEST(HealthTracker, TheStatusLineSaysHowLongTheShopStillHasTheClientWait) {
    struct Case {
        std::chrono::milliseconds remaining;
        const char* status;
    };
    // The remaining wait is rounded up to whole seconds: 1 ms gives 1, 4000 ms gives 4, 4001 ms
    // gives 5; zero adds no wait part at all.
    const Case cases[] = {
        {std::chrono::milliseconds(0), "失败 0  风控 0"},
        {std::chrono::milliseconds(1), "失败 0  风控 0  等待 1 秒"},
        {std::chrono::milliseconds(4000), "失败 0  风控 0  等待 4 秒"},
        {std::chrono::milliseconds(4001), "失败 0  风控 0  等待 5 秒"},
        {std::chrono::minutes(10), "失败 0  风控 0  等待 600 秒"},
    };
    for (const Case& c : cases) {
        HealthTracker health;
        health.setLongestWait(c.remaining);
        EXPECT_EQ(health.statusText(), local(c.status)) << c.remaining.count();
    }
    // Beside the other figures, before the latest refusal.
    HealthTracker health;
    health.setUnusableLines(1, 3);
    health.record(Stage::Page, "1004", 429, {}, LocalTime{2020, 2, 9, 14, 5, 7, 0});
    health.setLongestWait(std::chrono::seconds(30));
    EXPECT_EQ(health.statusText(),
              local("失败 1  风控 1  无效 1 (第3行)  等待 30 秒  最近 14:05:07 1004 被拒绝"));
}

}  // namespace
}  // namespace jdsm
