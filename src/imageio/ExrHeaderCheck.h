// Checks of an OpenEXR file's headers before the library reads
// them: the library allocates every attribute's declared size first, so a
// few bytes declaring a gigabyte string would cost a gigabyte.
#pragma once

#include <string>

namespace kx {

// Returns when the library's strict core parser accepts `fileName`'s
// headers and, read as the C++ library reads them, every attribute, string
// list and preview fits in the bytes left in the file, the image in 2^30
// pixels, the chunk offsets in the file after the header, tile sides in
// 1024 or the image's side rounded up to a power of two, one chunk's
// decoded bytes in what the rest of the file decodes to at most by its
// compression (1032 times for deflate), and an uncompressed image's samples
// in the file. Otherwise
// throws std::runtime_error saying what is wrong, as the library throws for
// its own refusals, so that the readers' try blocks report it. Reads only
// the headers; any thread may call it.
void requireExrHeaderFitsFile(const std::string& fileName);

} // namespace kx
