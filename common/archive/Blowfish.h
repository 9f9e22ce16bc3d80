#pragma once
// Blowfish (64-bit blocks, 16 rounds) as the transfer protocol's version 2.5 uses it: the two 32-bit halves of
// a block are read and written as little-endian words (bytes 0-3 the left half, 4-7 the right half), unlike the
// usual big-endian convention. The server decrypts the same way, so the order is part of the protocol.
//
//   Blowfish cipher;
//   cipher.setKey(key.data(), key.size());
//   std::size_t n = cipher.encrypt(packet, packet, count);   // ECB, in place, zero-padded to a multiple of 8

#include <cstddef>
#include <cstdint>
#include <memory>

namespace brelam::kova
{

class Blowfish
{
public:
    Blowfish();
    ~Blowfish();
    Blowfish(const Blowfish&) = delete;
    Blowfish& operator=(const Blowfish&) = delete;

    // key of 4 to 56 bytes; raises kovaexception_t otherwise.
    void setKey(const void* key, std::size_t length);
    void encryptBlock(std::uint8_t block[8]) const;
    void decryptBlock(std::uint8_t block[8]) const;
    // ECB over count rounded up to a multiple of 8, the last block zero-padded (destination must have room);
    // in place when source and destination are the same. Returns the padded count.
    std::size_t encrypt(const void* source, void* destination, std::size_t count) const;

private:
    struct Schedule;
    std::unique_ptr<Schedule> m_schedule; // the P-array and the four S-boxes
};

} // namespace brelam::kova
