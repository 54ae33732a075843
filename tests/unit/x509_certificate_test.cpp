// The Windows build's own check of a TLS server's certificate, through the
// system's certificate library, with certificates that vexa-rpcscd certs
// and openssl made (tests/unit/x509/make.sh).
#include "platform/x509_certificate.h"

#include <gtest/gtest.h>

#include <chrono>

#include "temp_files.h"

namespace vexa {
namespace {

using namespace std::chrono;

// The day the certificates were made: the CA lives ten years, the others two.
constexpr sys_days kMade = 2026y / December / 8;

platform::CertificateDer certificate(const std::string& name) {
    std::string failure;
    const auto der = platform::certificateFromPem(
        test_support::fileContents(VEXA_SOURCE_DIR "/tests/unit/x509/" + name + ".pem"), failure);
    EXPECT_TRUE(der) << name << ": " << failure;
    return der.value_or(platform::CertificateDer{});
}

TEST(X509Certificate, ServerCertificateCheck) {
    const struct {
        const char* what;
        const char* server;
        const char* ca;
        const char* address;
        system_clock::time_point at;
        std::string refusal; // empty: admitted
    } cases[] = {
        {"ours, for its address", "server-127.0.0.1", "ca", "127.0.0.1", kMade + days(1), ""},
        {"another address", "server-127.0.0.1", "ca", "127.0.0.2", kMade + days(1),
         "the server's certificate does not name 127.0.0.2 (IP address subjectAltName)"},
        // Both CAs have the same name: only the signature tells them apart.
        {"another CA's server", "other-server-127.0.0.1", "ca", "127.0.0.1", kMade + days(1),
         "the server's certificate does not carry the configured CA's signature"},
        {"ours, another CA configured", "server-127.0.0.1", "other-ca", "127.0.0.1", kMade + days(1),
         "the server's certificate does not carry the configured CA's signature"},
        {"expired", "server-127.0.0.1", "ca", "127.0.0.1", kMade + years(3), "the server's certificate has expired"},
        {"CA expired", "server-127.0.0.1", "ca", "127.0.0.1", kMade + years(11),
         "the configured CA certificate has expired"},
        {"not yet valid", "server-127.0.0.1", "ca", "127.0.0.1", kMade - days(2),
         "the configured CA certificate is not valid yet"},
        {"signed by a user's certificate", "by-alice", "alice", "127.0.0.1", kMade + days(1),
         "the configured CA certificate is no CA"},
        {"a user's certificate as the server's", "alice", "ca", "127.0.0.1", kMade + days(1),
         "the server's certificate is not for TLS servers"},
        {"no IP address", "server-127.0.0.1", "ca", "server.example", kMade + days(1),
         "the server server.example is no IP address a certificate could name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::serverCertificateRefusal(certificate(c.server), certificate(c.ca), c.address, c.at),
                  c.refusal)
            << c.what;
    }
    const platform::CertificateDer garbage{0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_EQ(platform::serverCertificateRefusal(garbage, certificate("ca"), "127.0.0.1", kMade),
              "the server's certificate does not decode");
}

TEST(X509Certificate, PemAndSubject) {
    const std::string pem = test_support::fileContents(VEXA_SOURCE_DIR "/tests/unit/x509/alice.pem");
    std::string failure;
    // Another block before the certificate is passed over, not decoded.
    const auto der =
        platform::certificateFromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n" + pem, failure);
    ASSERT_TRUE(der) << failure;
    EXPECT_EQ(platform::certificateSubject(*der), "CN=alice");
    ASSERT_TRUE(platform::certificateSha256(*der));

    EXPECT_FALSE(platform::certificateFromPem("no certificate here", failure));
    EXPECT_EQ(failure, "no PEM certificate");
    EXPECT_FALSE(
        platform::certificateFromPem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", failure));
    EXPECT_EQ(failure, "the PEM certificate does not decode");
}

} // namespace
} // namespace vexa
