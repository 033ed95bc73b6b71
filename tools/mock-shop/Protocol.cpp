// The shop's words that travel over its control endpoints, and the recorded request's lookups: kept
// apart from the scenario parser and the server, so that a client of the control endpoints (the
// Windows build of the end-to-end tests) has them without either.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/mock-shop/HandleFile.h"
#include "tools/mock-shop/RecordedRequest.h"
#include "tools/mock-shop/Scenario.h"

namespace jdsm::mockshop {

namespace {

// Compares ASCII case-insensitively, lowering each byte through unsigned char so bytes above 127
// never reach tolower as negative values; strings of different lengths never match, so
// "Content-Type" equals "content-type" but not "Content-Type ".
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct KindName {
    FaultKind kind;
    std::string_view name;
};

// One table serves both directions. faultKindFromName matches the name exactly, case included, and
// faultKindName matches the kind, so a kind left out of the table reads back as an empty name and
// its word is refused.
constexpr KindName kKindNames[] = {
    {FaultKind::None, "none"},
    {FaultKind::Delay, "delay"},
    {FaultKind::Reset, "reset"},
    {FaultKind::Garbage, "garbage"},
    {FaultKind::MissingWrapper, "missing_wrapper"},
    {FaultKind::Oversize, "oversize"},
    {FaultKind::HttpError, "http_error"},
    {FaultKind::Truncated, "truncated"},
    {FaultKind::InvalidBytes, "invalid_bytes"},
    {FaultKind::TrailingLeadByte, "trailing_lead_byte"},
    {FaultKind::Html, "html"},
    {FaultKind::Endless, "endless"},
    {FaultKind::Queued, "queued"},
    {FaultKind::Verify, "verify"},
    {FaultKind::TooManyRequests, "too_many_requests"},
    {FaultKind::Unavailable, "unavailable"},
};

}  // namespace

// Scans in order and stops at the first match, so of two headers with the same name only the first
// value is returned; an absent header and one sent empty both give an empty string.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (sameName(key, name)) return value;
    return {};
}

// An exact, case-sensitive match of the endpoint= word; anything else, "Page" included, gives
// nullopt.
std::optional<Endpoint> endpointFromName(std::string_view name) {
    if (name == "page") return Endpoint::Page;
    if (name == "chat") return Endpoint::Chat;
    if (name == "stock") return Endpoint::Stock;
    if (name == "affiliate") return Endpoint::Affiliate;
    return std::nullopt;
}

std::string_view endpointName(Endpoint endpoint) {
    switch (endpoint) {
        case Endpoint::Page:
            return "page";
        case Endpoint::Chat:
            return "chat";
        case Endpoint::Stock:
            return "stock";
        case Endpoint::Affiliate:
            return "affiliate";
    }
    return "";
}

std::optional<FaultKind> faultKindFromName(std::string_view name) {
    for (const KindName& k : kKindNames)
        if (k.name == name) return k.kind;
    return std::nullopt;
}

std::string_view faultKindName(FaultKind kind) {
    for (const KindName& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "";
}

}  // namespace jdsm::mockshop

namespace jdsm::mockshop {

// Reads only the file's first line and splits it on whitespace into key=value words. Words without
// '=' are skipped, unknown keys are ignored, and a key given twice keeps its last value. host and
// control_host may be absent, but port and ca must both be present.
HandleFile readHandleFile(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        throw std::runtime_error("cannot read the shop's handle file " + path);
    HandleFile handle;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos) continue;  // "READY"
        const std::string key = word.substr(0, equals), value = word.substr(equals + 1);
        if (key == "host") handle.host = value;
        if (key == "control_host") handle.controlHost = value;
        if (key == "port") handle.port = value;
        if (key == "ca") handle.ca = value;
    }
    if (handle.port.empty() || handle.ca.empty())
        throw std::runtime_error(path + " names no port and CA file: " + line);
    return handle;
}

}  // namespace jdsm::mockshop
