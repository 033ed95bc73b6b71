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
#include <optional>
#include <string>
#include <vector>

#include "http/HttpSettings.h"
#include "http/OpenSslTrustStore.h"
#include "tools/testing/EnvironmentVariable.h"
#include "tools/testing/TempDir.h"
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

// A root of the system store as OpenSSL's default bundle holds it (ca-certificates, which the set-up
// installs).
Certificate systemRootOfOpenSsl() {
    return lastCertificate(X509_get_default_cert_file());
}

// A private CA, and a directory holding it under its subject's hash as c_rehash lays them out.
struct HashedCa {
    test::TempDir dir{"jdsm-trust"};
    std::string caFile;
    std::string directory;
    Certificate ca;

    HashedCa() {
        std::filesystem::create_directory(dir.path() / "tls");
        caFile = testtls::makeCertificates((dir.path() / "tls").string()).caFile;
        ca = lastCertificate(caFile);
        directory = (dir.path() / "hashed").string();
        std::filesystem::create_directory(directory);
        char name[16];
        std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca.get()));
        std::filesystem::copy_file(caFile, std::filesystem::path(directory) / name);
    }
};

// OpenSSL's own defaults, whatever the environment running the tests says.
struct DefaultOpenSslPlaces {
    test::EnvironmentVariable file{X509_get_default_cert_file_env(), std::nullopt};
    test::EnvironmentVariable dir{X509_get_default_cert_dir_env(), std::nullopt};
};

TEST(TrustStore, WithoutAnExtraFileTheSystemStoreIsThere) {
    const DefaultOpenSslPlaces defaults;
    const Certificate systemRoot = systemRootOfOpenSsl();
    ASSERT_TRUE(systemRoot) << "no system CA bundle at " << X509_get_default_cert_file();
    const std::string before = extraCaFile();
    setExtraCaFile("");
    EXPECT_TRUE(trusts(detail::trustStore()->store, systemRoot.get()));
    setExtraCaFile(before);
}

TEST(TrustStore, EverySourceCountsAlone) {
    const DefaultOpenSslPlaces defaults;
    const HashedCa hashed;
    const Certificate systemRoot = systemRootOfOpenSsl();
    ASSERT_TRUE(systemRoot);
    struct Case {
        const char* what;
        detail::TrustSources sources;
        std::string extraFile;
        bool trustsPrivate;
        bool trustsSystem;
    };
    const Case cases[] = {
        {"a hashed directory only", {{}, {hashed.directory}}, "", true, false},
        {"a bundle only", {{X509_get_default_cert_file()}, {}}, "", false, true},
        {"the extra file only", {}, hashed.caFile, true, false},
        {"nothing", {}, "", false, false},
        // A libcurl built with a CA directory and no file: OpenSSL's defaults still bring the system's.
        {"libcurl's directory only, with OpenSSL's defaults",
         detail::systemTrustSources({.file = "", .directory = hashed.directory}), "", true, true},
        {"a libcurl that names nothing", detail::systemTrustSources({}), "", false, true},
    };
    for (const Case& c : cases) {
        const auto trust = detail::buildTrustStore(c.sources, c.extraFile);
        ASSERT_NE(trust->store, nullptr);
        EXPECT_EQ(trusts(trust->store, hashed.ca.get()), c.trustsPrivate) << c.what;
        EXPECT_EQ(trusts(trust->store, systemRoot.get()), c.trustsSystem) << c.what;
    }
}

TEST(TrustStore, OpenSslsEnvironmentVariablesNameItsPlaces) {
    const HashedCa hashed;
    const std::string before = extraCaFile();
    // The test CAs all bear one subject name, so each place is tried in a store of its own.
    const std::pair<const char*, std::string> cases[] = {
        {X509_get_default_cert_file_env(), hashed.caFile},
        {X509_get_default_cert_dir_env(), hashed.directory},
        {X509_get_default_cert_dir_env(), "/nonexistent:" + hashed.directory},  // a list, as OpenSSL reads it
    };
    for (const auto& [name, value] : cases) {
        const DefaultOpenSslPlaces defaults;
        const test::EnvironmentVariable place(name, value);
        setExtraCaFile("");  // the process's store is made again
        EXPECT_TRUE(trusts(detail::trustStore()->store, hashed.ca.get())) << name << "=" << value;
    }
    setExtraCaFile(before);
}

TEST(TrustStore, EachPlaceIsReadOnceUnderWhateverName) {
    const HashedCa hashed;
    // Another name for the same file, as Debian links OpenSSL's default bundle to curl's.
    const std::string link = (hashed.dir.path() / "link.pem").string();
    std::filesystem::create_symlink(hashed.caFile, link);
    const test::EnvironmentVariable file(X509_get_default_cert_file_env(), hashed.caFile);
    const test::EnvironmentVariable dirs(X509_get_default_cert_dir_env(),
                                         hashed.directory + ":/nonexistent:" + hashed.directory + "/.");
    const detail::TrustSources sources =
        detail::systemTrustSources({.file = link, .directory = hashed.directory});
    EXPECT_EQ(sources.files, std::vector<std::string>{link});
    EXPECT_EQ(sources.directories, std::vector<std::string>{hashed.directory});
}

}  // namespace
}  // namespace jdsm
