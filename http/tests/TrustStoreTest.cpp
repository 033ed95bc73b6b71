// The one trust store every verified connection shares: it must hold the system's CA bundle, or every
// real shop would be refused while loopback tests with their own CA still pass.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "http/HttpSettings.h"
#include "tools/testtls/TestTls.h"

namespace jdsm {
namespace {

std::string curlDefaultBundle() {
    CURL* easy = curl_easy_init();
    char* path = nullptr;
    std::string bundle;
    if (easy && curl_easy_getinfo(easy, CURLINFO_CAINFO, &path) == CURLE_OK && path) bundle = path;
    curl_easy_cleanup(easy);
    return bundle;
}

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

// The last certificate of a PEM file (any one of a bundle's roots will do).
Certificate lastCertificate(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return nullptr;
    Certificate last;
    while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr))
        last.reset(cert);
    std::fclose(file);
    ERR_clear_error();
    return last;
}

// Whether the store, as connections use it, accepts the certificate (times left aside: a bundle may
// hold a root past its date).
bool trusts(void* store, X509* cert) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool ok = ctx && X509_STORE_CTX_init(ctx, static_cast<X509_STORE*>(store), cert, nullptr) == 1;
    if (ok) {
        X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_NO_CHECK_TIME);
        ok = X509_verify_cert(ctx) == 1;
    }
    X509_STORE_CTX_free(ctx);
    ERR_clear_error();
    return ok;
}

TEST(TrustStore, HoldsTheSystemBundleAndTheExtraFileAndFollowsTheSetting) {
    const std::string bundle = curlDefaultBundle();
    const Certificate systemRoot = lastCertificate(bundle);
    if (!systemRoot) GTEST_SKIP() << "no readable system CA bundle at '" << bundle << "'";
    const std::string before = extraCaFile();
    const auto dir = std::filesystem::temp_directory_path() / ("jdsm-trust-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string extraFile = testtls::makeCertificates(dir.string()).caFile;
    const Certificate extraRoot = lastCertificate(extraFile);
    ASSERT_TRUE(extraRoot);
    setExtraCaFile(extraFile);

    const auto trust = detail::trustStore();
    ASSERT_NE(trust->store, nullptr);
    EXPECT_TRUE(trusts(trust->store, systemRoot.get()));
    EXPECT_TRUE(trusts(trust->store, extraRoot.get()));
    EXPECT_EQ(detail::trustStore(), trust);  // parsed once, then shared

    setExtraCaFile("/nonexistent/ca.pem");
    const auto without = detail::trustStore();
    EXPECT_NE(without, trust);
    EXPECT_TRUE(trusts(without->store, systemRoot.get()));
    EXPECT_FALSE(trusts(without->store, extraRoot.get()));
    setExtraCaFile(extraFile);
    EXPECT_TRUE(trusts(detail::trustStore()->store, extraRoot.get()));

    setExtraCaFile(before);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace jdsm
