#pragma once
// The files under testdata/ (see testdata/SOURCES.md), found through JDSM_TESTDATA_DIR, which ctest
// sets for every test. They are part of the checkout, so a file that cannot be read is a failure that
// names it, never a skip:  ASSERT_TRUE(jdsm::testdata::read("json/canada.json", text));

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace jdsm::testdata {

inline std::string path(const std::string& relative) {
    const char* dir = std::getenv("JDSM_TESTDATA_DIR");
    return std::string(dir ? dir : "(JDSM_TESTDATA_DIR is not set)") + "/" + relative;
}

// Reads the file whole and unchanged (binary: no line-ending translation on Windows).
inline ::testing::AssertionResult read(const std::string& relative, std::string& out) {
    const std::string file = path(relative);
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    if (in) ss << in.rdbuf();
    if (!in || in.bad()) return ::testing::AssertionFailure() << "cannot read test data file " << file;
    out = ss.str();
    if (out.empty()) return ::testing::AssertionFailure() << "test data file " << file << " is empty";
    return ::testing::AssertionSuccess();
}

}  // namespace jdsm::testdata
