// Text between the byte strings of the request interface and WinHTTP's UTF-16.
#include "http/WinHttpText.h"

#include <windows.h>

namespace jdsm::detail {

// URLs are UTF-8 (or ASCII); a URL that is not fails the exchange rather than go out altered.
bool utf8ToWideStrict(std::string_view text, std::wstring& out) {
    out.clear();
    if (text.empty()) return true;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                               out.data(), n) == n;
}

// Header text is bytes on the wire; WinHTTP takes UTF-16 and writes each character below 256 as that
// byte, so bytes map one to one (code page 936 cookie values included) instead of being re-encoded.
std::wstring bytesToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (const char c : text)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string wideToBytes(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text)
        out.push_back(c < 256 ? static_cast<char>(c) : '?');
    return out;
}

// The raw header block WinHTTP keeps ("HTTP/1.1 200 OK\r\nName: value\r\n...\r\n\r\n") as the interface
// hands it on: the lines without the status line and without the empty end.
std::string headerLines(std::wstring_view raw) {
    std::string block = wideToBytes(raw);
    const size_t firstEnd = block.find("\r\n");
    block = firstEnd == std::string::npos ? std::string() : block.substr(firstEnd + 2);
    while (!block.empty() && (block.back() == '\n' || block.back() == '\r'))
        block.pop_back();
    return block;
}

}  // namespace jdsm::detail
