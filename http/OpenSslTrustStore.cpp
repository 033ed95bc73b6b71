// The trust store of the libcurl engine: the system's CA bundle and the extra CA file, parsed once into
// one OpenSSL store that every verified connection shares.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <mutex>

#include "http/HttpSettings.h"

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

// The CA bundle curl was built to use when it is given none.
std::string systemCaBundle() {
    CURL* easy = curl_easy_init();
    if (!easy) return {};
    char* path = nullptr;
    std::string bundle;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &path) == CURLE_OK && path) bundle = path;
    curl_easy_cleanup(easy);
    return bundle;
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

std::shared_ptr<const detail::TrustStore> buildTrustStore(const std::string& extraFile) {
    X509_STORE* store = X509_STORE_new();
    if (store) {
        addCertificates(store, systemCaBundle());
        addCertificates(store, extraFile);
        // As curl sets up a store of its own: trusted certificates first, and an intermediate that is
        // trusted ends the chain.
        X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    }
    // Reading to the end of a file, or past a block that is no certificate, leaves errors on this
    // thread's OpenSSL queue, where a later TLS handshake on the same thread would find them and fail.
    ERR_clear_error();
    return std::make_shared<const detail::TrustStore>(store);
}

}  // namespace

namespace detail {

TrustStore::~TrustStore() {
    X509_STORE_free(static_cast<X509_STORE*>(store));  // connections still using it hold their own references
}

std::shared_ptr<const TrustStore> trustStore() {
    Trust& t = trust();
    const std::lock_guard lock(t.mutex);
    if (!t.store) t.store = buildTrustStore(extraCaFile());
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
