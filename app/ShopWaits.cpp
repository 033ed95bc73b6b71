/*
 * Turns the shop's replies into per-endpoint waits. `record` sorts each exchange and sets a wait
 * in one of three ways: a Retry-After header on a 429 or 503, a queue wait in a "601" body, or a
 * doubling back-off. The end of each wait is kept as steady-clock ticks in one atomic per stage.
 * `waiting` and `remaining` read those atomics without the lock, while `holdOff` and `backOff`
 * change them under `lock_` and only ever push a running wait later. Clocks and jitter come from
 * `WaitSeams`, and each empty seam falls back to the real clock or a seeded engine.
 */
#include "app/ShopWaits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "json/JsonDocument.h"
#include "text/Encoding.h"
#include "text/Extract.h"

namespace jdsm {

using std::chrono::milliseconds;

namespace {

size_t slot(Stage stage) {
    return static_cast<size_t>(stage);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Seconds as "12", "2.5" or " 7 " into milliseconds (rounded up); empty for anything else. Absurd
// values saturate: the cap cuts every wait down later.
std::optional<milliseconds> seconds(std::string_view text) {
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    int64_t whole = 0;
    size_t i = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        whole = std::min<int64_t>(whole * 10 + (text[i] - '0'), int64_t{1} << 40);
    if (i == 0) return std::nullopt;
    int64_t thousandths = 0;
    bool rest = false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        int32_t digits = 0;
        for (; i < text.size() && isDigit(text[i]); ++i, ++digits) {
            if (digits < 3) {
                thousandths = thousandths * 10 + (text[i] - '0');
            } else if (text[i] != '0') {
                rest = true;
            }
        }
        for (; digits < 3; ++digits)
            thousandths *= 10;
    }
    // Any trailing character, such as the "s" in "12s", makes the whole value unreadable.
    if (i != text.size()) return std::nullopt;
    return milliseconds(whole * 1000 + thousandths + (rest ? 1 : 0));
}

// The value of the first header line named `name` (any case); empty optional without one.
std::optional<std::string_view> headerValue(std::string_view headers, std::string_view name) {
    // Each line is matched only as name immediately followed by ':', so "Retry-After : 5" is not
    // found; a last line without CR LF is still checked.
    while (!headers.empty()) {
        const size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        headers = end == std::string_view::npos ? std::string_view{} : headers.substr(end + 2);
        if (line.size() <= name.size() || line[name.size()] != ':') continue;
        if (std::equal(name.begin(), name.end(), line.begin(),
                       [](char a, char b) { return lower(a) == lower(b); }))
            return trimmed(line.substr(name.size() + 1));
    }
    return std::nullopt;
}

// An HTTP date in its preferred form, "Sun, 06 Nov 1994 08:49:37 GMT". The two obsolete forms are
// rare enough to get the default wait instead.
std::optional<std::chrono::system_clock::time_point> httpDate(std::string_view text) {
    // Everything up to ", " is skipped unchecked, so the day name is never validated.
    const size_t comma = text.find(", ");
    if (comma == std::string_view::npos) return std::nullopt;
    text = text.substr(comma + 2);
    // "DD Mon YYYY HH:MM:SS GMT"
    if (text.size() != 24 || text.substr(21) != "GMT") return std::nullopt;
    const auto number = [&](size_t at, size_t width) -> int {
        int n = 0;
        for (size_t i = at; i < at + width; ++i) {
            if (!isDigit(text[i])) return -1;
            n = n * 10 + (text[i] - '0');
        }
        return n;
    };
    static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // Only a match at a multiple of 3 is a month: "Nov" is found at 30, giving 30 / 3 + 1 = 11,
    // while a straddling match such as "anF" fails the `% 3` test.
    const size_t month = kMonths.find(text.substr(3, 3));
    const int day = number(0, 2), year = number(7, 4), hour = number(12, 2), minute = number(15, 2),
              second = number(18, 2);
    // `number` returns -1 on a non-digit, which these range checks catch; second 60 admits a leap
    // second, and `date.ok()` below rejects days such as 31 Feb.
    if (month == std::string_view::npos || month % 3 != 0 || text[2] != ' ' || text[6] != ' ' ||
        text[11] != ' ' || text[14] != ':' || text[17] != ':' || text[20] != ' ' || day < 1 || year < 0 ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month / 3 + 1)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second);
}

}  // namespace

std::optional<milliseconds> queueWait(const Bytes& body) {
    // The risk control answers in UTF-8; the member names are ASCII in either encoding.
    const Text text = utf8ToLocal(body);
    const int32_t open = find(text, "{");
    const int32_t close = findLast(text, "}");
    // The slice from the first '{' to the last '}' drops any JSONP wrapper around the object; with
    // no '{', or a '}' only before it, the reply is not a queue reply.
    if (open < 1 || close < open) return std::nullopt;
    JsonDocument document;
    document.parse(text.view().substr(static_cast<size_t>(open - 1), static_cast<size_t>(close - open + 1)));
    if (document.getText("code", 1) != "601") return std::nullopt;
    return seconds(document.getText("wait", 1).view());
}

std::optional<milliseconds> retryAfter(std::string_view responseHeaders,
                                       std::chrono::system_clock::time_point now) {
    const std::optional<std::string_view> value = headerValue(responseHeaders, "Retry-After");
    if (!value) return std::nullopt;
    // A value of digits only is delta seconds, e.g. "120" gives 120000 ms; an empty value falls
    // through to the date parse, fails it and gets the default.
    if (!value->empty() && std::all_of(value->begin(), value->end(), isDigit)) return seconds(*value);
    if (const auto date = httpDate(*value); date && *date > now)
        return std::chrono::ceil<milliseconds>(*date - now);
    return ShopWaits::kRetryAfterDefault;
}

