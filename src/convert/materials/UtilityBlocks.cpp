/*
 * Fills a registry with one entry per utility block: an integer node-type code paired with the
 * `makeBlock` instantiation for the class that handles it. No block is built here; only the
 * factories are handed over. The classes come from the included headers, so a new utility node
 * needs its header, an add() line and a code that no other line uses.
 */
#include "convert/materials/UtilityBlocks.h"

#include "convert/BlockClassRegistry.h"
#include "convert/materials/ArithmeticNodes.h"
#include "convert/materials/ColorSpaceNodes.h"
#include "convert/materials/RemapNodes.h"
#include "convert/materials/ShadingSwitchNodes.h"
#include "convert/materials/SmallUtilityNodes.h"
#include "convert/materials/VexaUVChooser.h"

namespace kx {

void registerUtilityBlocks(BlockClassRegistry& registry) {
    registry.add(21, makeBlock<VexaSamplerInfo>);
    registry.add(22, makeBlock<VexaReverse>);
    registry.add(23, makeBlock<VexaBlendColors>);
    registry.add(24, makeBlock<VexaMultiplyDivide>);
    registry.add(25, makeBlock<VexaHSVToRGB>);
    registry.add(26, makeBlock<VexaRGBToHSV>);
    registry.add(27, makeBlock<VexaLuminance>);
    registry.add(28, makeBlock<VexaVectorProduct>);
    registry.add(29, makeBlock<VexaSetRange>);
    registry.add(30, makeBlock<VexaClamp>);
    registry.add(31, makeBlock<VexaSurfaceLuminance>);
    registry.add(32, makeBlock<VexaGammaCorrect>);
    registry.add(33, makeBlock<VexaCondition>);
    registry.add(34, makeBlock<VexaContrast>);
    registry.add(35, makeBlock<VexaRemapColor>);
    registry.add(36, makeBlock<VexaRemapHSV>);
    registry.add(37, makeBlock<VexaRemapValue>);
    registry.add(38, makeBlock<VexaPlusMinusAverage>);
    registry.add(50, makeBlock<VexaDistanceBetween>);
    registry.add(51, makeBlock<VexaTime>);
    registry.add(52, makeBlock<VexaUnitConversion>);
    registry.add(79, makeBlock<VexaClearCoat>);
    registry.add(80, makeBlock<VexaTripleSwitch>);
    registry.add(81, makeBlock<VexaDoubleSwitch>);
    registry.add(82, makeBlock<VexaSingleSwitch>);
    // The code comes from a named constant rather than a literal; the header's list gives it as
    // 102, so the two must be changed together.
    registry.add(kUVChooserBlockCode, makeBlock<VexaUVChooser>);
}

} // namespace kx
