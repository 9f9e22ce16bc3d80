/*
 * Computes a message digest with OpenSSL, choosing the algorithm by number. The constructor starts
 * the context, update feeds it in as many pieces as the caller likes, and final closes it; nothing
 * starts it again, so one Digest gives one value. Failed OpenSSL calls become exceptions.
 */
#include "common/archive/CryptoDigest.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace brelam::kova::crypto
{

namespace
{

const EVP_MD* DigestOf(int type)
{
    switch (type)
    {
    case Digest::MD5:
        return EVP_md5();
    case Digest::SHA1:
        return EVP_sha1();
    case Digest::SHA256:
        return EVP_sha256();
    case Digest::SHA384:
        return EVP_sha384();
    case Digest::SHA512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

} // namespace

Digest::Digest(int type)
{
    const EVP_MD* md = DigestOf(type);
    if (!md)
        throw std::invalid_argument("unrecognized digest type");
    // The deleter is stored with the pointer, so the header can do with a forward declaration.
    // Copies of a Digest share this context and continue the same computation.
    m_context.reset(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!m_context)
        throw std::runtime_error("EVP_MD_CT_new failed");
    if (EVP_DigestInit_ex(m_context.get(), md, nullptr) != 1)
        throw std::runtime_error("EVP_DigestInit failed");
}

void Digest::update(const void* bytes, std::size_t count)
{
    if (EVP_DigestUpdate(m_context.get(), bytes, count) != 1)
        throw std::runtime_error("EVP_DigestUpdate failed");
}

std::vector<std::uint8_t> Digest::final()
{
    // Sized for the longest digest, then cut to the length OpenSSL reports, 32 bytes for SHA256.
    std::vector<std::uint8_t> value(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context.get(), value.data(), &length) != 1)
        throw std::runtime_error("EVP_DigestUpdate failed");
    value.resize(length);
    return value;
}

std::string digestName(int type)
{
    switch (type)
    {
    case Digest::MD5:
        return "md5";
    case Digest::SHA1:
        return "sha1";
    case Digest::SHA256:
        return "sha256";
    case Digest::SHA384:
        return "sha384";
    case Digest::SHA512:
        return "sha512";
    default:
        throw std::runtime_error("unknown digest type: " + std::to_string(type));
    }
}

} // namespace brelam::kova::crypto
