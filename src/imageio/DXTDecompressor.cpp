/*
 * Turns one compressed 4 x 4 block at a time into 16 float colours. create picks the decoder for a
 * kind, and each decoder takes its bytes from the reader, builds small palettes from the stored
 * end points and looks every pixel up by its index. The 16-byte kinds decode alpha from the first
 * 8 bytes and lay it over the colours of the last 8.
 */
#include "imageio/DXTDecompressor.h"

#include "imageio/ImageFileBytes.h"

#include <cstdint>

namespace kx {

namespace {

// The factors are 1/31 and 1/63, so a full 5-bit or 6-bit field gives about 1: 0xf800 is pure red.
Color color565(unsigned c) {
    return Color(float((c >> 11) & 0x1f) * 0.032258064f, float((c >> 5) & 0x3f) * 0.015873017f,
                 float(c & 0x1f) * 0.032258064f, 1.0f);
}

Color mix(const Color& a, const Color& b, float wa, float wb) {
    return Color(a.r * wa + b.r * wb, a.g * wa + b.g * wb, a.b * wa + b.b * wb,
                 a.a * wa + b.a * wb);
}

// The colour half of a block (8 bytes at `block`) into 16 colours in block
// order; `threeColourAllowed` only for DXT1.
void decodeColours(const uint8_t* block, bool threeColourAllowed, Color out[16]) {
    const unsigned c0 = unsigned(block[0]) | (unsigned(block[1]) << 8);
    const unsigned c1 = unsigned(block[2]) | (unsigned(block[3]) << 8);
    Color palette[4];
    palette[0] = color565(c0);
    palette[1] = color565(c1);
    // The raw 16-bit values are compared, not the colours. The 16-byte kinds pass false and get
    // four opaque colours whatever the order of c0 and c1.
    if (threeColourAllowed && c0 <= c1) {
        palette[2] = mix(palette[0], palette[1], 0.5f, 0.5f);
        palette[3] = Color(0, 0, 0, 0);
    } else {
        palette[2] = mix(palette[0], palette[1], 2.0f / 3.0f, 1.0f / 3.0f);
        palette[3] = mix(palette[0], palette[1], 1.0f / 3.0f, 2.0f / 3.0f);
    }
    // Pixel 0 has the lowest two bits. Pixel 5, row 1 and column 1, uses bits 10 and 11, which lie
    // in block[5].
    const uint32_t indices = uint32_t(block[4]) | (uint32_t(block[5]) << 8) |
                             (uint32_t(block[6]) << 16) | (uint32_t(block[7]) << 24);
    for (int k = 0; k < 16; ++k) out[k] = palette[(indices >> (2 * k)) & 3];
}

void applyAlpha(Color out[16], const float alpha[16], bool premultiplied) {
    for (int k = 0; k < 16; ++k) {
        Color& c = out[k];
        c.a = alpha[k];
        // Alpha 0 would divide by zero, so such a pixel keeps its stored colour. Otherwise red
        // 0.25 at alpha 0.5 becomes 0.5; results are not clamped.
        if (premultiplied && c.a != 0.0f) {
            c.r /= c.a;
            c.g /= c.a;
            c.b /= c.a;
        }
    }
}

void writeBlock(const Color colours[16], Color* destination, int stride) {
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            destination[row * stride + column] = colours[4 * row + column];
}

} // namespace

std::unique_ptr<DXTDecompressor> DXTDecompressor::create(int kind) {
    switch (kind) {
    case 1: return std::make_unique<DXT1Decompressor>();
    case 2:
    case 3: return std::make_unique<DXT23Decompressor>(kind == 2);
    case 4:
    case 5: return std::make_unique<DXT45Decompressor>(kind == 4);
    default: return nullptr;
    }
}

bool DXT1Decompressor::decompressBlock(ByteReader& in, Color* destination, int stride) const {
    const uint8_t* block = in.take(8);
    if (!block) return false;
    Color colours[16];
    decodeColours(block, true, colours);
    writeBlock(colours, destination, stride);
    return true;
}

bool DXT23Decompressor::decompressBlock(ByteReader& in, Color* destination, int stride) const {
    const uint8_t* block = in.take(16);
    if (!block) return false;
    float alpha[16];
    for (int k = 0; k < 16; ++k) {
        const unsigned byte = block[k / 2];
        // The even pixel has the low half of the byte: 0xf0 gives alpha 0, then 15/15 = 1.
        alpha[k] = float(k % 2 == 0 ? byte & 0x0f : byte >> 4) * 0.06666667f;
    }
    Color colours[16];
    decodeColours(block + 8, false, colours);
    applyAlpha(colours, alpha, premultiplied);
    writeBlock(colours, destination, stride);
    return true;
}

bool DXT45Decompressor::decompressBlock(ByteReader& in, Color* destination, int stride) const {
    const uint8_t* block = in.take(16);
    if (!block) return false;
    const float a0 = float(block[0]) * 0.003921569f;
    const float a1 = float(block[1]) * 0.003921569f;
    float palette[8] = {a0, a1, 0, 0, 0, 0, 0, 0};
    // End bytes 255 and 0 give 6/7 in entry 2 down to 1/7 in entry 7. In the other order only four
    // steps lie between the ends, and the last two entries are exactly 0 and 1.
    if (block[0] > block[1]) {
        for (int i = 1; i <= 6; ++i) palette[i + 1] = (float(7 - i) * a0 + float(i) * a1) / 7.0f;
    } else {
        for (int i = 1; i <= 4; ++i) palette[i + 1] = (float(5 - i) * a0 + float(i) * a1) / 5.0f;
        palette[6] = 0.0f;
        palette[7] = 1.0f;
    }
    // A 3-bit index can straddle bytes, as pixel 2 does with bits 6 to 8, so all 48 bits are
    // joined first.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    float alpha[16];
    for (int k = 0; k < 16; ++k) alpha[k] = palette[(bits >> (3 * k)) & 7];
    Color colours[16];
    decodeColours(block + 8, false, colours);
    applyAlpha(colours, alpha, premultiplied);
    writeBlock(colours, destination, stride);
    return true;
}

} // namespace kx
