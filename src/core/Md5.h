// The MD5 message digest (RFC 1321). It names cache files; nothing relies
// on it for security.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct MD5Context {
    uint32_t bitCount[2]; // message bits hashed so far, low word first
    uint32_t state[4];    // A, B, C, D
    uint8_t buffer[64];   // input not yet hashed
};

// Starts a new message.
void md5Init(MD5Context& context);
// Adds `length` bytes to the message; a length of 0 or less does nothing.
void md5Update(MD5Context& context, const uint8_t* data, int32_t length);
// Pads the message, hashes the last block and writes the digest, each state
// word low byte first. The context is left as it is, not cleared.
void md5Final(MD5Context& context, uint8_t digest[16]);
// Compresses one 64-byte block (any alignment) into `state`.
void md5Transform(uint32_t state[4], const uint8_t block[64]);

// The 32-letter name of a digest that cache files are called by: for each
// byte, 'a' plus its low four bits, then 'a' plus its high four bits.
[[nodiscard]] std::string md5DigestName(const uint8_t digest[16]);

} // namespace kx
