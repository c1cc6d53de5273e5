// The host application's IFF image service: open, inspect, load and write
// its image files one handle at a time. Every call that takes a handle
// accepts null and then fails.
#pragma once

namespace vexa {

// One open image file; made by iffOpen, released by iffClose.
struct IffFile;

// Type bits of an image.
inline constexpr int kIffTypeRGB = 0x1;
inline constexpr int kIffTypeAlpha = 0x2;
inline constexpr int kIffTypeDepth = 0x4;
inline constexpr int kIffTypeGrayscale = 0x10;

// Control requests a reader sends after opening: the row order, keeping
// 16-bit channels, and alpha handling. This service always delivers rows,
// channel widths and alpha as stored, so it accepts them and changes nothing.
inline constexpr int kIffRequestRowOrder = 0x40000;
inline constexpr int kIffRequestWideChannels = 0x100000;
inline constexpr int kIffRequestAlphaMode = 0x200000;

// Opens `path` with mode "rb" (the header is read and checked against the
// file's length) or "wb" (the file is created or emptied). Null when the
// file does not open, its header is damaged or the mode is another one.
[[nodiscard]] IffFile* iffOpen(const char* path, const char* mode);
// Closes and frees the handle. 0 when the file closed cleanly and, for a
// written file, every call that wrote to it succeeded; -1 otherwise.
int iffClose(IffFile* file);

// 0 for one of the three known requests, -1 for any other.
int iffControl(IffFile* file, int request, int value);

// Reading handles only; 0 on success, -1 on failure.
int iffGetSize(IffFile* file, int* width, int* height);
// 1 or 2; -1 on failure.
[[nodiscard]] int iffGetBytesPerChannel(IffFile* file);
// The type bits; -1 on failure.
[[nodiscard]] int iffGetType(IffFile* file);
// Fills `pixels` with width x height pixels of four channels B, G, R, A of
// the file's bytes per channel (16-bit channels in the machine's byte
// order), row 0 first, and `depth` (may be null) with one float per pixel,
// zeros when the file has no depth. 0 on success.
int iffLoad(IffFile* file, void* pixels, float* depth);

// Writing handles only, in this order: type, size and bytes per channel,
// then the header, then exactly `height` lines (row 0 first), then the end.
// Each returns 0 on success, -1 on failure.
int iffSetType(IffFile* file, int type);
int iffSetSize(IffFile* file, int width, int height);
// 1 or 2.
int iffSetBytesPerChannel(IffFile* file, int bytes);
int iffPutHeader(IffFile* file);
// One row of width pixels B, G, R, A of the set bytes per channel, and one
// row of width depth floats (ignored, may be null, without the depth bit;
// null with it writes zeros).
int iffWriteLine(IffFile* file, const void* pixels, const float* depth);
// Fails unless every line was written.
int iffEndLines(IffFile* file);

} // namespace vexa
