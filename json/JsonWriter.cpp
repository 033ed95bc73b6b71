// Serialisation: a tree back to JSON text.

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "json/JsonDocument.h"
#include "json/JsonModel.h"
#include "json/JsonPath.h"
#include "text/CodePage.h"

namespace jdsm {

using namespace json_detail;

namespace {

// The growing output: when an append does not fit (with room for a terminator) the buffer grows to twice
// its capacity plus what the append needs, so callers that know the size can avoid regrowth. It lives on
// the heap, not in the document: writing a document out must not make it grow.
class Output {
  public:
    // A non-positive size selects the default of 1024 bytes. The byte count is halved into UTF-16
    // units, with at least one unit.
    explicit Output(int32_t initialCapacityBytes) {
        const size_t bytes = initialCapacityBytes > 0 ? static_cast<size_t>(initialCapacityBytes) : 1024;
        text_.resize(std::max<size_t>(bytes / sizeof(char16_t), 1));
    }
    void put(char16_t c) {
        make(1);
        text_[length_++] = c;
    }
    void put(std::u16string_view s) {
        make(s.size());
        std::memcpy(text_.data() + length_, s.data(), s.size() * sizeof(char16_t));
        length_ += s.size();
    }
    void tabs(int32_t depth) {
        make(static_cast<size_t>(depth));
        for (int32_t i = 0; i < depth; ++i)
            text_[length_++] = u'\t';
    }
    std::u16string take() {
        text_.resize(length_);
        return std::move(text_);
    }

  private:
    // One unit is always kept spare past the text. Example: with capacity 512 and 510 units
    // written, a 5-unit append needs 516, so the buffer grows to 2*512+5+1 = 1030 units.
    void make(size_t units) {
        if (length_ + units + 1 > text_.size()) text_.resize(2 * text_.size() + units + 1);
    }
    std::u16string text_;  // its size is the capacity; length_ units are written
    size_t length_ = 0;
};

// The ASCII characters that putString escapes when escaping is on. The table tests a unit with a
// single lookup, and only a hit reaches the switch that picks the letter.
constexpr auto kEscaped = [] {
    std::array<bool, 128> t{};
    for (const char c : {'\\', '/', '"', '\b', '\t', '\n', '\f', '\r'})
        t[static_cast<unsigned char>(c)] = true;
    return t;
}();

// Writes s between quotes up to its first zero unit, and a null s gives "". Plain units are copied
// in runs that are flushed only when an escape is due, so "a/b" comes out as "a\/b". With escape
// off, every unit is copied as it is.
void putString(Output& out, const char16_t* s, bool escape) {
    out.put(u'"');
    if (s) {
        const char16_t* run = s;
        for (const char16_t* p = s; *p; ++p) {
            char16_t e = 0;
            if (escape && *p < 128 && kEscaped[*p]) {
                switch (*p) {
                    case u'\\':
                    case u'/':
                    case u'"':
                        e = *p;
                        break;
                    case 8:
                        e = u'b';
                        break;
                    case 9:
                        e = u't';
                        break;
                    case 10:
                        e = u'n';
                        break;
                    case 12:
                        e = u'f';
                        break;
                    case 13:
                        e = u'r';
                        break;
                    default:
                        break;
                }
            }
            if (!e) continue;
            out.put(std::u16string_view(run, static_cast<size_t>(p - run)));
            out.put(u'\\');
            out.put(e);
            run = p + 1;
        }
        out.put(std::u16string_view(run));
    }
    out.put(u'"');
}

// Writes `root` with a stack of open containers of its own, so any depth writes.
void write(Output& out, const Node* root, bool pretty, bool escape) {
    // next is the index of the element or member to write next in this container.
    struct Frame {
        const Node* node;
        uint32_t next;
    };
    std::vector<Frame> stack;
    stack.reserve(64);
    int32_t depth = 0;
    // Writes a value; a container is opened and left for the loop to fill.
    auto value = [&](const Node* n) {
        switch (n->kind) {
            case JsonValueKind::Null:
                out.put(u"null");
                break;
            case JsonValueKind::Boolean:
                out.put(n->value.integer ? u"true" : u"false");
                break;
            case JsonValueKind::Real:
            case JsonValueKind::Integer:
                if (n->textForm) out.put(std::u16string_view(n->textForm));
                break;
            case JsonValueKind::String:
                putString(out, n->value.string, escape);
                break;
            case JsonValueKind::Array:
                if (!n->value.list) break;  // a released container writes nothing
                out.put(u'[');
                ++depth;
                stack.push_back({n, 0});
                break;
            case JsonValueKind::Object:
                if (!n->value.map) break;
                out.put(u'{');
                if (pretty) out.put(u"\r\n");
                ++depth;
                stack.push_back({n, 0});
                break;
            default:
                break;
        }
    };
    value(root);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Node* n = f.node;
        // Arrays get no line breaks or tabs even when pretty is on; only objects are laid out.
        if (n->kind == JsonValueKind::Array) {
            const NodeList* list = n->value.list;
            if (f.next < list->count) {
                if (f.next > 0) out.put(u',');
                value(list->items[f.next++]);  // may push: f is not used after this
                continue;
            }
            out.put(u']');
            --depth;
            stack.pop_back();
            continue;
        }
        const NodeList& order = n->value.map->order;
        if (f.next > 0) {  // the previous member's value is complete
            if (f.next < order.count) out.put(u',');
            if (pretty) out.put(u"\r\n");
        }
        if (f.next < order.count) {
            // next is advanced before value(m) runs, because pushing a child container can move
            // the stack and leave f pointing at freed memory.
            const Node* m = order.items[f.next++];
            if (pretty && depth > 0) out.tabs(depth);
            putString(out, m->name, escape);
            out.put(u':');
            value(m);
            continue;
        }
        // With pretty on, the top-level {"a":1} comes out as "{", CRLF, one tab, "a":1, CRLF, "}".
        // The closing brace is indented one level less than its members, and at the top level it
        // gets no tabs.
        --depth;
        if (pretty && depth > 0) out.tabs(depth);
        out.put(u'}');
        stack.pop_back();
    }
}

// P selects which ParsedPath constructor reads the path. found ends false with an empty result in
// three cases: start is null, the path names nothing, or memory runs out while writing. The
// callers below ignore found.
template <class P>
std::u16string toJsonAt(json_detail::Node* start, P path, bool pretty, bool escape, int32_t initialCapacity,
                        bool& found) {
    found = false;
    if (!start) return {};
    const Node* n = resolveRead(start, ParsedPath(path));
    if (!n) return {};
    found = true;
    try {
        Output out(initialCapacity);
        write(out, n, pretty, escape);
        return out.take();
    } catch (const std::bad_alloc&) {
        found = false;
        return {};
    }
}

}  // namespace

// An empty path writes the whole node; a path that names nothing gives an empty string.
std::u16string JsonNode::toJsonWide(std::u16string_view path, bool pretty, bool escape,
                                    int32_t initialCapacity) const {
    bool found = false;
    return toJsonAt(node_, path, pretty, escape, initialCapacity, found);
}

// The text is built in UTF-16 first, and the whole result is then converted to the local code
// page.
Text JsonNode::toJson(std::string_view path, bool pretty, bool escape, int32_t initialCapacity) const {
    bool found = false;
    const std::u16string w = toJsonAt(node_, path, pretty, escape, initialCapacity, found);
    std::string local;
    codepage::appendWideToLocal(w, local);
    return Text(std::move(local));
}

}  // namespace jdsm
