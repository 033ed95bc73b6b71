/*
 * Saves the user's settings and window place as a small JSON text and reads them back strictly.
 * writeSavedState writes a fixed set of members, each code page 936 text as escaped UTF-8;
 * readSavedState first checks the whole file is well-formed UTF-8, parses it with Reader into
 * Value trees, then lets Members take each expected member once by name and kind. A missing,
 * mistyped, out-of-range, repeated or unknown member rejects the whole file. placementReachable
 * tells whether a remembered place still shows enough title bar on some work area, and asideName
 * names a rejected file set aside.
 */
#include "app/SavedState.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include "text/CodePage.h"

namespace jdsm {

namespace {

// --- writing ---------------------------------------------------------------------------------------

// A code page 936 text as a JSON string: its characters in UTF-8, quotes, backslashes and controls
// escaped.
void appendString(const Text& text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::u16string wide = codepage::localToWide(text.view());
    out += '"';
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600; a lone surrogate has no UTF-8 form and becomes a
        // question mark.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = U'?';
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    codepage::appendUtf8(c, out);
                }
        }
    }
    out += '"';
}

// --- reading ---------------------------------------------------------------------------------------

// Well-formed UTF-8 comes back from the text layer's round trip unchanged: the layer turns every
// malformed byte, overlong form and encoded surrogate into U+FFFD on the way in.
bool wellFormedUtf8(std::string_view bytes) {
    // A mismatch means the round trip replaced something, so the bytes were not well-formed UTF-8.
    return codepage::wideToUtf8(codepage::utf8ToWide(bytes)) == bytes;
}

// The few JSON values the file may hold. Arrays and fractions never appear in it.
struct Value {
    // Only the field matching kind is meaningful; a null leaves every field at its default.
    enum class Kind { Null, Bool, Int, String, Object } kind = Kind::Null;
    bool flag = false;
    int64_t number = 0;
    std::u16string text;
    std::vector<std::pair<std::string, Value>> members;
};

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The one value the whole text holds, with nothing but white space around it.
    std::optional<Value> document() {
        Value value;
        if (!parseValue(value, 0)) return std::nullopt;
        skipSpace();
        if (at_ != text_.size()) return std::nullopt;
        return value;
    }

  private:
    // Objects may nest four deep counting the outermost; the file needs two, and the bound keeps
    // deep nesting from exhausting the stack.
    static constexpr int kMaxDepth = 4;

    void skipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
            ++at_;
    }
    bool take(std::string_view word) {
        // substr stops at the end of the text, so a word cut off there never matches.
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    bool parseValue(Value& value, int depth) {
        skipSpace();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{') return depth < kMaxDepth && parseObject(value, depth);
        if (c == '"') {
            value.kind = Value::Kind::String;
            return parseString(value.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return parseInteger(value);
        if (take("true")) {
            value.kind = Value::Kind::Bool;
            value.flag = true;
            return true;
        }
        if (take("false")) {
            value.kind = Value::Kind::Bool;
            return true;
        }
        // A null keeps the default kind Null.
        if (take("null")) return true;
        return false;
    }

    bool parseObject(Value& value, int depth) {
        value.kind = Value::Kind::Object;
        ++at_;  // {
        skipSpace();
        if (take("}")) return true;
        for (;;) {
            skipSpace();
            std::u16string name;
            if (at_ >= text_.size() || text_[at_] != '"' || !parseString(name)) return false;
            skipSpace();
            if (!take(":")) return false;
            Value member;
            if (!parseValue(member, depth + 1)) return false;
            // Each UTF-16 unit is narrowed to one char, which keeps an ASCII name exact.
            std::string key(name.begin(), name.end());  // only ASCII names mean anything
            // A name with any non-ASCII unit becomes a key no expected member has, so it stays
            // untaken and the file is rejected; two such names also collide as a repeat.
            if (std::any_of(name.begin(), name.end(), [](char16_t u) { return u >= 0x80; })) key = "\x01";
            // Repeats are refused here, so Members never has to choose between two members of one
            // name.
            for (const auto& [known, _] : value.members)
                if (known == key) return false;  // a member twice
            value.members.emplace_back(std::move(key), std::move(member));
            skipSpace();
            if (take("}")) return true;
            if (!take(",")) return false;
        }
    }

    bool parseHex4(char16_t& unit) {
        // Four digits must remain; at_ never passes the end, so the subtraction cannot wrap.
        if (text_.size() - at_ < 4) return false;
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = text_[at_++];
            value <<= 4;
            if (h >= '0' && h <= '9')
                value |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
                value |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                value |= static_cast<unsigned>(h - 'A' + 10);
            else
                return false;
        }
        unit = static_cast<char16_t>(value);
        return true;
    }

    // A string of well-formed UTF-8 (checked beforehand) into UTF-16. A control character, a zero
    // character or a lone surrogate makes it unreadable.
    bool parseString(std::u16string& out) {
        ++at_;            // "
        // Plain bytes are gathered and converted in runs, each run flushed before an escape adds
        // its unit.
        std::string raw;  // UTF-8 between escapes
        const auto flushRaw = [&] {
            out += codepage::utf8ToWide(raw);
            raw.clear();
        };
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                flushRaw();
                return true;
            }
            // Raw control bytes, a tab or line break among them, must be escaped inside a JSON
            // string.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                raw += c;
                continue;
            }
            flushRaw();
            if (at_ >= text_.size()) return false;
            switch (text_[at_++]) {
                case '"':
                    out += u'"';
                    break;
                case '\\':
                    out += u'\\';
                    break;
                case '/':
                    out += u'/';
                    break;
                case 'b':
                    out += u'\b';
                    break;
                case 'f':
                    out += u'\f';
                    break;
                case 'n':
                    out += u'\n';
                    break;
                case 'r':
                    out += u'\r';
                    break;
                case 't':
                    out += u'\t';
                    break;
                case 'u': {
                    char16_t unit;
                    // An escaped zero character and a low surrogate with no high one before it are
                    // both refused.
                    if (!parseHex4(unit) || unit == 0) return false;
                    if (unit >= 0xDC00 && unit < 0xE000) return false;
                    out += unit;
                    // A high surrogate must be followed at once by an escaped low one, so no lone
                    // surrogate reaches the text.
                    if (unit >= 0xD800 && unit < 0xDC00) {
                        char16_t low;
                        if (!take("\\u") || !parseHex4(low) || low < 0xDC00 || low >= 0xE000) return false;
                        out += low;
                    }
                    break;
                }
                default:
                    return false;
            }
        }
        return false;  // cut off inside the string
    }

    bool parseInteger(Value& value) {
        const size_t start = at_;
        if (text_[at_] == '-') ++at_;
        if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') return false;
        // A single 0 or -0 is allowed; 01 is refused.
        if (text_[at_] == '0' && at_ + 1 < text_.size() && text_[at_ + 1] >= '0' && text_[at_ + 1] <= '9')
            return false;  // a leading zero
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        // Fractions and exponents are refused here rather than read as an integer followed by
        // junk.
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        const auto [end, error] = std::from_chars(first, last, value.number);
        // from_chars fails on a value beyond int64, so a twenty-digit number makes the file
        // unreadable rather than wrapping.
        if (error != std::errc() || end != last) return false;
        value.kind = Value::Kind::Int;
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
};

