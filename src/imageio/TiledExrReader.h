// The reader of the texture cache's own files: tiled, mip- or rip-mapped
// OpenEXR files read tile by tile, one reader per level, all levels of one
// file sharing one open file.
#pragma once

#include "imageio/ImageReader.h"

#include <string>

namespace kx {

// One open cache file shared by the readers of its levels. Every read of
// the file and every change of the users count happens under `lock`; the
// last reader to leave closes the file and deletes the record.
struct TiledExrSharedFile;

class TiledExrReader final : public ImageReader {
public:
    // Opens the file and checks its header for `level`. `ok` false with an
    // ERROR on channel 3 when it cannot be opened, with a DEBUG message when
    // it has no mip or rip levels, and silently when the source attributes
    // or the channels are missing. A "TCVersion" other than
    // `expectedVersion` is a WARNING; the reader is then used with 32 bits
    // per channel, colour and alpha.
    TiledExrReader(const std::string& fileName, bool& ok, int& bitsPerChannel, bool& grayscale,
                   bool& alpha, int expectedVersion, int level);
    // Joins the open file of `shared` (taken from another reader of the
    // file) for another level; checks the header again.
    TiledExrReader(TiledExrSharedFile* shared, bool& ok, int& bitsPerChannel, bool& grayscale,
                   bool& alpha, int expectedVersion, int level);
    ~TiledExrReader() override;
    TiledExrReader(const TiledExrReader&) = delete;
    TiledExrReader& operator=(const TiledExrReader&) = delete;

    [[nodiscard]] bool isFloatingPoint() const override { return hdr; }
    // Decodes the inclusive rectangle of the reader's level, reading only the
    // tiles that cover it, into the destination row after row from lower.y
    // (the rectangle's width a row). Pixels outside the level, and those of
    // tiles that cannot be read, are 0. Holds the file's lock; any thread.
    // False when a tile could not be read (logged on channel 3).
    bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                   const ColorSerializer& serializer) override;
    [[nodiscard]] int getWidth() const override { return levelWidth; }
    [[nodiscard]] int getHeight() const override { return levelHeight; }
    [[nodiscard]] std::string getFileName() const override { return fileName; }

    // For a file that can be made again (a writable cache's): the first
    // tile of any level of the file that fails to read removes the file,
    // with its ERROR and a WARNING, and later failing reads of it say
    // nothing more.
    void removeFileWhenDamaged();

    // The open file, for readers of further levels; null after a failed
    // construction.
    [[nodiscard]] TiledExrSharedFile* getSharedFile() const { return sharedFile; }

private:
    bool checkHeader(TiledExrSharedFile* shared, int& bitsPerChannel, bool& grayscale,
                     bool& alpha, int expectedVersion);

    TiledExrSharedFile* sharedFile = nullptr;
    std::string fileName;
    int level = 0;
    bool hdr = false;
    int levelWidth = 0;
    int levelHeight = 0;
};

} // namespace kx
