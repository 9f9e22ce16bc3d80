#pragma once
// Message digests over OpenSSL's EVP interface.
//
//   crypto::Digest sha(crypto::Digest::SHA256);
//   sha.update(bytes, count);
//   std::vector<std::uint8_t> value = sha.final();   // 32 bytes

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace brelam::kova::crypto
{

class Digest
{
public:
    enum Type
    {
        MD5 = 0,
        SHA1 = 1,
        SHA256 = 2,
        SHA384 = 3,
        SHA512 = 4
    };

    // std::invalid_argument "unrecognized digest type" for any other type; std::runtime_error when OpenSSL fails.
    explicit Digest(int type);

    void update(const void* bytes, std::size_t count);
    std::vector<std::uint8_t> final();

private:
    std::shared_ptr<EVP_MD_CTX> m_context;
};

// The protocol name of a digest type ("sha256" for 2); std::runtime_error "unknown digest type: <n>" otherwise.
std::string digestName(int type);

} // namespace brelam::kova::crypto
