// Checks of an OpenEXR file's headers before the library reads
// them: the library allocates every attribute's declared size first, so a
// few bytes declaring a gigabyte string would cost a gigabyte.
#pragma once

#include <string>

namespace kx {

// Returns when `fileName` starts with the OpenEXR magic number and every
// attribute of every header declares a size that fits in the bytes left in
// the file, with names no longer than the file's version allows. Otherwise
// throws std::runtime_error saying what is wrong, as the library throws for
// its own refusals, so that the readers' try blocks report it. Reads only
// the headers; any thread may call it.
void requireExrHeaderFitsFile(const std::string& fileName);

} // namespace kx
