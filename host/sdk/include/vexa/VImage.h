// An image read from a file (PNG or the host's IFF) as 8-bit RGBA.
#pragma once

#include "vexa/VTypes.h"

#include <vector>

class VImage {
public:
    enum PixelType { kUnknown = 0, kByte = 1, kFloat = 2 };
    // Only kByte is offered: 8 bits per channel, four channels.
    VStatus readFromFile(const VString& path, PixelType type = kByte);
    VStatus getSize(unsigned& width, unsigned& height) const;
    // width x height x 4 bytes R, G, B, A, rows in the file's order; null
    // before a successful read.
    unsigned char* pixels();
    const unsigned char* pixels() const;

private:
    unsigned m_width = 0, m_height = 0;
    std::vector<unsigned char> m_rgba;
};
