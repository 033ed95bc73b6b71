#pragma once
// The WinHTTP engine's conversions between the byte strings of the request interface and the UTF-16
// that WinHTTP takes and gives (Windows only: wchar_t is a UTF-16 unit there).

#include <string>
#include <string_view>

namespace jdsm::detail {

// UTF-8 (or ASCII) to UTF-16; false, leaving `out` unusable, on anything that is not valid UTF-8, so
// that a URL is refused rather than sent altered.
bool utf8ToWideStrict(std::string_view text, std::wstring& out);

// Bytes to and from units below 256, one to one: header text is bytes on the wire, and WinHTTP writes
// each such unit as that byte. A unit of 256 or above reads back as "?".
std::wstring bytesToWide(std::string_view text);
std::string wideToBytes(std::wstring_view text);

// The header lines of WinHTTP's raw block, without the status line and the empty end, CR LF separated.
std::string headerLines(std::wstring_view raw);

}  // namespace jdsm::detail
