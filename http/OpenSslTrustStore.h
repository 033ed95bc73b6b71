#pragma once
// Where the libcurl engine's trust store (OpenSslTrustStore.cpp, Linux only) takes the system's CA
// certificates from, apart so that tests can name the places.

#include <memory>
#include <string>
#include <vector>

#include "http/HttpSettings.h"

namespace jdsm::detail {

// PEM bundles, read whole, and hashed directories (one PEM file per certificate, named by its
// subject's hash as c_rehash names them), searched as a chain needs them.
struct TrustSources {
    std::vector<std::string> files;
    std::vector<std::string> directories;
};

// What libcurl was built to use when it is given no CA (either may be empty: a libcurl built with a
// directory only, or one too old to say).
struct CurlCaDefaults {
    std::string file;
    std::string directory;
};
CurlCaDefaults curlCaDefaults();

// The system store: libcurl's CA file and directory, and OpenSSL's default file and directories
// (SSL_CERT_FILE and SSL_CERT_DIR in place of the built-in ones when set, as OpenSSL reads them).
// A place named twice, under any name (Debian links OpenSSL's defaults to curl's), is read once.
TrustSources systemTrustSources(const CurlCaDefaults& curl);

// A new store that trusts the certificates of `system` and of `extraFile`.
std::shared_ptr<const TrustStore> buildTrustStore(const TrustSources& system, const std::string& extraFile);

}  // namespace jdsm::detail
