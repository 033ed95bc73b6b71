#pragma once
// What the WinHTTP engine trusts beyond the Windows store: the extra CA file of HttpSettings.h, never
// written into a store, as a chain engine whose only root it is (WinTrustStore.cpp, Windows only; the
// libcurl engine's counterpart is OpenSslTrustStore.cpp).

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <cstdint>
#include <memory>
#include <string>

namespace jdsm::detail {

struct ExtraCa;

// The extra CA, read on first use and again after the file changed; nullptr when there is none or it
// holds no certificate.
std::shared_ptr<const ExtraCa> extraCa();

// Counts changes of the extra CA file: a session made under an older count holds connections verified
// with the old trust.
uint64_t trustGeneration();

// Whether the certificate the server of `request` presented chains without error to the extra CA or
// to the Windows store, and names `host`.
bool serverCertificateTrusted(HINTERNET request, const std::wstring& host, const ExtraCa& ca);

}  // namespace jdsm::detail
