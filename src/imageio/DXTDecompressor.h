// Decoders of the 4 x 4 blocks of S3TC (DXT1 to DXT5) compressed surfaces.
#pragma once

#include "core/Color.h"

#include <memory>

namespace kx {

class ByteReader;

// Decodes one block kind; holds no state beyond its kind, so one object
// serves a whole image on one thread.
class DXTDecompressor {
public:
    // Reads one block from `in` and writes its 16 colours, rows top first,
    // at `destination` with `stride` colours from row to row. False, with
    // nothing written, when the block runs past the end of the data.
    virtual bool decompressBlock(ByteReader& in, Color* destination, int stride) const = 0;
    virtual ~DXTDecompressor() = default;

    // Bytes of one block of `kind` (1 to 5 for DXT1 to DXT5).
    [[nodiscard]] static int blockBytes(int kind) { return kind == 1 ? 8 : 16; }
    // The decompressor of `kind`, null for any other kind.
    [[nodiscard]] static std::unique_ptr<DXTDecompressor> create(int kind);
};

// 8-byte colour blocks; c0 <= c1 selects the three-colour form with a
// transparent fourth entry.
class DXT1Decompressor final : public DXTDecompressor {
public:
    bool decompressBlock(ByteReader& in, Color* destination, int stride) const override;
};

// Explicit 4-bit alpha before the colour block; DXT2 colours are
// premultiplied by alpha and divided back.
class DXT23Decompressor final : public DXTDecompressor {
public:
    explicit DXT23Decompressor(bool premultiplied) : premultiplied(premultiplied) {}
    bool decompressBlock(ByteReader& in, Color* destination, int stride) const override;

private:
    bool premultiplied;
};

// Interpolated 8-bit alpha before the colour block; DXT4 colours are
// premultiplied by alpha and divided back.
class DXT45Decompressor final : public DXTDecompressor {
public:
    explicit DXT45Decompressor(bool premultiplied) : premultiplied(premultiplied) {}
    bool decompressBlock(ByteReader& in, Color* destination, int stride) const override;

private:
    bool premultiplied;
};

} // namespace kx
