// The trust store of the libcurl engine: the system's CA certificates and the extra CA file, parsed once
// into one OpenSSL store that every verified connection shares.
#include "http/OpenSslTrustStore.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

namespace jdsm {

namespace {

struct Trust {
    std::mutex mutex;
    std::shared_ptr<const detail::TrustStore> store;  // nullptr until first asked for
};

Trust& trust() {
    static Trust t;
    return t;
}

// Adds the certificates of a PEM file; an empty path or a file that cannot be read adds nothing.
void addCertificates(X509_STORE* store, const std::string& path) {
    if (path.empty()) return;
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (!bio) return;
    if (STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr)) {
        for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
            if (X509* cert = sk_X509_INFO_value(infos, i)->x509)
                X509_STORE_add_cert(store, cert);  // takes its own reference; a duplicate is fine
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    BIO_free(bio);
}

// Each place once, by the file or directory it names in the end; a place that is not there is left out.
class Places {
  public:
    explicit Places(std::vector<std::string>& kept) : kept_(kept) {}
    void add(const std::string& path, std::filesystem::file_type type) {
        if (path.empty()) return;
        std::error_code error;
        const std::filesystem::path real = std::filesystem::canonical(path, error);
        if (error || std::filesystem::status(real, error).type() != type) return;
        if (seen_.insert(real.string()).second) kept_.push_back(path);
    }

  private:
    std::vector<std::string>& kept_;
    std::set<std::string> seen_;
};

// An environment variable, unless the process runs with privileges it did not start with (as OpenSSL).
std::string safeEnvironment(const char* name) {
    const char* value = secure_getenv(name);
    return value ? value : "";
}

}  // namespace

namespace detail {

CurlCaDefaults curlCaDefaults() {
    CurlCaDefaults found;
    CURL* easy = curl_easy_init();
    if (!easy) return found;
    char* path = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &path) == CURLE_OK && path) found.file = path;
    path = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &path) == CURLE_OK && path) found.directory = path;
    curl_easy_cleanup(easy);
    return found;
}

TrustSources systemTrustSources(const CurlCaDefaults& curl) {
    TrustSources sources;
    Places files(sources.files);
    Places directories(sources.directories);
    using Type = std::filesystem::file_type;
    files.add(curl.file, Type::regular);
    directories.add(curl.directory, Type::directory);

    std::string file = safeEnvironment(X509_get_default_cert_file_env());
    files.add(file.empty() ? X509_get_default_cert_file() : file, Type::regular);
    // A list, separated by colons as in PATH.
    std::string dirs = safeEnvironment(X509_get_default_cert_dir_env());
    if (dirs.empty()) dirs = X509_get_default_cert_dir();
    for (size_t from = 0; from <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', from), dirs.size());
        directories.add(dirs.substr(from, end - from), Type::directory);
        from = end + 1;
    }
    return sources;
}

std::shared_ptr<const TrustStore> buildTrustStore(const TrustSources& system, const std::string& extraFile) {
    X509_STORE* store = X509_STORE_new();
    if (store) {
        for (const std::string& file : system.files)
            addCertificates(store, file);
        addCertificates(store, extraFile);
        if (!system.directories.empty()) {
            // Looked up by subject as chains are built, and kept in the store once read.
            if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
                for (const std::string& directory : system.directories)
                    X509_LOOKUP_add_dir(lookup, directory.c_str(), X509_FILETYPE_PEM);
            }
        }
        // As curl sets up a store of its own: trusted certificates first, and an intermediate that is
        // trusted ends the chain.
        X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    }
    // Reading to the end of a file, or past a block that is no certificate, leaves errors on this
    // thread's OpenSSL queue, where a later TLS handshake on the same thread would find them and fail.
    ERR_clear_error();
    return std::make_shared<const TrustStore>(store);
}

TrustStore::~TrustStore() {
    X509_STORE_free(static_cast<X509_STORE*>(store));  // connections still using it hold their own references
}

std::shared_ptr<const TrustStore> trustStore() {
    Trust& t = trust();
    const std::lock_guard lock(t.mutex);
    if (!t.store) t.store = buildTrustStore(systemTrustSources(curlCaDefaults()), extraCaFile());
    return t.store;
}

void extraCaFileChanged() {
    Trust& t = trust();
    const std::lock_guard lock(t.mutex);
    // Engines see a new store on their next exchange and drop the connections verified under the old one.
    t.store.reset();
}

}  // namespace detail
}  // namespace jdsm
