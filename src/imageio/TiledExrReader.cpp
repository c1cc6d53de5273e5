/*
 * Reads rectangles from one level of a tiled OpenEXR file, flipping its top-first scan lines into
 * bottom-first image rows. The first constructor opens the file into a TiledExrSharedFile record,
 * the second joins an existing record, and both pass through checkHeader, which counts the reader
 * as a user and either accepts the level or leaves the record again. getPixels then loads the
 * covering tiles into a temporary buffer and converts them through the serializer. The record also
 * carries the damage flags, so one damaged file is handled once for all its levels.
 */
#include "imageio/TiledExrReader.h"

#include "core/FileSystemUtilities.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "imageio/ExrHeaderCheck.h"
#include "imageio/ImageFileBytes.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfRgba.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledRgbaFile.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace kx {

namespace {
constexpr int kChannel = kChannelShading;
} // namespace

struct TiledExrSharedFile {
    std::unique_ptr<Imf::TiledRgbaInputFile> file;
    KXMutexHolder lock{KXMutex::create(true, true)};
    // Starts at 0 because checkHeader does the counting, for the reader that opened the file as
    // well as for those that join.
    int users = 0;
    // Both flags sit in the record and not in the reader, so a request or a removal made through
    // one level holds for the others.
    bool removeWhenDamaged = false;
    bool removed = false;
};

TiledExrReader::TiledExrReader(const std::string& name, bool& ok, int& bitsPerChannel,
                               bool& grayscale, bool& alpha, int expectedVersion, int level)
    : fileName(name), level(level) {
    ok = false;
    // The unique_ptr owns the record only while opening can still throw; after release() the users
    // count decides when it is deleted.
    auto shared = std::make_unique<TiledExrSharedFile>();
    try {
        // Runs before the library opens the file; an exception from either step ends in the same
        // ERROR and leaves sharedFile null.
        requireExrHeaderFitsFile(name);
        shared->file =
            std::make_unique<Imf::TiledRgbaInputFile>(name.c_str(), Imf::globalThreadCount());
    } catch (const std::exception&) {
        printMessage(ERROR, kChannel, "Error opening texture %s", name.c_str());
        return;
    }
    TiledExrSharedFile* record = shared.release();
    ok = checkHeader(record, bitsPerChannel, grayscale, alpha, expectedVersion);
}

// The reader that `shared` came from must stay alive during this call, since its place in the
// users count keeps the record from being deleted. A null `shared` gives `ok` false.
TiledExrReader::TiledExrReader(TiledExrSharedFile* shared, bool& ok, int& bitsPerChannel,
                               bool& grayscale, bool& alpha, int expectedVersion, int level)
    : level(level) {
    ok = shared && checkHeader(shared, bitsPerChannel, grayscale, alpha, expectedVersion);
}

// Does nothing after a refused header, because sharedFile is null then and the count was already
// given back.
TiledExrReader::~TiledExrReader() {
    if (!sharedFile) return;
    bool last = false;
    {
        KXMutexLock hold(sharedFile->lock.get());
        last = --sharedFile->users == 0;
    }
    // Deleted only after the block above has released the lock, because the mutex is part of the
    // record.
    if (last) delete sharedFile;
}

