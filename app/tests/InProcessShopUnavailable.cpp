// Where the shop's server does not build (Windows), a test meets the shop only as a running program.
#include <stdexcept>

#include "app/tests/ShopHandle.h"

namespace jdsm::test {

std::unique_ptr<ShopHandle> startInProcessShop(std::string_view,
                                               const std::function<void(mockshop::Options&)>&) {
    throw std::runtime_error(
        std::string("no simulated shop can run in this process: start mock-shop and name "
                    "its ready file in ") +
        kTestShopVariable);
}

}  // namespace jdsm::test
