// The throwaway certificates, as clients on both platforms need them. A TLS client knows a certificate
// by its issuer and serial number (Windows' certificate functions find and cache certificates by that
// pair), and every CA made here has the same name: two certificates must never share a serial number,
// whether one process made them or two shops started side by side, each from the same state. And
// Wine's certificate functions refuse an ECDSA signature whose r or s is shorter than 32 bytes, which
// a plain signature is about once in 128.

#include "tools/testtls/TestTls.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tools/testing/TempDir.h"

namespace jdsm::testtls {
namespace {

struct Facts {
    std::string serial;  // in hex; empty when the file holds no certificate
    bool serialNegative = false;
    int serialBytes = 0;
    int rBytes = 0;  // the ECDSA signature's numbers, without leading zeros
    int sBytes = 0;
};

Facts factsOf(const std::string& pemFile) {
    Facts facts;
    FILE* f = std::fopen(pemFile.c_str(), "r");
    if (!f) return facts;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) return facts;
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(serial);
    facts.serial = hex;
    facts.serialNegative = BN_is_negative(serial) != 0;
    facts.serialBytes = BN_num_bytes(serial);
    OPENSSL_free(hex);
    BN_free(serial);

    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    const unsigned char* der = signature->data;
    if (ECDSA_SIG* ecdsa = d2i_ECDSA_SIG(nullptr, &der, signature->length)) {
        facts.rBytes = BN_num_bytes(ECDSA_SIG_get0_r(ecdsa));
        facts.sBytes = BN_num_bytes(ECDSA_SIG_get0_s(ecdsa));
        ECDSA_SIG_free(ecdsa);
    }
    X509_free(cert);
    return facts;
}

TEST(TestCertificates, CertificatesMadeByTwoFreshProcessesShareNoSerialNumber) {
    // Two children of this process start from the same state, as two shops started side by side do.
    test::TempDir dir;
    const std::string dirs[] = {dir.str() + "/first", dir.str() + "/second"};
    std::vector<pid_t> children;
    for (const std::string& d : dirs) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 1;
            try {
                if (mkdir(d.c_str(), 0700) == 0) {
                    makeCertificates(d);
                    status = 0;
                }
            } catch (...) {
            }
            _exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::set<std::string> serials;
    for (const std::string& d : dirs) {
        for (const char* file : {"/ca.pem", "/server.pem"}) {
            const std::string serial = factsOf(d + file).serial;
            ASSERT_FALSE(serial.empty()) << d << file;
            serials.insert(serial);
        }
    }
    EXPECT_EQ(serials.size(), 4u);
}

TEST(TestCertificates, EachHasAPositiveSerialOfItsOwnAndAFullLengthSignature) {
    // 600 signatures: a plain signing would give about five short ones.
    constexpr int kSets = 300;
    test::TempDir dir;
    std::set<std::string> serials;
    for (int i = 0; i < kSets; ++i) {
        const std::string d = dir.str() + "/" + std::to_string(i);
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        const Certificates made = makeCertificates(d);
        for (const std::string& file : {made.caFile, made.certFile}) {
            const Facts facts = factsOf(file);
            ASSERT_FALSE(facts.serial.empty()) << file;
            EXPECT_FALSE(facts.serialNegative) << facts.serial;
            EXPECT_GE(facts.serialBytes, 1) << facts.serial;
            EXPECT_LE(facts.serialBytes, 20) << facts.serial;  // the most RFC 5280 allows
            EXPECT_EQ(facts.rBytes, 32) << file;
            EXPECT_EQ(facts.sBytes, 32) << file;
            serials.insert(facts.serial);
        }
    }
    EXPECT_EQ(serials.size(), 2u * kSets);
}

}  // namespace
}  // namespace jdsm::testtls
