/*
 * Builds the shop's four endpoint bases, each from its environment variable or the build's default
 * host, or puts all four on one host.
 */
#include "app/Endpoints.h"

#include <cstdlib>

namespace jdsm {

namespace {

Text base(const char* variable, const char* builtIn) {
    const char* env = std::getenv(variable);
    // An unset or empty variable falls back to the built-in host.
    return Text("https://") + ((env && *env) ? env : builtIn);
}

}  // namespace

Endpoints Endpoints::fromEnvironment() {
    return Endpoints{
        base("JDSM_PRODUCT_HOST", JDSM_PRODUCT_HOST),
        base("JDSM_CHAT_HOST", JDSM_CHAT_HOST),
        base("JDSM_STOCK_HOST", JDSM_STOCK_HOST),
        base("JDSM_AFFILIATE_HOST", JDSM_AFFILIATE_HOST),
    };
}

Endpoints Endpoints::allAt(std::string_view host) {
    const Text base = Text("https://") + host;
    return Endpoints{base, base, base, base};
}

}  // namespace jdsm
