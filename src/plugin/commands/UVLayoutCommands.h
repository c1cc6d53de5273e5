// The bake layer's UV commands: one shared UV layout for all its meshes,
// and bake resolutions and layout scales from their surface areas. Both
// work on the members of a kxrBakeLayer set; the host makes one object per
// call and nothing is undoable. Host main thread.
#pragma once

#include <vexa/VCommands.h>

#include <map>
#include <string>

namespace kx {

// kxrCreateSharedUVCmd -bakelayer <layer> [-padding <p>]: every mesh member's
// current UVs scaled (uniformly, keeping their box's aspect ratio, the
// longer side to the member's kxrBakeScale) and moved into one packed 0..1
// layout, one undoable `polyMoveUV` per member in path order. A member
// without a UV box of some width and height, without a positive scale, or
// whose path is not a plain name is skipped with a WARNING (or the name
// check's ERROR) before anything moves. Failures of the set, a member's
// path, mesh or UVs are reported (`VStatus::perror`) and returned with
// nothing moved; a failed move returns at once, earlier members moved.
class kxrCreateSharedUVCmd final : public VPxCommand {
public:
    static void* creator();
    static VSyntax newSyntax();
    VStatus doIt(const VArgList& args) override;
    // Moves every member of the layout made by doIt.
    VStatus redoIt() override;
    [[nodiscard]] bool isUndoable() const override { return false; }

private:
    struct Entry {
        float uMin = 0.0f, uMax = 0.0f, vMin = 0.0f, vMax = 0.0f;
        float u = 0.0f, v = 0.0f, width = 0.0f, height = 0.0f;
        float uvCount = 0.0f;
    };
    std::map<std::string, Entry> entries; // by full path name
};

// kxrUVSACmd -bakelayer <layer> -maxresx <w> -maxresy <h> [-minresx <w>]
// [-minresy <h>] [-powerof2 <b>] [-quadratic <b>]: every polygon member's
// kxrBakeResX, kxrBakeResY and kxrBakeScale set through `setAttr` (in path
// order) from the square root of its world area's share of the largest.
// When the largest area is 0 every member gets the minimums and scale 0.
// Members that are not meshes are skipped with a WARNING; failed setAttr
// calls are ignored.
class kxrUVSACmd final : public VPxCommand {
public:
    static void* creator();
    static VSyntax newSyntax();
    VStatus doIt(const VArgList& args) override;
    VStatus redoIt() override { return VStatus::kSuccess; }
    [[nodiscard]] bool isUndoable() const override { return false; }
};

// The smallest power of two that is at least `value`, counting from 1.
[[nodiscard]] int nextPowerOfTwo(int value);

} // namespace kx
