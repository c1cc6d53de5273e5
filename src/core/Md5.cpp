/*
 * Hashes a message that arrives in pieces of any size and spells the 16-byte result as letters.
 * One context goes through md5Init, then md5Update for each piece, then md5Final. Full 64-byte
 * blocks go to md5Transform at once, and the remainder waits in the context's buffer. The bit
 * count gives both the message length and how full that buffer is.
 */
#include "core/Md5.h"

#include <cstring>

namespace kx {

namespace {

// n must stay within 1 to 31, as a shift by 32 is undefined; kShift holds 4 to 23.
constexpr uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The sine-derived additive constants of the 64 steps.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left rotations per pass, four per pass repeating.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void storeLittleEndian(uint32_t value, uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

void md5Init(MD5Context& context) {
    // The buffer needs no clearing: a zero count marks it empty, and bytes are written there
    // before they are read.
    context.bitCount[0] = context.bitCount[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
}

void md5Transform(uint32_t state[4], const uint8_t block[64]) {
    // Words are assembled byte by byte, which serves every alignment.
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 |
               uint32_t{block[4 * i + 2]} << 16 | uint32_t{block[4 * i + 3]} << 24;

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step) {
        const int pass = step / 16;
        uint32_t f;
        int word;
        switch (pass) {
        case 0:
            f = F(b, c, d);
            word = step;
            break;
        case 1:
            f = G(b, c, d);
            // The odd multipliers make each pass read all 16 words once, in a new order: steps 16,
            // 17 and 18 take words 1, 6 and 11.
            word = (5 * step + 1) % 16;
            break;
        case 2:
            f = H(b, c, d);
            word = (3 * step + 5) % 16;
            break;
        default:
            f = I(b, c, d);
            word = (7 * step) % 16;
            break;
        }
        // Computed before the registers move along, because it needs the old a and b.
        const uint32_t rotated =
            b + rotateLeft(a + f + x[word] + kSine[step], kShift[pass][step % 4]);
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5Update(MD5Context& context, const uint8_t* data, int32_t length) {
    if (length <= 0) return;
    const auto count = static_cast<uint32_t>(length);
    // Bytes already waiting in the buffer, read before the count grows: after 70 bytes, 560 >> 3
    // is 70, and 70 & 63 is 6.
    uint32_t index = (context.bitCount[0] >> 3) & 0x3F;
    // A sum smaller than what was added has wrapped, so it carries into the high word. The three
    // bits that count << 3 drops are added below.
    if ((context.bitCount[0] += count << 3) < (count << 3)) ++context.bitCount[1];
    context.bitCount[1] += count >> 29;

    const uint32_t partLength = 64 - index;
    uint32_t i = 0;
    // With 60 bytes waiting and 70 arriving, 4 complete the buffer, 64 are hashed straight from
    // data, and 2 are kept.
    if (count >= partLength) {
        std::memcpy(&context.buffer[index], data, partLength);
        md5Transform(context.state, context.buffer);
        for (i = partLength; i + 63 < count; i += 64) md5Transform(context.state, &data[i]);
        index = 0;
    }
    std::memcpy(&context.buffer[index], &data[i], count - i);
}

void md5Final(MD5Context& context, uint8_t digest[16]) {
    uint8_t bits[8];
    // Saved first, since the padding passes through md5Update and raises bitCount.
    storeLittleEndian(context.bitCount[0], bits);
    storeLittleEndian(context.bitCount[1], bits + 4);

    // A 0x80 byte, then zeros up to 56 bytes modulo 64, then the bit count.
    static const uint8_t kPadding[64] = {0x80};
    const uint32_t index = (context.bitCount[0] >> 3) & 0x3F;
    // Gives 1 to 64 bytes, so the 0x80 is always added. An index of 60 leaves no room for the
    // length: 60 more bytes plus 8 end a second block.
    const uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    md5Update(context, kPadding, static_cast<int32_t>(padLength));
    md5Update(context, bits, 8);

    for (int i = 0; i < 4; ++i) storeLittleEndian(context.state[i], digest + 4 * i);
}

std::string md5DigestName(const uint8_t digest[16]) {
    std::string name(32, 'a');
    for (int i = 0; i < 16; ++i) {
        // Low half first, unlike usual hex order: 0x1f becomes "pb".
        name[2 * i] = static_cast<char>('a' + (digest[i] & 0x0F));
        name[2 * i + 1] = static_cast<char>('a' + (digest[i] >> 4));
    }
    return name;
}

} // namespace kx
