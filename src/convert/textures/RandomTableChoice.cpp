#include "convert/textures/RandomTableChoice.h"

#include "convert/textures/RandomTables.h"

#include <cstdlib>
#include <mutex>

namespace kx {

namespace {
bool gOldRandomTable = false;
std::once_flag gChoiceOnce;
} // namespace

void chooseRandomTableAtLoad() {
    std::call_once(gChoiceOnce, [] {
        // Existence alone decides: an empty value also selects the old table.
        gOldRandomTable = std::getenv("VEXA_RENDERER_OLD_RANDOM_TABLE") != nullptr;
        detail::activeRandomTable = gOldRandomTable ? oldRandomTable() : currentRandomTable();
    });
}

bool oldRandomTableChosen() { return gOldRandomTable; }

} // namespace kx