// The members of an object, each looked up once; anything left over is unknown.
class Members {
  public:
    explicit Members(const Value& object) : object_(object) {}
    // A member of the right name but the wrong kind is not returned and not counted, so allTaken
    // fails afterwards and the file is rejected.
    const Value* take(std::string_view name, Value::Kind kind) {
        for (const auto& [key, value] : object_.members) {
            if (key == name && value.kind == kind) {
                ++taken_;
                return &value;
            }
        }
        return nullptr;
    }
    bool allTaken() const { return taken_ == object_.members.size(); }

  private:
    const Value& object_;
    size_t taken_ = 0;
};

// The bounds callers pass all lie within int32, so the cast keeps the value; a missing member
// gives nothing.
std::optional<int32_t> intIn(const Value* value, int64_t least, int64_t most) {
    if (!value || value->number < least || value->number > most) return std::nullopt;
    return static_cast<int32_t>(value->number);
}

// Bounds that no desktop comes near: a value beyond them is a damaged file, not a big screen.
constexpr int64_t kCoordinateBound = 1000000;
constexpr int64_t kSizeBound = 100000;
constexpr int64_t kMaxIntervalSeconds = 3600;

}  // namespace

std::string writeSavedState(const SavedState& state) {
    // Version comes first; the layout is fixed, with one member per line.
    std::string out = "{\n  \"version\": " + std::to_string(SavedState::kVersion) + ",\n  \"ids\": ";
    appendString(state.ids, out);
    out += ",\n  \"province\": ";
    appendString(state.province, out);
    out += ",\n  \"areaCode\": ";
    appendString(state.areaCode, out);
    out += ",\n  \"notify\": ";
    out += state.notify ? "true" : "false";
    out += ",\n  \"window\": ";
    // A state with no remembered place writes null, which the reader accepts in place of an
    // object.
    if (const auto& w = state.window) {
        out += "{\"x\": " + std::to_string(w->x) + ", \"y\": " + std::to_string(w->y) +
               ", \"width\": " + std::to_string(w->width) + ", \"height\": " + std::to_string(w->height) +
               "}";
    } else {
        out += "null";
    }
    out += ",\n  \"intervalSeconds\": " + std::to_string(state.intervalSeconds) + "\n}\n";
    return out;
}