// Joins the record first and checks afterwards, so every rejection can go through `refuse`, which
// undoes the join. On success the reader stays a user until its destructor runs.
bool TiledExrReader::checkHeader(TiledExrSharedFile* shared, int& bitsPerChannel,
                                 bool& grayscale, bool& alpha, int expectedVersion) {
    {
        KXMutexLock hold(shared->lock.get());
        ++shared->users;
    }
    sharedFile = shared;
    Imf::TiledRgbaInputFile& file = *shared->file;
    // A reader that joins an open file is given no name, so it is taken from the file itself.
    fileName = file.fileName();

    // Leaves the record; the last user closes the file.
    auto refuse = [this] {
        bool last = false;
        {
            KXMutexLock hold(sharedFile->lock.get());
            last = --sharedFile->users == 0;
        }
        if (last) delete sharedFile;
        // Keeps the destructor from lowering the users count a second time.
        sharedFile = nullptr;
        return false;
    };

    const Imf::LevelMode mode = file.levelMode();
    if (mode != Imf::MIPMAP_LEVELS && mode != Imf::RIPMAP_LEVELS) {
        printMessage(DEBUG, kChannel, "Can't read %s using tiled interface", fileName.c_str());
        return refuse();
    }
    // Tile positions count from (0, 0) of every level.
    if (file.dataWindow().min != Imath::V2i(0, 0) || level < 0 || level >= file.numXLevels() ||
        level >= file.numYLevels() || !file.isValidLevel(level, level)) {
        printMessage(ERROR, kChannel, "Level %d of texture %s cannot be read", level,
                     fileName.c_str());
        return refuse();
    }
    levelWidth = file.levelWidth(level);
    levelHeight = file.levelHeight(level);
    // Limiting level and tile sizes here bounds the tile buffer that getPixels allocates later.
    if (!imageSizeAcceptable(levelWidth, levelHeight) || file.tileXSize() < 1 ||
        file.tileYSize() < 1 || file.tileXSize() > (1u << 16) || file.tileYSize() > (1u << 16)) {
        printMessage(ERROR, kChannel, "Invalid image or tile size in texture %s",
                     fileName.c_str());
        return refuse();
    }
    printMessage(DEBUG, kChannel, "Using tiled interface for texture %s", fileName.c_str());

    const Imf::Header& header = file.header();
    const auto* version = header.findTypedAttribute<Imf::IntAttribute>("TCVersion");
    if (!version || version->value() != expectedVersion) {
        printMessage(WARNING, kChannel, "Incorrect cache version in file %s", fileName.c_str());
        // Reports a fixed format without looking at the source attributes or channels; hdr keeps
        // its default, false.
        bitsPerChannel = 32;
        grayscale = false;
        alpha = true;
        return true;
    }
    const auto* sourceBpc = header.findTypedAttribute<Imf::IntAttribute>("TCSourceBPC");
    const auto* sourceHdr = header.findTypedAttribute<Imf::IntAttribute>("TCSourceHDR");
    if (!sourceBpc || !sourceHdr) return refuse();
    bitsPerChannel = sourceBpc->value();
    hdr = sourceHdr->value() == 1;
    const Imf::ChannelList& channels = header.channels();
    // Colour is tested before luminance, so a file with R, G, B and also Y counts as colour.
    if (channels.findChannel("R") && channels.findChannel("G") && channels.findChannel("B")) {
        grayscale = false;
        alpha = channels.findChannel("A") != nullptr;
        return true;
    }
    if (channels.findChannel("Y")) {
        grayscale = true;
        alpha = channels.findChannel("A") != nullptr;
        return true;
    }
    return refuse();
}

void TiledExrReader::removeFileWhenDamaged() {
    if (!sharedFile) return;
    KXMutexLock hold(sharedFile->lock.get());
    sharedFile->removeWhenDamaged = true;
}

