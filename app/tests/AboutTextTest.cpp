// The program's name and version as every platform's About box shows them.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/Version.h"
#include "app/WindowCore.h"
#include "app/tests/TextHelpers.h"

namespace jdsm {
namespace {

using test::local;

TEST(AboutText, NamesTheProgramAndTheProjectsVersionInChinese) {
    EXPECT_EQ(WindowCore::aboutText(), local(std::string("京东库存监控 版本 ") + JDSM_PROJECT_VERSION));
    EXPECT_EQ(WindowCore::aboutTitle(), local("关于京东库存监控"));
    // The version as the packages and the Windows resource number it: three parts.
    EXPECT_TRUE(std::regex_match(std::string(JDSM_PROJECT_VERSION), std::regex(R"(\d+\.\d+\.\d+)")))
        << JDSM_PROJECT_VERSION;
    EXPECT_STREQ(JDSM_VERSION, JDSM_PROJECT_VERSION);
    EXPECT_EQ(std::to_string(JDSM_VERSION_MAJOR) + "." + std::to_string(JDSM_VERSION_MINOR) + "." +
                  std::to_string(JDSM_VERSION_PATCH),
              JDSM_PROJECT_VERSION);
}

}  // namespace
}  // namespace jdsm
