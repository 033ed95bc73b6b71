#pragma once
// How honestly the shop answers: the monitor's log says only what the checks conclude (a throttled or
// refused stock reply reads as out of stock, a refused page as nothing at all), so the window shows
// beside it, once a pass, how many checks got through, how many exchanges failed, and how many
// replies were the shop's risk control rather than an answer, with the latest of them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "text/Text.h"
#include "text/TimeRandom.h"

namespace jdsm {

// What a check asks, in its order; the page is HTML, the others are JSON or JSONP.
enum class Stage : int32_t { Page, Chat, Stock, Affiliate };

// What an exchange's reply was, beyond what the check makes of it.
enum class ReplyKind : int32_t {
    Answer,        // a reply of the kind the stage asks for
    Failed,        // no reply (status 0) or an error status other than the two below: 请求失败
    Refused,       // status 403 or 429, the shop turning the client away: 被拒绝
    Queued,        // JSON "code" 601, the shop's queue in a rush: 排队
    Verification,  // JSON "code" 605, the request must be verified by a person: 风控验证
    HtmlPage,      // an HTML page where JSON or JSONP is due, a verification page mostly: 验证页面
};

// Sorts one exchange's reply.
ReplyKind classifyReply(Stage stage, int32_t status, const Bytes& body);
// True for the kinds that are the shop's risk control rather than a failure of the network.
bool isRiskControl(ReplyKind kind);
// The kind's word in the window, code page 936.
Text replyKindWord(ReplyKind kind);

class HealthTracker {
  public:
    // Counts start at zero again (monitoring starts).
    void reset();
    // A pass begins with `due` checks to hand out; `completedSoFar` is the number of checks that have
    // ended since the program started.
    void passBegins(int64_t due, int64_t completedSoFar);
    // One exchange of a check of `productId`, ended at `when`.
    void record(Stage stage, const Text& productId, int32_t status, const Bytes& body, const LocalTime& when);
    // The same, reading the clock only for a reply that is no answer (most are answers).
    void record(Stage stage, const Text& productId, int32_t status, const Bytes& body,
                const std::function<LocalTime()>& clock);

    struct Figures {
        int64_t lastPassDue = -1;  // -1 until a pass has ended
        int64_t lastPassCompleted = 0;
        int64_t failed = 0;                    // exchanges with no reply or an error status, since the start
        int64_t riskControl = 0;               // replies of the shop's risk control, since the start
        ReplyKind latest = ReplyKind::Answer;  // Answer: nothing of either kind yet
        Text latestProductId;
        LocalTime latestAt;
        int64_t unusableLines = 0;  // lines of the ID box that name no product, never sent
        int32_t lastUnusableLine = 0;
        std::chrono::milliseconds longestWait{0};  // the longest wait the shop asked for, still to run
    };
    // The lines of the ID box that name no product, as the latest pass found them.
    void setUnusableLines(int64_t count, int32_t lastLine);
    // How long the endpoint that waits longest still waits (the shop asked it to), as the latest pass
    // found it; zero when none waits.
    void setLongestWait(std::chrono::milliseconds remaining);
    Figures figures() const;
    // The status line, code page 936, short enough for the smallest window:
    // "完成 998/1000  失败 3  风控 2  最近 14:05:07 100012043978 风控验证". "完成" (the checks of the last
    // pass that ended, of those due) comes once a pass has ended; "无效 2 (第7行)" (how many lines name
    // no product, and the last of them) while there are any; "等待 5 秒" (the longest wait still to run,
    // whole seconds rounded up) while the shop has an endpoint waiting.
    Text statusText() const;

  private:
    mutable std::mutex lock_;
    Figures figures_;
    int64_t passDue_ = -1;
    int64_t completedAtPassStart_ = 0;
};

}  // namespace jdsm
