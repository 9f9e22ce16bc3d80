// OpenSSL 3 keeps Blowfish only as a deprecated low-level call (its EVP form needs the legacy provider).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "common/archive/Blowfish.h"

#include <cstring>

#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include "common/KovaException.h"

namespace brelam::kova
{

// Keeps OpenSSL's key type out of the header, which only declares this struct; the destructor must
// therefore be defined where the struct is complete.
struct Blowfish::Schedule
{
    BF_KEY key;
};

namespace
{

BF_LONG LoadLittleEndian(const std::uint8_t* bytes)
{
    using Word = BF_LONG;
    // Each byte is widened to BF_LONG before its shift, since as an int a top byte of 0x80 or more
    // would be shifted into the sign bit. Bytes 01 02 03 04 give 0x04030201.
    return Word{bytes[0]} | Word{bytes[1]} << 8 | Word{bytes[2]} << 16 | Word{bytes[3]} << 24;
}

void StoreLittleEndian(BF_LONG value, std::uint8_t* bytes)
{
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value >> 16);
    bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

} // namespace

Blowfish::Blowfish() : m_schedule(std::make_unique<Schedule>())
{
    std::memset(&m_schedule->key, 0, sizeof m_schedule->key);
}

Blowfish::~Blowfish()
{
    // The schedule is derived from the shared key: do not leave it in freed memory.
    OPENSSL_cleanse(&m_schedule->key, sizeof m_schedule->key);
}

void Blowfish::setKey(const void* key, std::size_t length)
{
    // Checked before the key is touched, so a refused length leaves the earlier schedule in place.
    if (length < 4 || length > 56)
        KOVA_THROW("Blowfish key must have 4 to 56 bytes");
    BF_set_key(&m_schedule->key, static_cast<int>(length), static_cast<const unsigned char*>(key));
}

void Blowfish::encryptBlock(std::uint8_t block[8]) const
{
    BF_LONG halves[2] = {LoadLittleEndian(block), LoadLittleEndian(block + 4)};
    BF_encrypt(halves, &m_schedule->key);
    StoreLittleEndian(halves[0], block);
    StoreLittleEndian(halves[1], block + 4);
}

void Blowfish::decryptBlock(std::uint8_t block[8]) const
{
    BF_LONG halves[2] = {LoadLittleEndian(block), LoadLittleEndian(block + 4)};
    BF_decrypt(halves, &m_schedule->key);
    StoreLittleEndian(halves[0], block);
    StoreLittleEndian(halves[1], block + 4);
}

std::size_t Blowfish::encrypt(const void* source, void* destination, std::size_t count) const
{
    // Rounds up to whole blocks: 13 gives 16, while 16 stays 16 and 0 stays 0. The result does not
    // tell where the data ended.
    const std::size_t padded = (count + 7) & ~std::size_t(7);
    auto* out = static_cast<std::uint8_t*>(destination);
    // memmove allows the ranges to overlap, and the whole source is copied before padding or
    // encryption writes over it.
    if (source != destination)
        std::memmove(out, source, count);
    std::memset(out + count, 0, padded - count);
    for (std::size_t offset = 0; offset < padded; offset += 8)
        encryptBlock(out + offset);
    return padded;
}

} // namespace brelam::kova