std::optional<SavedState> readSavedState(std::string_view bytes) {
    // A byte-order mark, as some editors put before UTF-8, is no damage.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (!wellFormedUtf8(bytes)) return std::nullopt;
    const std::optional<Value> root = Reader(bytes).document();
    if (!root || root->kind != Value::Kind::Object) return std::nullopt;

    Members members(*root);
    const auto version = intIn(members.take("version", Value::Kind::Int), 0, INT32_MAX);
    // Any other version, older or newer, is rejected rather than converted.
    if (version != SavedState::kVersion) return std::nullopt;
    const Value* ids = members.take("ids", Value::Kind::String);
    const Value* province = members.take("province", Value::Kind::String);
    const Value* areaCode = members.take("areaCode", Value::Kind::String);
    const Value* notify = members.take("notify", Value::Kind::Bool);
    const auto interval = intIn(members.take("intervalSeconds", Value::Kind::Int), 1, kMaxIntervalSeconds);
    const Value* window = members.take("window", Value::Kind::Object);
    // The second take runs only when no object was found, so the window member is counted at most
    // once.
    const bool noWindow = !window && members.take("window", Value::Kind::Null);
    // allTaken also rejects any member the file has beyond the seven expected ones.
    if (!ids || !province || !areaCode || !notify || !interval || (!window && !noWindow) ||
        !members.allTaken())
        return std::nullopt;

    SavedState state;
    state.ids = Text(codepage::wideToLocal(ids->text));
    state.province = Text(codepage::wideToLocal(province->text));
    state.areaCode = Text(codepage::wideToLocal(areaCode->text));
    state.notify = notify->flag;
    state.intervalSeconds = *interval;
    if (window) {
        // The place is checked the same way: four integers in range and nothing else.
        Members place(*window);
        const auto x = intIn(place.take("x", Value::Kind::Int), -kCoordinateBound, kCoordinateBound);
        const auto y = intIn(place.take("y", Value::Kind::Int), -kCoordinateBound, kCoordinateBound);
        const auto width = intIn(place.take("width", Value::Kind::Int), 1, kSizeBound);
        const auto height = intIn(place.take("height", Value::Kind::Int), 1, kSizeBound);
        if (!x || !y || !width || !height || !place.allTaken()) return std::nullopt;
        state.window = WindowPlacement{*x, *y, *width, *height};
    }
    return state;
}

// 64-bit sums keep x + width from overflowing. A window at x -100, 400 wide, on a work area from 0
// to 1920 overlaps by 300 across, enough; at y -10 only 14 of its 24 strip rows are on the area,
// so that area does not count.
bool placementReachable(const WindowPlacement& placement, const std::vector<WindowPlacement>& workAreas) {
    // The strip along the top of the window, where its title bar is: enough of it on one work area
    // to take hold of.
    constexpr int64_t kStrip = 24;
    constexpr int64_t kGrip = 64;
    const int64_t left = placement.x;
    const int64_t right = left + placement.width;
    const int64_t top = placement.y;
    const int64_t bottom = top + std::min<int64_t>(kStrip, placement.height);
    for (const WindowPlacement& area : workAreas) {
        const int64_t overlapWidth =
            std::min<int64_t>(right, int64_t{area.x} + area.width) - std::max<int64_t>(left, area.x);
        const int64_t overlapHeight =
            std::min<int64_t>(bottom, int64_t{area.y} + area.height) - std::max<int64_t>(top, area.y);
        // The strip must lie wholly within the area's height; a window narrower than the grip must
        // show its full width.
        if (overlapWidth >= std::min<int64_t>(kGrip, placement.width) && overlapHeight >= bottom - top)
            return true;
    }
    return false;
}

// attempt 0 turns state.json into state.json.bad, and attempt 2 into state.json.2.bad.
std::string asideName(std::string_view fileName, int32_t attempt) {
    std::string name(fileName);
    if (attempt > 0) name += "." + std::to_string(attempt);
    return name + ".bad";
}

}  // namespace jdsm
