/*
 * Builds P-256 certificates in memory and server TLS contexts that present them. The TestPki
 * constructor makes a CA that signs itself, and MakeLeaf makes a certificate signed by that CA or
 * by its own key. Both go in the same order: key, unsigned certificate, extensions, signature; the
 * signature covers all that was set before, so nothing may change after Sign. Keys and
 * certificates are held by shared_ptr with OpenSSL's free functions, so copies of a TestIdentity
 * share them.
 */
#include "tests/peers/TestPki.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testpeers
{

namespace
{

// Reports the oldest queued OpenSSL error and empties the queue, so that a later failure does not
// show this one's text.
void Check(bool ok, const char* what)
{
    if (!ok)
    {
        char text[256] = "";
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        ERR_clear_error();
        throw std::runtime_error(std::string(what) + " failed: " + text);
    }
}

std::shared_ptr<EVP_PKEY> NewP256Key()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    Check(key != nullptr, "EVP_EC_gen");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The "hash" and "keyid" values are computed from these two certificates, so cert must already
    // have its public key and the issuer its key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(extension != nullptr, "X509V3_EXT_conf_nid");
    Check(X509_add_ext(cert, extension, -1) == 1, "X509_add_ext");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// An unsigned certificate for key, named commonName, issued by issuer (itself when issuer is null).
std::shared_ptr<X509> NewCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, long validFrom,
                                     long validTo)
{
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    Check(cert != nullptr, "X509_new");
    // Versions count from 0, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
    // Clears the top bit, for example 0x9c to 0x1c, so that the serial number's DER encoding needs
    // no leading zero byte and stays within 16 bytes.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Both limits are seconds from now: -3600 and 86400 give a certificate valid from an hour ago
    // until a day ahead, and a negative validTo gives an expired one.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validTo);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vantor tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    // The name is copied, so for a certificate that issues itself this must come after both
    // entries were added.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    Check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
    return cert;
}

void Sign(X509* cert, EVP_PKEY* signer)
{
    // X509_sign returns the signature's length rather than 1, hence the comparison with 0.
    Check(X509_sign(cert, signer, EVP_sha256()) > 0, "X509_sign");
}

std::string SubjectAltName(const LeafOptions& options)
{
    std::string san;
    for (const auto& dns : options.dnsNames)
        san += (san.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : options.ipAddresses)
        san += (san.empty() ? "IP:" : ",IP:") + ip;
    return san;
}

TestIdentity MakeLeaf(const LeafOptions& options, const TestIdentity* issuer)
{
    TestIdentity leaf;
    leaf.key = NewP256Key();
    X509* issuerCert = issuer ? issuer->cert.get() : nullptr;
    leaf.cert = NewCertificate(leaf.key.get(), options.commonName, issuerCert, options.validFromSeconds,
                               options.validToSeconds);
    X509* signingCert = issuerCert ? issuerCert : leaf.cert.get();
    AddExtension(leaf.cert.get(), signingCert, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(leaf.cert.get(), signingCert, NID_key_usage, "critical,digitalSignature,keyAgreement");
    AddExtension(leaf.cert.get(), signingCert, NID_ext_key_usage, "serverAuth");
    AddExtension(leaf.cert.get(), signingCert, NID_subject_key_identifier, "hash");
    // Refers to the CA's subject key identifier; "always" makes this fail if the issuer has none,
    // which is why the TestPki constructor adds one.
    if (issuerCert)
        AddExtension(leaf.cert.get(), signingCert, NID_authority_key_identifier, "keyid:always");
    const std::string san = SubjectAltName(options);
    if (!san.empty())
        AddExtension(leaf.cert.get(), signingCert, NID_subject_alt_name, san);
    Sign(leaf.cert.get(), issuer ? issuer->key.get() : leaf.key.get());
    return leaf;
}

// The void pointer lets one helper serve certificates and keys; each caller's lambda casts it back
// to the type it passed.
std::string ToPem(int (*write)(BIO*, void*), void* object)
{
    std::shared_ptr<BIO> bio(BIO_new(BIO_s_mem()), BIO_free);
    Check(bio && write(bio.get(), object) == 1, "PEM write");
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO's own memory, so the text is copied before the BIO is freed.
    return std::string(data, static_cast<std::size_t>(length));
}

} // namespace

std::string TestIdentity::CertPem() const
{
    return ToPem([](BIO* bio, void* object) { return PEM_write_bio_X509(bio, static_cast<X509*>(object)); },
                 cert.get());
}

std::string TestIdentity::KeyPem() const
{
    return ToPem(
        [](BIO* bio, void* object) {
            // Without a cipher or passphrase the key is written as unencrypted PEM.
            return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(object), nullptr, nullptr, 0, nullptr, nullptr);
        },
        key.get());
}

TestPki::TestPki(const std::string& caName)
{
    m_ca.key = NewP256Key();
    // Valid for 30 days, so a leaf with the default one-day validity expires before its CA.
    m_ca.cert = NewCertificate(m_ca.key.get(), caName, nullptr, -3600, 30L * 86400);
    AddExtension(m_ca.cert.get(), m_ca.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(m_ca.cert.get(), m_ca.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(m_ca.cert.get(), m_ca.cert.get(), NID_subject_key_identifier, "hash");
    Sign(m_ca.cert.get(), m_ca.key.get());
}

TestIdentity TestPki::IssueLeaf(const LeafOptions& options) const
{
    return MakeLeaf(options, &m_ca);
}

TestIdentity TestPki::SelfSignedLeaf(const LeafOptions& options)
{
    return MakeLeaf(options, nullptr);
}

std::shared_ptr<SSL_CTX> MakeServerContext(const TestIdentity& identity, const ServerTlsOptions& options)
{
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    Check(ctx != nullptr, "SSL_CTX_new");
    // Set before the certificate and ciphers, because OpenSSL checks the certificate against the
    // level when it is loaded. 0 is a real level, so a negative value stands for "leave it".
    if (options.securityLevel >= 0)
        SSL_CTX_set_security_level(ctx.get(), options.securityLevel);
    if (options.minVersion)
        Check(SSL_CTX_set_min_proto_version(ctx.get(), options.minVersion) == 1, "set_min_proto_version");
    if (options.maxVersion)
        Check(SSL_CTX_set_max_proto_version(ctx.get(), options.maxVersion) == 1, "set_max_proto_version");
    if (!options.ciphersuites.empty())
        Check(SSL_CTX_set_ciphersuites(ctx.get(), options.ciphersuites.c_str()) == 1, "set_ciphersuites");
    if (!options.cipherList.empty())
        Check(SSL_CTX_set_cipher_list(ctx.get(), options.cipherList.c_str()) == 1, "set_cipher_list");
    // OpenSSL takes references of its own to the certificate, key and chain, so identity may go
    // before the context. An anonymous server has none of these, but its key exchange needs
    // Diffie-Hellman parameters, which set_dh_auto lets OpenSSL choose.
    if (!options.anonymous)
    {
        Check(SSL_CTX_use_certificate(ctx.get(), identity.cert.get()) == 1, "use_certificate");
        Check(SSL_CTX_use_PrivateKey(ctx.get(), identity.key.get()) == 1, "use_PrivateKey");
        for (const auto& issuer : identity.chain)
            Check(SSL_CTX_add1_chain_cert(ctx.get(), issuer.get()) == 1, "add1_chain_cert");
    }
    else
        SSL_CTX_set_dh_auto(ctx.get(), 1);
    return ctx;
}

} // namespace testpeers