bool TiledExrReader::getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                               const ColorSerializer& serializer) {
    if (!sharedFile || lower.x > upper.x || lower.y > upper.y) return false;
    // Widened to 64 bits before subtracting, since the distance between two extreme int
    // coordinates overflows an int.
    const int64_t rectWidth = int64_t(upper.x) - lower.x + 1;
    const int64_t rectHeight = int64_t(upper.y) - lower.y + 1;
    if (!imageSizeAcceptable(rectWidth, rectHeight)) return false;

    auto* out = static_cast<unsigned char*>(destination);
    const size_t step = size_t(serializer.getBytesPerPixel());
    // Every destination pixel is defined: those no tile delivers are 0.
    for (int64_t i = 0; i < rectWidth * rectHeight; ++i)
        serializer.store(Color(0, 0, 0, 0), out + size_t(i) * step);

    // The part of the rectangle inside the level, as file columns and scan
    // lines (scan line H - 1 - y for image row y).
    const int W = levelWidth, H = levelHeight;
    const int xMin = std::max(lower.x, 0), xMax = std::min(upper.x, W - 1);
    const int yMin = std::max(lower.y, 0), yMax = std::min(upper.y, H - 1);
    // A rectangle wholly outside the level is no error: its pixels are already 0.
    if (xMin > xMax || yMin > yMax) return true;
    const int fMin = H - 1 - yMax, fMax = H - 1 - yMin;

    // Held until the return. The frame buffer is state of the open file, so another level's reader
    // must not set its own between setFrameBuffer and the last readTile.
    KXMutexLock hold(sharedFile->lock.get());
    Imf::TiledRgbaInputFile& file = *sharedFile->file;
    const int tw = int(file.tileXSize()), th = int(file.tileYSize());
    // Whole tiles are loaded: with 64-pixel tiles, columns 70 to 200 touch tiles 1 to 3 and need a
    // buffer 192 pixels wide.
    const int tx0 = xMin / tw, tx1 = xMax / tw, ty0 = fMin / th, ty1 = fMax / th;
    const int64_t bufferWidth = int64_t(tx1 - tx0 + 1) * tw;
    const int64_t bufferHeight = int64_t(ty1 - ty0 + 1) * th;
    std::vector<Imf::Rgba> buffer;
    try {
        // The zero fill is what a tile shows if it is never read.
        buffer.assign(size_t(bufferWidth * bufferHeight), Imf::Rgba(0, 0, 0, 0));
    } catch (const std::bad_alloc&) {
        printMessage(ERROR, kChannel, "Not enough memory for texture %s", fileName.c_str());
        return false;
    }
    // Pixel (x, y) of the level at buffer element (y - ty0 th) bufferWidth +
    // (x - tx0 tw); the base lies outside the buffer, so it is formed as an
    // integer.
    const intptr_t origin = intptr_t(ty0) * th * bufferWidth + intptr_t(tx0) * tw;
    // With 64 x 64 tiles, tx0 = ty0 = 1 and a width of 192, origin is 64 * 192 + 64 = 12352, so
    // level pixel (64, 64) lands on element 0.
    auto* base = reinterpret_cast<Imf::Rgba*>(reinterpret_cast<intptr_t>(buffer.data()) -
                                              origin * intptr_t(sizeof(Imf::Rgba)));
    bool complete = true;
    try {
        file.setFrameBuffer(base, 1, size_t(bufferWidth));
        for (int ty = ty0; ty <= ty1 && ty < file.numYTiles(level); ++ty)
            for (int tx = tx0; tx <= tx1 && tx < file.numXTiles(level); ++tx)
                file.readTile(tx, ty, level, level);
    } catch (const std::exception& e) {
        // The library's text is logged on each failure. The ERROR repeats too, unless `removed`
        // has been set, which happens only for files marked by removeFileWhenDamaged.
        printMessage(DEBUG, kChannel, "%s", e.what());
        // A file that can be made again is reported and removed once.
        if (!sharedFile->removed)
            printMessage(ERROR, kChannel,
                         "Error reading tile in Tiled EXR file, please rebuild the file %s",
                         fileName.c_str());
        if (sharedFile->removeWhenDamaged && !sharedFile->removed) {
            // The open file stays readable without its name; the next
            // render finds none and makes it again from the source.
            sharedFile->removed = true;
            // `removed` is set before this attempt, so a deletion that fails is not tried again;
            // only the WARNING depends on its success.
            if (FileSystemUtilities::instance()->deleteFile(fileName))
                printMessage(WARNING, kChannel,
                             "The damaged file %s is removed, the next render makes it again from its source",
                             fileName.c_str());
        }
        // No early return: tiles read before the failure are still converted and delivered below.
        complete = false;
        // The reads stop at the failing tile; the tiles after it stay 0.
    }

    for (int y = yMin; y <= yMax; ++y) {
        const int line = H - 1 - y;
        const Imf::Rgba* row = buffer.data() + size_t(int64_t(line - ty0 * th) * bufferWidth);
        // Offsets are taken from the requested corner, not the clipped one, so pixels outside the
        // level keep their place and their 0.
        unsigned char* rowOut = out + size_t((int64_t(y) - lower.y) * rectWidth) * step;
        for (int x = xMin; x <= xMax; ++x) {
            const Imf::Rgba& p = row[x - tx0 * tw];
            serializer.store(Color(float(p.r), float(p.g), float(p.b), float(p.a)),
                             rowOut + size_t(x - lower.x) * step);
        }
    }
    return complete;
}

} // namespace kx
