/*
 * Implements the JSON tree API: path-based reads and writes on a node, and loading text into a
 * tree that a document owns through an arena. Each JsonNode accessor resolves its path from the
 * held node with readAt, or with writeAt for getNode. It then converts the found node with one
 * helper that both its narrow and wide overloads share. Text returned in the local code page is
 * converted from the tree's UTF-16. JsonDocument holds the root, whose arena backs the whole tree.
 * parse and create widen local text to terminated UTF-16 and hand it to parseInto, and moves hand
 * both pointers over and null the source.
 */
#include "json/JsonDocument.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/JsonModel.h"
#include "json/JsonParser.h"
#include "json/JsonPath.h"
#include "text/CodePage.h"

namespace jdsm {

using namespace json_detail;

namespace {

// A template over the path type, so narrow and wide paths share one body. A null start returns
// null before any path is built.
template <class P>
Node* readAt(Node* start, P path) {
    if (!start) return nullptr;
    return resolveRead(start, ParsedPath(path));
}

// Has the same null guard as readAt but resolves with resolveWrite. getNode and getNodeWide are
// its only callers here.
template <class P>
Node* writeAt(Node* start, P path) {
    if (!start) return nullptr;
    return resolveWrite(start, ParsedPath(path));
}

// Numbers and booleans are the kinds that carry a text form.
bool hasTextForm(JsonValueKind kind) {
    return kind == JsonValueKind::Real || kind == JsonValueKind::Integer || kind == JsonValueKind::Boolean;
}

// Strings yield their value and numbers and booleans yield their stored text. Every other kind, or
// a missing pointer, yields an empty view, so no view is ever built from a null pointer.
std::u16string_view textOf(const Node* n) {
    if (!n) return {};
    if (n->kind == JsonValueKind::String)
        return n->value.string ? std::u16string_view(n->value.string) : std::u16string_view();
    if (hasTextForm(n->kind)) return n->textForm ? std::u16string_view(n->textForm) : std::u16string_view();
    return {};
}

// Unlike textOf, a string node yields an empty view here, because only numbers and booleans carry
// a text form.
std::u16string_view textFormOf(const Node* n) {
    if (!n || !hasTextForm(n->kind) || !n->textForm) return {};
    return n->textForm;
}

Text toLocal(std::u16string_view w) {
    std::string out;
    codepage::appendWideToLocal(w, out);
    return Text(std::move(out));
}

// The cast runs only strictly inside the int64 range, where it truncates toward zero: -2.7 gives
// -2. NaN gives 0, and 1e19 gives INT64_MAX.
int64_t truncateReal(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Reals count as true only above 1e-7 in magnitude, so 5e-8 is false. Integers test only their low
// 32 bits, so 4294967296 is false. Strings, objects, arrays and nulls are false whatever they
// hold.
bool boolOf(const Node* n) {
    if (!n) return false;
    switch (n->kind) {
        case JsonValueKind::Real:
            return std::fabs(realValue(n)) > 0.0000001;
        case JsonValueKind::Integer:
            return static_cast<uint32_t>(n->value.integer) != 0;
        case JsonValueKind::Boolean:
            return n->value.integer != 0;
        default:
            return false;
    }
}

// A string is converted to the local code page and read with readReal. Objects, arrays, nulls and
// missing nodes give 0.0.
double realOf(const Node* n) {
    if (!n) return 0.0;
    switch (n->kind) {
        case JsonValueKind::Real:
            return realValue(n);
        case JsonValueKind::Integer:
            return static_cast<double>(n->value.integer);
        case JsonValueKind::Boolean:
            return n->value.integer ? 1.0 : 0.0;
        case JsonValueKind::String: {
            if (!n->value.string) return 0.0;
            std::string local;
            codepage::appendWideToLocal(n->value.string, local);
            return readReal(local.data(), local.size());
        }
        default:
            return 0.0;
    }
}

// A string is read straight from its UTF-16 units by readInt64. Reals are truncated through
// truncateReal.
int64_t int64Of(const Node* n) {
    if (!n) return 0;
    switch (n->kind) {
        case JsonValueKind::Real:
            return truncateReal(realValue(n));
        case JsonValueKind::Integer:
            return n->value.integer;
        case JsonValueKind::Boolean:
            return n->value.integer ? 1 : 0;
        case JsonValueKind::String:
            return n->value.string ? readInt64(n->value.string, textLength(n->value.string)) : 0;
        default:
            return 0;
    }
}

// Strings saturate at the 32-bit limits, but every other kind wraps. Integer 4294967297 gives 1,
// and real 3e9 truncates to 3000000000, whose low 32 bits read as -1294967296.
int32_t intOf(const Node* n) {
    if (n && n->kind == JsonValueKind::String) {
        // Read as a 32-bit number in its own right: out-of-range text saturates at the 32-bit limits.
        const int64_t v = int64Of(n);
        return static_cast<int32_t>(
            std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
    return static_cast<int32_t>(static_cast<uint64_t>(int64Of(n)) & 0xFFFFFFFFu);  // the low 32 bits
}

// Nodes without a child list, including missing ones, count as 0.
int32_t countOf(const Node* n) {
    const NodeList* list = childList(n);
    return list ? static_cast<int32_t>(list->count) : 0;
}

// Only objects are searched. Any other kind, or a null node, gives a default JsonNode.
JsonNode memberOf(Node* object, std::u16string_view name) {
    if (!object || object->kind != JsonValueKind::Object) return JsonNode();
    return JsonNode(mapFind(object->value.map, name.data(), name.size()));
}

// Names come in the map's order list, and a member without a name becomes an empty string. When
// the node is not an object, 0 is returned before names is cleared, so the caller's vector keeps
// its contents. convert turns each name into either UTF-16 or local Text.
template <class Names, class Convert>
int32_t memberNamesOf(const Node* n, Names& names, Convert convert) {
    if (!n || n->kind != JsonValueKind::Object || !n->value.map) return 0;
    const NodeList& order = n->value.map->order;
    names.clear();
    names.reserve(order.count);
    for (uint32_t i = 0; i < order.count; ++i) {
        const char16_t* name = order.items[i]->name;
        names.push_back(convert(name ? std::u16string_view(name) : std::u16string_view()));
    }
    return static_cast<int32_t>(order.count);
}

// A missing or empty list returns 0 before nodes is cleared, leaving the vector as the caller
// passed it. Otherwise nodes is replaced by one JsonNode per child, in list order.
int32_t childrenOf(const Node* n, std::vector<JsonNode>& nodes) {
    const NodeList* list = childList(n);
    if (!list || list->count == 0) return 0;
    nodes.clear();
    nodes.reserve(list->count);
    for (uint32_t i = 0; i < list->count; ++i)
        nodes.emplace_back(list->items[i]);
    return static_cast<int32_t>(list->count);
}

std::u16string wideFromLocal(std::string_view s) {
    return codepage::localToWide(s);
}

}  // namespace

// --- JsonNode ---------------------------------------------------------------------------------------

JsonValueKind JsonNode::getKind(std::string_view path) const {
    // A path that does not resolve reports Missing rather than any JSON kind.
    const Node* n = readAt(node_, path);
    return n ? n->kind : JsonValueKind::Missing;
}
JsonValueKind JsonNode::getKindWide(std::u16string_view path) const {
    const Node* n = readAt(node_, path);
    return n ? n->kind : JsonValueKind::Missing;
}

// Returns the parent of the node the path reaches. An unresolved path gives a default-constructed
// node.
JsonNode JsonNode::getParent(std::string_view path) const {
    const Node* n = readAt(node_, path);
    return JsonNode(n ? n->parent : nullptr);
}
JsonNode JsonNode::getParentWide(std::u16string_view path) const {
    const Node* n = readAt(node_, path);
    return JsonNode(n ? n->parent : nullptr);
}

int32_t JsonNode::getCount(std::string_view path) const {
    return countOf(readAt(node_, path));
}
int32_t JsonNode::getCountWide(std::u16string_view path) const {
    return countOf(readAt(node_, path));
}

// Only the member name is widened from the local code page before lookup, and the path goes to
// readAt as given.
JsonNode JsonNode::getMember(std::string_view path, std::string_view name) const {
    Node* n = readAt(node_, path);
    if (!n) return JsonNode();
    return memberOf(n, wideFromLocal(name));
}
JsonNode JsonNode::getMemberWide(std::u16string_view path, std::u16string_view name) const {
    return memberOf(readAt(node_, path), name);
}

std::u16string JsonNode::getNameWide(std::u16string_view path) const {
    const Node* n = readAt(node_, path);
    return n && n->name ? std::u16string(n->name) : std::u16string();
}
Text JsonNode::getName(std::string_view path) const {
    const Node* n = readAt(node_, path);
    return n && n->name ? toLocal(n->name) : Text();
}

JsonNode JsonNode::getElement(std::string_view path, int32_t index) const {
    return JsonNode(listAt(childList(readAt(node_, path)), index));
}
JsonNode JsonNode::getElementWide(std::u16string_view path, int32_t index) const {
    return JsonNode(listAt(childList(readAt(node_, path)), index));
}

// An empty path reports false before any resolution.
bool JsonNode::existsWide(std::u16string_view path) const {
    return !path.empty() && readAt(node_, path);
}
bool JsonNode::exists(std::string_view path) const {
    return !path.empty() && readAt(node_, path);
}

// Non-const because it resolves with resolveWrite instead of the read-only resolver.
JsonNode JsonNode::getNode(std::string_view path) {
    return JsonNode(writeAt(node_, path));
}
JsonNode JsonNode::getNodeWide(std::u16string_view path) {
    return JsonNode(writeAt(node_, path));
}

Text JsonNode::getTextForm(std::string_view path) const {
    return toLocal(textFormOf(readAt(node_, path)));
}
std::u16string JsonNode::getTextFormWide(std::u16string_view path) const {
    return std::u16string(textFormOf(readAt(node_, path)));
}

// The second parameter is ignored, and the result matches getTextWide converted to the local code
// page.
Text JsonNode::getText(std::string_view path, int32_t /*unused*/) const {
    return toLocal(textOf(readAt(node_, path)));
}
std::u16string JsonNode::getTextWide(std::u16string_view path) const {
    return std::u16string(textOf(readAt(node_, path)));
}

bool JsonNode::getBoolWide(std::u16string_view path) const {
    return boolOf(readAt(node_, path));
}
bool JsonNode::getBool(std::string_view path) const {
    return boolOf(readAt(node_, path));
}
double JsonNode::getRealWide(std::u16string_view path) const {
    return realOf(readAt(node_, path));
}
double JsonNode::getReal(std::string_view path) const {
    return realOf(readAt(node_, path));
}
int64_t JsonNode::getInt64Wide(std::u16string_view path) const {
    return int64Of(readAt(node_, path));
}
int64_t JsonNode::getInt64(std::string_view path) const {
    return int64Of(readAt(node_, path));
}
int32_t JsonNode::getIntWide(std::u16string_view path) const {
    return intOf(readAt(node_, path));
}
int32_t JsonNode::getInt(std::string_view path) const {
    return intOf(readAt(node_, path));
}

int32_t JsonNode::getMemberNamesWide(std::u16string_view path, std::vector<std::u16string>& names) const {
    return memberNamesOf(readAt(node_, path), names, [](std::u16string_view s) { return std::u16string(s); });
}
int32_t JsonNode::getMemberNames(std::string_view path, TextList& names) const {
    return memberNamesOf(readAt(node_, path), names, [](std::u16string_view s) { return toLocal(s); });
}

int32_t JsonNode::getChildrenWide(std::u16string_view path, std::vector<JsonNode>& nodes) const {
    return childrenOf(readAt(node_, path), nodes);
}
int32_t JsonNode::getChildren(std::string_view path, std::vector<JsonNode>& nodes) const {
    return childrenOf(readAt(node_, path), nodes);
}

// --- JsonDocument -----------------------------------------------------------------------------------

JsonDocument::JsonDocument(JsonDocument&& other) noexcept : JsonNode(other.node_), root_(other.root_) {
    // Nulling the source keeps its close from destroying the arena this object now owns.
    other.node_ = nullptr;
    other.root_ = nullptr;
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
    if (this != &other) {
        // The self-move guard matters here, because close would otherwise free the very tree about
        // to be taken over.
        close();
        node_ = other.node_;
        root_ = other.root_;
        other.node_ = nullptr;
        other.root_ = nullptr;
    }
    return *this;
}

// The arena is reached through root_->pool, and freeing it releases every node at once. Both
// pointers are reset, so later calls see no document.
void JsonDocument::close() {
    if (root_) {
        // The arena holds every block of the tree, so the tree needs no walk of its own.
        Arena::destroy(root_->pool);
    }
    root_ = nullptr;
    node_ = nullptr;
}

// An existing root is reused. Otherwise a new arena gets an Object root, and the arena is
// destroyed if that root cannot be made. In every success case node_ is moved back to the root.
bool JsonDocument::ensureDocument() {
    if (!root_) {
        Arena* pool = Arena::create();
        if (!pool) return false;
        root_ = createNode(pool, JsonValueKind::Object);
        if (!root_) {
            Arena::destroy(pool);
            return false;
        }
    }
    node_ = root_;
    return true;
}

// Parses into the current root when one exists, whereas createWide always starts a fresh arena.
// NoDocument is reported only when ensureDocument fails.
bool JsonDocument::parseWide(std::u16string_view text, int32_t options, ParseStatus* status,
                             int32_t* errorPosition) {
    ParseStatus s = ParseStatus::NoDocument;
    if (errorPosition) *errorPosition = 0;
    if (ensureDocument()) s = parseInto(root_, text, options, errorPosition);
    if (status) *status = s;
    return s == ParseStatus::Ok;
}

namespace {
// Code page 936 text as UTF-16 with its terminator, which counts: the empty text is one unit and parses.
bool terminatedWide(std::string_view text, std::u16string& out) {
    // Any bad_alloc from resizing or conversion becomes a false return. For "ab" the buffer
    // becomes 3 units with out[2] = 0. On the first byte of 0x80 or higher, the buffer is cut back
    // to the ASCII prefix, the rest goes through the code page, and the terminator is appended.
    try {
        // JSON replies are mostly ASCII, which widens unit for unit; the code page tables take over
        // from the first double-byte character on.
        out.resize(text.size() + 1);
        size_t i = 0;
        for (; i < text.size() && static_cast<unsigned char>(text[i]) < 0x80; ++i)
            out[i] = static_cast<char16_t>(text[i]);
        if (i < text.size()) {
            out.resize(i);
            codepage::appendLocalToWide(text.substr(i), out);
            out.push_back(u'\0');
        } else {
            out[i] = u'\0';
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
}  // namespace

// On a widening failure both outputs are set before returning, with OutOfMemory and position 0.
// The widened text passed on includes its terminator.
bool JsonDocument::parse(std::string_view text, int32_t options, ParseStatus* status,
                         int32_t* errorPosition) {
    std::u16string wide;
    if (!terminatedWide(text, wide)) {
        if (status) *status = ParseStatus::OutOfMemory;
        if (errorPosition) *errorPosition = 0;
        return false;
    }
    return parseWide(wide, options, status, errorPosition);
}

// The new arena and root are built before close runs, so an allocation failure leaves the old
// document untouched.
bool JsonDocument::createWide(std::optional<std::u16string_view> text, int32_t options, ParseStatus* status,
                              int32_t* errorPosition) {
    Arena* pool = Arena::create();
    Node* root = pool ? createNode(pool, JsonValueKind::Object) : nullptr;
    if (!root) {
        Arena::destroy(pool);
        if (status) *status = ParseStatus::OutOfMemory;
        return false;
    }
    close();
    root_ = node_ = root;
    if (!text) return status ? *status == ParseStatus::Ok : true;
    // Parses into the fresh, empty Object root.
    const ParseStatus s = parseInto(root_, *text, options, errorPosition);
    if (status) *status = s;
    return s == ParseStatus::Ok;
}

// No text goes straight to createWide. Unlike parse, a widening failure here leaves errorPosition
// untouched.
bool JsonDocument::create(std::optional<std::string_view> text, int32_t options, ParseStatus* status,
                          int32_t* errorPosition) {
    if (!text) return createWide(std::nullopt, options, status, errorPosition);
    std::u16string wide;
    if (!terminatedWide(*text, wide)) {
        if (status) *status = ParseStatus::OutOfMemory;
        return false;
    }
    return createWide(std::u16string_view(wide), options, status, errorPosition);
}

}  // namespace jdsm
