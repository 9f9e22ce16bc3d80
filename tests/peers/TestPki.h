#pragma once
// Certificates made at test time with the OpenSSL API: a test CA and leaves it signs, EC P-256 keys, and server
// TLS contexts built from them for the loopback peers.
//
//   testpeers::TestPki pki;                                   // "Vantor Test CA"
//   auto leaf = pki.IssueLeaf({});                            // SAN DNS:localhost, IP:127.0.0.1, valid now
//   auto ctx = testpeers::MakeServerContext(leaf, {});
//   client trusts pki.ca().CertPem()

#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct ssl_ctx_st SSL_CTX;

namespace testpeers
{

struct TestIdentity
{
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;
    std::vector<std::shared_ptr<X509>> chain; // issuers to send after the certificate (none for a direct leaf)

    std::string CertPem() const;
    std::string KeyPem() const;
};

struct LeafOptions
{
    std::string commonName = "localhost";
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1"};
    long validFromSeconds = -3600; // relative to now
    long validToSeconds = 86400;
};

class TestPki
{
public:
    explicit TestPki(const std::string& caName = "Vantor Test CA");

    const TestIdentity& ca() const { return m_ca; }
    // A server certificate signed by this CA.
    TestIdentity IssueLeaf(const LeafOptions& options) const;
    // A server certificate that signs itself (its own issuer, not a CA).
    static TestIdentity SelfSignedLeaf(const LeafOptions& options);

private:
    TestIdentity m_ca;
};

struct ServerTlsOptions
{
    int minVersion = 0; // 0: library default; else TLS1_2_VERSION ...
    int maxVersion = 0;
    std::string ciphersuites; // TLS 1.3; empty: library default
    std::string cipherList;   // TLS 1.2; empty: library default
    int securityLevel = -1;   // -1: library default
    bool anonymous = false;   // no certificate (needs an ADH cipher list and security level 0)
};

// A server context presenting identity (unless anonymous); throws std::runtime_error on failure.
std::shared_ptr<SSL_CTX> MakeServerContext(const TestIdentity& identity, const ServerTlsOptions& options);

} // namespace testpeers
