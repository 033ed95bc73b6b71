#pragma once
// Process-wide settings of the HTTP client that the program sets once at start.
//
// The extra CA file: a PEM file of certificates trusted besides the system store, for deployments
// behind their own certificate authority. It starts as the environment variable JDSM_CA_FILE when that
// is set, else as the value the build was configured with; setExtraCaFile replaces it for requests
// that start afterwards (an engine closes its kept-alive connections when it first sees the new trust).
// It stays process-wide, not per engine: the file is a deployment value, and every engine of the
// process shares the one parsed store. An empty path, or a file that cannot be
// read, adds nothing. Requests running at the time, and TLS sessions already made, keep the trust they
// had, so the program sets the file once before its first request.

#include <memory>
#include <string>

namespace jdsm {

void setExtraCaFile(std::string path);
std::string extraCaFile();

namespace detail {

// What a verified libcurl connection trusts: the system's CA certificates (libcurl's and OpenSSL's
// default places, OpenSslTrustStore.h) and the extra CA file. Parsed once and shared by every
// connection, where curl on its own would parse the bundle again for every handle (about 20 ms of CPU
// and 0.8 MB each).
struct TrustStore {
    explicit TrustStore(void* x509Store) : store(x509Store) {}
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;
    ~TrustStore();
    void* store;  // X509_STORE*, one reference owned; opaque so this header needs no OpenSSL
};

// The libcurl engine's store (OpenSslTrustStore.cpp). Built on first use and again after
// setExtraCaFile (a new object, so a changed pointer means changed trust); never nullptr. Its store
// trusts nothing when no source can be read, and is null when memory ran out (a verified connection
// then fails).
std::shared_ptr<const TrustStore> trustStore();

// Told by setExtraCaFile that the file changed: the platform's engine drops the trust it built from the
// old one. Defined beside the engine.
void extraCaFileChanged();

}  // namespace detail
}  // namespace jdsm
