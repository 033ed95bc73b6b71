#include "http/HeaderRules.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "text/Extract.h"

namespace jdsm {

namespace {
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kPairSeparator = "; ";

// The pieces of `text` between `separator`s, each at its first occurrence only, joined by the separator;
// of those, the first ones up to `maxItems` pieces and `maxBytes` bytes of result. One hash look-up per
// piece, so a long text costs its length rather than its length squared.
Text keepFirstOccurrences(std::string_view text, std::string_view separator, size_t maxItems,
                          size_t maxBytes) {
    const TextList pieces = split(text, separator);
    std::unordered_set<std::string_view> seen;
    seen.reserve(pieces.size());
    Text out;
    size_t kept = 0;
    for (const Text& piece : pieces) {
        if (!seen.insert(piece.view()).second) continue;
        const size_t grown = static_cast<size_t>(out.length()) + (kept > 0 ? separator.size() : 0) +
                             static_cast<size_t>(piece.length());
        if (kept == maxItems || grown > maxBytes) break;
        if (kept > 0) out += separator;
        out += piece;
        ++kept;
    }
    return out;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lowerAscii(c); });
    return out;
}

// Where an http or https URL leads to: its scheme, host and port, as requests compare them.
struct Origin {
    std::string scheme;
    std::string host;
    unsigned port = 0;
    friend bool operator==(const Origin&, const Origin&) = default;
};

// Nothing for a URL that is not absolute http or https, or whose authority does not read cleanly.
std::optional<Origin> originOf(std::string_view url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    Origin origin;
    origin.scheme = lowerAscii(url.substr(0, schemeEnd));
    if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {  // an IPv6 literal
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        origin.host = lowerAscii(authority.substr(0, close + 1));
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        const size_t colon = authority.find(':');
        origin.host = lowerAscii(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (origin.host.empty()) return std::nullopt;
    if (port.empty()) {
        origin.port = origin.scheme == "https" ? 443 : 80;
    } else {
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        origin.port = static_cast<unsigned>(std::stoul(std::string(port)));
        if (origin.port == 0 || origin.port > 65535) return std::nullopt;
    }
    return origin;
}

// Whether a URL reference begins with a scheme ("name:"), as opposed to a path, query or fragment.
bool hasScheme(std::string_view reference) {
    const size_t colon = reference.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view name = reference.substr(0, colon);
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return letter(name.front()) && std::all_of(name.begin(), name.end(), [&](char c) {
               return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
           });
}
}  // namespace

Text headerLineName(std::string_view line) {
    const int32_t colon = find(line, ":");
    if (colon == -1) return {};
    return trim(left(line, colon - 1));
}

Text headerLineValue(std::string_view line) {
    const int32_t colon = find(line, ":");
    if (colon == -1) return {};
    return trim(dropLeft(line, colon));
}

Text collectResponseCookies(std::string_view responseHeaders) {
    Text result;
    for (const Text& line : split(responseHeaders, kCrLf)) {
        if (textBefore(line, ": ") != "Set-Cookie") continue;
        // Only the pair counts: the attributes after its first ";" are not kept.
        const Text pair = contains(line, ";") ? trim(textBetween(line, "Set-Cookie:", ";"))
                                              : trim(replace(line, "Set-Cookie:", "", 1, -1, false));
        result += pair;
        result += kPairSeparator;
    }
    if (right(result, 2) == kPairSeparator) result = dropRight(result, 2);
    return result;
}

Text mergeCookieText(Text& cookie, Text& newCookies) {
    cookie = removeSpaces(cookie);
    newCookies = removeSpaces(newCookies);
    TextList merged = split(newCookies, ";");
    // The names the list holds so far: every new pair's, and each old pair's as it joins, so only the
    // first old pair of a name is kept and none whose name the new text sets.
    std::unordered_set<std::string> names;
    names.reserve(merged.size());
    for (const Text& pair : merged)
        names.insert(cookieName(pair).str());
    for (Text& oldPair : split(cookie, ";")) {
        if (names.insert(cookieName(oldPair).str()).second) merged.push_back(std::move(oldPair));
    }
    Text text;
    for (const Text& pair : merged) {
        if (right(pair, 8) == "=deleted") continue;
        text += pair;
        text += kPairSeparator;
    }
    text = dropRight(text, 2);
    cookie = keepFirstOccurrences(text, kPairSeparator, kMaxCookiePairs, kMaxCookieBytes);
    return cookie;
}

Text cookieName(std::string_view pair) {
    const int32_t eq = find(pair, "=");
    if (eq == -1) return trim(pair);
    return trim(left(pair, eq - 1));
}

bool hasCookieNamed(const TextList& pairs, std::string_view name) {
    for (const Text& pair : pairs) {
        if (cookieName(pair) == name) return true;
    }
    return false;
}

Text removeDuplicateItems(std::string_view text, std::string_view separator) {
    constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();
    return keepFirstOccurrences(text, separator, kUnbounded, kUnbounded);
}

int32_t indexOfItem(const TextList& items, std::string_view item) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == item) return static_cast<int32_t>(i) + 1;
    }
    return -1;
}

Text normalizeHeaderText(std::string_view headerText) {
    Text out;
    bool first = true;
    for (const Text& line : split(headerText, kCrLf)) {
        const int32_t colon = find(line, ":");
        if (colon == -1) continue;
        const Text name = left(line, colon - 1);
        Text newName;
        if (!contains(name, "-")) {
            newName = capitalizeFirst(name);
        } else {
            bool firstWord = true;
            for (const Text& word : split(name, "-")) {
                if (!firstWord) newName += '-';
                newName += capitalizeFirst(word);
                firstWord = false;
            }
        }
        // A name ending in dashes rejoins shorter (split drops the empty tail), so the rest of the line
        // is taken from where the new name ends: the trailing dashes come back from the original.
        if (!first) out += kCrLf;
        out += newName;
        out += dropLeft(line, newName.length());
        first = false;
    }
    return out;
}

Text capitalizeFirst(std::string_view text) {
    if (text.empty()) return {};
    std::string out(text);
    if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return Text(std::move(out));
}

Text encodeBase64(const Bytes& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (n > 1 ? uint32_t{bytes[i + 1]} << 8 : 0u) |
                               (n > 2 ? uint32_t{bytes[i + 2]} : 0u);
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out += n > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    return Text(std::move(out));
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool cookieMayFollowRedirect(std::string_view fromUrl, std::string_view location) {
    const std::optional<Origin> from = originOf(fromUrl);
    if (!from) return false;
    // Read as browsers read a Location: blanks and control bytes around it go, and a backslash stands
    // for a slash ("/\host" leads to another host).
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!location.empty() && blank(location.front()))
        location.remove_prefix(1);
    while (!location.empty() && blank(location.back()))
        location.remove_suffix(1);
    std::string target(location);
    std::replace(target.begin(), target.end(), '\\', '/');
    if (target.rfind("//", 0) == 0) {
        target = from->scheme + ":" + target;  // the same scheme, another authority
    } else if (!hasScheme(target)) {
        return true;  // a path, query or fragment: the same origin
    }
    const std::optional<Origin> to = originOf(target);
    return to && *to == *from;
}

bool validHeaderName(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != ':' && c != '(' && c != ')' && c != ',' && c != ';' && c != '"';
    });
}

bool validHeaderValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace jdsm
