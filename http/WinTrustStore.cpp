// The WinHTTP engine's trust: the extra CA file of HttpSettings.h as a chain engine whose only root it
// is, and the check of a server's certificate against it or the Windows store.
#include "http/WinTrustStore.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on

#include <atomic>
#include <cstddef>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "http/HttpSettings.h"

namespace jdsm::detail {

struct ExtraCa {
    HCERTSTORE store = nullptr;
    HCERTCHAINENGINE engine = nullptr;
    ExtraCa() = default;
    ExtraCa(const ExtraCa&) = delete;
    ExtraCa& operator=(const ExtraCa&) = delete;
    ~ExtraCa() {
        if (engine) CertFreeCertificateChainEngine(engine);
        if (store) CertCloseStore(store, 0);
    }
};

namespace {

// Each "BEGIN CERTIFICATE" block of a PEM file, decoded; anything else in the file is passed over.
std::shared_ptr<const ExtraCa> loadExtraCa(const std::string& path) {
    if (path.empty()) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string pem = buffer.str();

    auto ca = std::make_shared<ExtraCa>();
    ca->store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!ca->store) return nullptr;
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    int added = 0;
    for (size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
        const size_t end = pem.find(kEnd, at);
        if (end == std::string::npos) break;
        const std::string block = pem.substr(at, end + kEnd.size() - at);
        at = end + kEnd.size();
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  der.data(), &size, nullptr, nullptr))
            continue;
        if (CertAddEncodedCertificateToStore(ca->store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_USE_EXISTING, nullptr))
            ++added;
    }
    if (added == 0) return nullptr;

    CERT_CHAIN_ENGINE_CONFIG config{};
    // The size of the structure as Windows 7 defined it, up to hExclusiveTrustedPeople: Wine refuses the
    // later, larger one, and every Windows since 7 takes this one.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = ca->store;
    if (!CertCreateCertificateChainEngine(&config, &ca->engine)) return nullptr;
    return ca;
}

struct TrustCache {
    std::mutex mutex;
    bool loaded = false;
    std::shared_ptr<const ExtraCa> ca;
    std::atomic<uint64_t> generation{0};  // counts changes of the file, so engines drop their sessions
};

TrustCache& trustCache() {
    static TrustCache* cache = new TrustCache();  // never destroyed: callbacks may run at exit
    return *cache;
}

// One chain engine's verdict: a chain without any error, to a root that engine trusts, and the SSL
// policy with the server's name. The policy alone is not enough: Wine passes it for a chain that ends
// in a root the engine does not hold.
bool chainTrusted(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, const std::wstring& host) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(engine, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain))
        return false;
    bool ok = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
    if (ok) {
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof(ssl);
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof(policy);
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof(status);
        ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
             status.dwError == 0;
    }
    CertFreeCertificateChain(chain);
    return ok;
}

}  // namespace

std::shared_ptr<const ExtraCa> extraCa() {
    TrustCache& t = trustCache();
    const std::lock_guard lock(t.mutex);
    if (!t.loaded) {
        t.ca = loadExtraCa(extraCaFile());
        t.loaded = true;
    }
    return t.ca;
}

uint64_t trustGeneration() {
    return trustCache().generation.load();
}

bool serverCertificateTrusted(HINTERNET request, const std::wstring& host, const ExtraCa& ca) {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof(cert);
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) return false;
    const bool ok =
        !host.empty() && (chainTrusted(ca.engine, cert, host) || chainTrusted(nullptr, cert, host));
    CertFreeCertificateContext(cert);
    return ok;
}

void extraCaFileChanged() {
    TrustCache& t = trustCache();
    const std::lock_guard lock(t.mutex);
    t.loaded = false;
    t.ca.reset();
    t.generation.fetch_add(1);
}

}  // namespace jdsm::detail