ShopWaits::ShopWaits(WaitSeams seams) : seams_(std::move(seams)) {
    // Every slot starts with no wait set and no back-offs counted.
    for (auto& until : until_)
        until.store(kNone);
    for (auto& count : backOffs_)
        count.store(0);
    if (!seams_.random) {
        // Called under lock_ only.
        seams_.random = [engine = std::minstd_rand(std::random_device{}())]() mutable {
            return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
        };
    }
}

std::chrono::steady_clock::time_point ShopWaits::now() const {
    return seams_.clock ? seams_.clock() : std::chrono::steady_clock::now();
}

bool ShopWaits::waiting(Stage stage) const {
    std::atomic<Ticks>& until = until_[slot(stage)];
    // The fast path is one acquire load: with no wait set, the clock is never read.
    Ticks ends = until.load(std::memory_order_acquire);
    if (ends == kNone) return false;
    if (now().time_since_epoch().count() < ends) return true;
    // Over: later checks need not read the clock. A wait set meanwhile stays.
    until.compare_exchange_strong(ends, kNone, std::memory_order_acq_rel);
    return false;
}

std::chrono::milliseconds ShopWaits::remaining(Stage stage) const {
    const Ticks ends = until_[slot(stage)].load(std::memory_order_acquire);
    if (ends == kNone) return milliseconds::zero();
    const auto left = std::chrono::steady_clock::duration(ends) - now().time_since_epoch();
    // Ceiling, so a single tick left still reports 1 ms rather than zero.
    return left > left.zero() ? std::chrono::ceil<milliseconds>(left) : milliseconds::zero();
}

std::chrono::milliseconds ShopWaits::longestRemaining() const {
    milliseconds longest = milliseconds::zero();
    for (size_t i = 0; i < kStages; ++i)
        longest = std::max(longest, remaining(static_cast<Stage>(i)));
    return longest;
}

void ShopWaits::record(Stage stage, int32_t status, const Bytes& body, std::string_view responseHeaders) {
    if (status == 429 || status == 503) {
        const auto wallNow = seams_.wallClock ? seams_.wallClock() : std::chrono::system_clock::now();
        // When Retry-After is honoured, the body is never classified; a 429 or 503 without the
        // header goes on to `classifyReply`.
        if (const auto asked = retryAfter(responseHeaders, wallNow)) {
            holdOff(stage, *asked);
            return;
        }
    }
    const ReplyKind kind = classifyReply(stage, status, body);
    switch (kind) {
        case ReplyKind::Answer: {
            // A normal reply: the next refusal backs off from the start again.
            std::atomic<int32_t>& count = backOffs_[slot(stage)];
            // The store is skipped when the count is already zero, so the common normal reply only
            // reads.
            if (count.load(std::memory_order_relaxed) != 0) count.store(0, std::memory_order_relaxed);
            return;
        }
        case ReplyKind::Queued:
            if (const auto asked = queueWait(body)) holdOff(stage, *asked);
            return;
        case ReplyKind::Refused:
        case ReplyKind::HtmlPage:
        case ReplyKind::Verification:
            backOff(stage);
            return;
        // A failed exchange leaves both the wait and the back-off count unchanged.
        case ReplyKind::Failed:
            return;
    }
}

void ShopWaits::holdOff(Stage stage, milliseconds wait) {
    std::lock_guard lock(lock_);
    holdOffLocked(stage, wait);
}

void ShopWaits::holdOffLocked(Stage stage, milliseconds wait) {
    // Example: a 5000 ms wait with random 0.5 gives jitter 0.1, so 5500 ms; the result is then
    // capped at 600000 ms, whatever the jitter.
    const double jitter = std::clamp(seams_.random(), 0.0, 1.0) * kJitterShare;
    const auto jittered = std::min<double>(static_cast<double>(wait.count()) * (1.0 + jitter),
                                           static_cast<double>(kLongestWait.count()));
    const auto ends = now() + milliseconds(std::llround(jittered));
    std::atomic<Ticks>& until = until_[slot(stage)];
    const Ticks current = until.load(std::memory_order_acquire);
    const Ticks wanted = ends.time_since_epoch().count();
    // Storing only a later end means a shorter ask never cuts a running wait short.
    if (current == kNone || wanted > current) until.store(wanted, std::memory_order_release);
}

void ShopWaits::backOff(Stage stage) {
    std::lock_guard lock(lock_);
    // Replies to requests sent before the endpoint began to wait arrive during the wait: they tell
    // nothing new and must not double it once each.
    const Ticks ends = until_[slot(stage)].load(std::memory_order_acquire);
    if (ends != kNone && now().time_since_epoch().count() < ends) return;
    std::atomic<int32_t>& count = backOffs_[slot(stage)];
    // The count stops growing at 17, so the shift stays small; the delays run 5, 10, 20, 40, 80,
    // 160 and 320 s, and from the eighth back-off in a row 5000 * 2^7 = 640000 ms is capped to 10
    // minutes.
    const int32_t doublings = std::min(count.load(std::memory_order_relaxed), 16);
    count.store(doublings + 1, std::memory_order_relaxed);
    holdOffLocked(stage, std::min(kFirstBackOff * (int64_t{1} << doublings), kLongestWait));
}

}  // namespace jdsm
