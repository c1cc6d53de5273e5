/*
 * Tests an MD5 implementation and the 32-letter names made from its digests. A digest comes from
 * md5Init, then md5Update for each piece, then md5Final; the helpers wrap that sequence for one
 * whole message, while other tests drive the context or the block transform directly. The expected
 * values are known digests in hexadecimal, or the result of a second route to the same bytes.
 */
#include "core/Md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Each call writes two digits and a terminator, which the next call overwrites; the last
// terminator lands in text[32], hence 33 characters.
std::string hex(const uint8_t digest[16]) {
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// Each message gets a fresh context, so no state passes from one digest to the next.
void digestOf(const std::string& message, uint8_t digest[16]) {
    kx::MD5Context context;
    kx::md5Init(context);
    kx::md5Update(context, reinterpret_cast<const uint8_t*>(message.data()),
                  static_cast<int32_t>(message.size()));
    kx::md5Final(context, digest);
}

std::string md5Hex(const std::string& message) {
    uint8_t digest[16];
    digestOf(message, digest);
    return hex(digest);
}

struct Vector {
    const char* message;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, DigestsMatchTheRfc1321TestSuite) {
    for (const Vector& v : kRfc1321) EXPECT_EQ(md5Hex(v.message), v.digest) << v.message;
    // Padding that needs a second block: 56 to 63 bytes in the last block.
    EXPECT_EQ(md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    // 64 bytes fill a block exactly, so the padding and the length take up a second block of their
    // own.
    EXPECT_EQ(md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(Md5, PiecewiseUpdatesGiveTheSameDigestAsOne) {
    std::string message;
    // The letters repeat every 53 bytes, which doesn't divide 64, so the blocks differ from one
    // another and a block that is skipped or hashed twice changes the digest.
    for (int i = 0; i < 300; ++i) message += static_cast<char>('A' + i % 53);
    const std::string whole = md5Hex(message);
    // The steps lie just below, at and above the block size of 64, with smaller and larger ones,
    // so pieces fill a partial block, fit it exactly or run over into the next.
    for (size_t step : {1u, 3u, 63u, 64u, 65u, 127u, 200u}) {
        kx::MD5Context context;
        kx::md5Init(context);
        for (size_t at = 0; at < message.size(); at += step) {
            // The last piece may be shorter: with a step of 200 the 300 bytes go in as 200 and
            // 100.
            const size_t n = std::min(step, message.size() - at);
            kx::md5Update(context, reinterpret_cast<const uint8_t*>(message.data()) + at,
                          static_cast<int32_t>(n));
        }
        uint8_t digest[16];
        kx::md5Final(context, digest);
        EXPECT_EQ(hex(digest), whole) << step;
    }
}

TEST(Md5, EmptyAndNegativeLengthsLeaveTheContextUnchanged) {
    kx::MD5Context context;
    kx::md5Init(context);
    // Three bytes are waiting in the context, so there is a partial block that a faulty update
    // could disturb.
    kx::md5Update(context, reinterpret_cast<const uint8_t*>("abc"), 3);
    kx::MD5Context before;
    std::memcpy(&before, &context, sizeof context);
    kx::md5Update(context, reinterpret_cast<const uint8_t*>("xyz"), 0);
    // The length is signed. Taken as unsigned, -5 would become a huge count and read far past the
    // literal.
    kx::md5Update(context, reinterpret_cast<const uint8_t*>("xyz"), -5);
    EXPECT_EQ(std::memcmp(&before, &context, sizeof context), 0);
}

TEST(Md5, TransformReadsUnalignedBlocks) {
    alignas(8) uint8_t storage[65];
    for (int i = 0; i < 65; ++i) storage[i] = static_cast<uint8_t>(i * 13);
    // Both runs must start from the same state, since the transform updates it in place.
    uint32_t aligned[4] = {1, 2, 3, 4}, unaligned[4] = {1, 2, 3, 4};
    uint8_t copy[64];
    std::memcpy(copy, storage + 1, 64);
    kx::md5Transform(aligned, copy);
    // The array is aligned to 8, so storage + 1 is an odd address; reading 32-bit words there
    // directly would fault on some processors.
    kx::md5Transform(unaligned, storage + 1);
    EXPECT_EQ(std::memcmp(aligned, unaligned, sizeof aligned), 0);
}

TEST(Md5, DigestNamesPutTheLowHalfOfEachByteFirst) {
    // The twelve bytes not listed are zero and supply the 24 letters a at the end. Each half byte
    // becomes the letter that far after a: 0x1f gives p for 15 and then b for 1, and 0xa5 gives f
    // and k.
    uint8_t digest[16] = {0x1f, 0x00, 0xff, 0xa5};
    const std::string name = kx::md5DigestName(digest);
    EXPECT_EQ(name.size(), 32u);
    EXPECT_EQ(name.substr(0, 8), "pbaappfk");
    EXPECT_EQ(name.substr(8), std::string(24, 'a'));

    // The name of a texture key as the texture cache forms it.
    uint8_t keyDigest[16];
    digestOf("textures/brick.tif|mip", keyDigest);
    EXPECT_EQ(kx::md5DigestName(keyDigest), "iakadhpkglkehkmaegccoehmnbcedgig");

    const uint8_t emptyDigest[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                     0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    // The same rule on a full digest: 0xd4 gives e for 4, then n for 13.
    EXPECT_EQ(kx::md5DigestName(emptyDigest), "ennbmijnpiaacleajoaijaijmoipceoh");
}

} // namespace
