// The Windows client's TLS credentials: what is refused before Schannel is
// asked, with the reason the log gets.
#include "platform/tls_client_session.h"

#include <gtest/gtest.h>

#include "temp_files.h"

namespace vexa {
namespace {

TEST(TlsClientCredentials, RefusesFilesThatCannotServe) {
    const std::string certificate = test_support::fileContents(VEXA_SOURCE_DIR "/tests/unit/x509/alice.pem");
    const std::string ca = test_support::fileContents(VEXA_SOURCE_DIR "/tests/unit/x509/ca.pem");
    const std::string sec1Key = "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----\n";
    const struct {
        const char* what;
        std::string certificate;
        std::string key;
        std::string ca;
        const char* failure;
    } cases[] = {
        {"no CA", certificate, sec1Key, "", "the CA certificate: no PEM certificate"},
        {"a key as the certificate", sec1Key, sec1Key, ca, "the certificate: no PEM certificate"},
        {"a broken certificate", "-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n", sec1Key, ca,
         "the certificate: the PEM certificate does not decode"},
        // Schannel takes PKCS#8 keys only; vexa-rpcscd certs writes them so.
        {"an SEC 1 key", certificate, sec1Key, ca, "the key: no PKCS#8 private key (BEGIN PRIVATE KEY)"},
    };
    for (const auto& c : cases) {
        std::string failure;
        EXPECT_EQ(platform::TlsClientCredentials::make(c.certificate, c.key, c.ca, failure), nullptr) << c.what;
        EXPECT_EQ(failure, c.failure) << c.what;
    }
}

} // namespace
} // namespace vexa
