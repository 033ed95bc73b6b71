#include "app/Health.h"

#include <algorithm>
#include <cstdio>

#include "json/JsonDocument.h"
#include "text/Encoding.h"
#include "text/Extract.h"

namespace jdsm {

namespace {

bool isSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The first byte that is not white space, or 0.
uint8_t firstByte(const Bytes& body) {
    for (uint8_t c : body) {
        if (!isSpace(c)) return c;
    }
    return 0;
}

// The "code" member of a JSON reply or of the JSON inside a JSONP wrapper; empty when there is none.
Text replyCode(const Bytes& body) {
    // Every reply passes here and few hold a code: look for the member in the bytes as they came
    // before converting anything (the name is ASCII in either encoding).
    constexpr std::string_view kMember = "\"code\"";
    if (std::search(body.begin(), body.end(), kMember.begin(), kMember.end()) == body.end()) return {};
    // Read as UTF-8 whatever the endpoint's own encoding: the risk control answers in UTF-8, and in a
    // code page 936 reply only the texts suffer, never the JSON's structure or its ASCII code.
    const Text text = utf8ToLocal(body);
    const int32_t open = find(text, "{");
    const int32_t close = findLast(text, "}");
    if (open < 1 || close < open) return {};
    JsonDocument document;
    document.parse(text.view().substr(static_cast<size_t>(open - 1), static_cast<size_t>(close - open + 1)));
    return document.getText("code", 1);
}

}  // namespace

ReplyKind classifyReply(Stage stage, int32_t status, const Bytes& body) {
    if (status == 403 || status == 429) return ReplyKind::Refused;
    if (status == 0 || status >= 400) return ReplyKind::Failed;
    if (stage == Stage::Page) return ReplyKind::Answer;
    if (firstByte(body) == '<') return ReplyKind::HtmlPage;
    const Text code = replyCode(body);
    if (code == "605") return ReplyKind::Verification;
    if (code == "601") return ReplyKind::Queued;
    return ReplyKind::Answer;
}

bool isRiskControl(ReplyKind kind) {
    return kind == ReplyKind::Refused || kind == ReplyKind::Queued || kind == ReplyKind::Verification ||
           kind == ReplyKind::HtmlPage;
}

Text replyKindWord(ReplyKind kind) {
    switch (kind) {
        case ReplyKind::Answer:
            return {};
        case ReplyKind::Failed:
            return utf8ToLocal("请求失败");
        case ReplyKind::Refused:
            return utf8ToLocal("被拒绝");
        case ReplyKind::Queued:
            return utf8ToLocal("排队");
        case ReplyKind::Verification:
            return utf8ToLocal("风控验证");
        case ReplyKind::HtmlPage:
            return utf8ToLocal("验证页面");
    }
    return {};
}

void HealthTracker::reset() {
    std::lock_guard lock(lock_);
    figures_ = {};
    passDue_ = -1;
    completedAtPassStart_ = 0;
}

void HealthTracker::passBegins(int64_t due, int64_t completedSoFar) {
    std::lock_guard lock(lock_);
    if (passDue_ >= 0) {
        figures_.lastPassDue = passDue_;
        figures_.lastPassCompleted = completedSoFar - completedAtPassStart_;
    }
    passDue_ = due;
    completedAtPassStart_ = completedSoFar;
}

void HealthTracker::record(Stage stage, const Text& productId, int32_t status, const Bytes& body,
                           const LocalTime& when) {
    record(stage, productId, status, body, [&when] { return when; });
}

void HealthTracker::record(Stage stage, const Text& productId, int32_t status, const Bytes& body,
                           const std::function<LocalTime()>& clock) {
    const ReplyKind kind = classifyReply(stage, status, body);
    if (kind == ReplyKind::Answer) return;
    const LocalTime when = clock();
    std::lock_guard lock(lock_);
    // An error status counts as a failed exchange also when it is the shop refusing.
    if (kind == ReplyKind::Failed || status == 0 || status >= 400) ++figures_.failed;
    if (isRiskControl(kind)) ++figures_.riskControl;
    figures_.latest = kind;
    figures_.latestProductId = productId;
    figures_.latestAt = when;
}

void HealthTracker::setUnusableLines(int64_t count, int32_t lastLine) {
    std::lock_guard lock(lock_);
    figures_.unusableLines = count;
    figures_.lastUnusableLine = lastLine;
}

void HealthTracker::setLongestWait(std::chrono::milliseconds remaining) {
    std::lock_guard lock(lock_);
    figures_.longestWait = remaining;
}

HealthTracker::Figures HealthTracker::figures() const {
    std::lock_guard lock(lock_);
    return figures_;
}

Text HealthTracker::statusText() const {
    const Figures f = figures();
    Text line;
    if (f.lastPassDue >= 0) {
        // A check may end in the pass after the one that handed it out: never more than were due.
        const int64_t completed = std::min(f.lastPassCompleted, f.lastPassDue);
        line += utf8ToLocal("完成 ") + numberToText(completed) + "/" + numberToText(f.lastPassDue) + "  ";
    }
    line +=
        utf8ToLocal("失败 ") + numberToText(f.failed) + utf8ToLocal("  风控 ") + numberToText(f.riskControl);
    if (f.unusableLines > 0) {
        line += utf8ToLocal("  无效 ") + numberToText(f.unusableLines) + utf8ToLocal(" (第") +
                numberToText(f.lastUnusableLine) + utf8ToLocal("行)");
    }
    if (f.longestWait > f.longestWait.zero()) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(f.longestWait).count();
        line += utf8ToLocal("  等待 ") + numberToText(static_cast<int64_t>(seconds)) + utf8ToLocal(" 秒");
    }
    if (f.latest != ReplyKind::Answer) {
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", f.latestAt.hour, f.latestAt.minute,
                      f.latestAt.second);
        line += utf8ToLocal("  最近 ") + clock + " " + f.latestProductId + " " + replyKindWord(f.latest);
    }
    return line;
}

}  // namespace jdsm
