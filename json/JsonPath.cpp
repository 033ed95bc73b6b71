/*
 * Turns a path such as "items[2].name" into steps and walks a node tree along them. ParsedPath
 * widens the path to UTF-16, then parse() removes escapes in place and records index steps and
 * name steps. Name steps point into the object's own text_, so that text must stay unchanged while
 * the steps are used. resolveRead only follows existing nodes and stops with null once a step
 * yields nothing, while resolveWrite creates missing members and array slots on the way.
 */
#include "json/JsonPath.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "json/JsonParser.h"
#include "text/CodePage.h"

namespace jdsm::json_detail {

ParsedPath::ParsedPath(std::u16string_view path) {
    text_.resize(path.size());
    if (!path.empty()) std::memcpy(text_.data(), path.data(), path.size() * sizeof(char16_t));
    parse();
}

// A path of pure ASCII is widened unit by unit. A single byte of 0x80 or above sends the whole
// path through the local code page conversion instead.
ParsedPath::ParsedPath(std::string_view path) {
    bool ascii = true;
    for (const char c : path)
        ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        text_.resize(path.size());
        for (size_t i = 0; i < path.size(); ++i)
            text_[i] = static_cast<char16_t>(path[i]);
    } else {
        const std::u16string wide = codepage::localToWide(path);
        text_.resize(wide.size());
        std::memcpy(text_.data(), wide.data(), wide.size() * sizeof(char16_t));
    }
    parse();
}

void ParsedPath::parse() {
    char16_t* buf = text_.data();
    const size_t n = text_.size();
    // Escapes are removed in place: w trails r, and every position below is one of the compacted text.
    size_t w = 0;
    size_t segmentStart = 0;
    size_t bracketStart = 0;
    bool bracketSeen = false;
    auto nameStep = [&] {
        if (w > segmentStart) steps_.push_back(PathStep{kNameStep, buf + segmentStart, w - segmentStart, 0});
    };
    // Trace of "a\.b[3]": the escape leaves "a.b[3]" in the buffer, '[' records the name step
    // "a.b" of length 3, and ']' reads the unit "3" as index 3. An empty segment, as in "a..b" or
    // between ']' and '.', adds no step.
    for (size_t r = 0; r <= n;) {
        if (r == n) {
            nameStep();
            break;
        }
        const char16_t c = buf[r];
        if (c == u'\\' && r + 1 < n &&
            (buf[r + 1] == u'.' || buf[r + 1] == u'[' || buf[r + 1] == u']' || buf[r + 1] == u'\\')) {
            buf[w++] = buf[r + 1];
            r += 2;
            continue;
        }
        buf[w] = c;
        if (c == u'.') {
            nameStep();
            segmentStart = w + 1;
        } else if (c == u'[') {
            nameStep();
            segmentStart = bracketStart = w + 1;
            bracketSeen = true;
        } else if (c == u']') {
            if (bracketSeen) {
                // The text after the latest '[' is read as a decimal: non-digits give 0, and
                // values outside int32 are clamped, so "[99999999999]" becomes index 2147483647.
                const int64_t v = readInt64(buf + bracketStart, w - bracketStart);
                const int32_t index = static_cast<int32_t>(std::clamp<int64_t>(
                    v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
                steps_.push_back(PathStep{kIndexStep, nullptr, 0, index});
            }
            segmentStart = w + 1;
        }
        ++w;
        ++r;
    }
}

// Name steps match only when the current node is an object. An empty path returns start itself.
Node* resolveRead(Node* start, const ParsedPath& path) {
    Node* cur = start;
    for (size_t i = 0; cur && i < path.size(); ++i) {
        const PathStep& s = path[i];
        if (s.kind == kNameStep) {
            cur =
                cur->kind == JsonValueKind::Object ? mapFind(cur->value.map, s.name, s.nameLength) : nullptr;
        } else {
            cur = listAt(childList(cur), s.index);
        }
    }
    return cur;
}

// Each step calls makeContainer for the kind it needs and adds a Null node where the member or
// slot is missing, so on success the node the whole path names exists. Nodes created before a
// failing step stay in the tree.
Node* resolveWrite(Node* start, const ParsedPath& path) {
    Node* cur = start;
    for (size_t i = 0; cur && i < path.size(); ++i) {
        const PathStep& s = path[i];
        if (s.kind == kNameStep) {
            if (!makeContainer(cur, JsonValueKind::Object)) return nullptr;
            Node* m = mapFind(cur->value.map, s.name, s.nameLength);
            if (!m) {
                m = createNode(cur->pool, JsonValueKind::Null);
                if (!m || !mapInsert(cur, m, s.name, s.nameLength)) return nullptr;
            }
            cur = m;
        } else {
            if (s.index < 0) return nullptr;
            if (!makeContainer(cur, JsonValueKind::Array)) return nullptr;
            NodeList* list = cur->value.list;
            // An index kMaxPadding or more past the current count is refused before anything is
            // appended. With count 2 and index 5, the loop appends four Null nodes (slots 2
            // through 5) and returns the last one.
            if (static_cast<int64_t>(s.index) - list->count >= kMaxPadding) return nullptr;
            while (list->count <= static_cast<uint32_t>(s.index)) {
                Node* pad = createNode(cur->pool, JsonValueKind::Null);
                if (!pad || !appendElement(cur, pad)) return nullptr;
            }
            cur = list->items[s.index];
        }
    }
    return cur;
}

}  // namespace jdsm::json_detail
