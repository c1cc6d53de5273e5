// The arithmetic utility blocks: sums and averages, products and quotients,
// reversal, clamping, range mapping, comparison, contrast, gamma, blending
// and vector products. Each block publishes its outputs under the host's
// output attribute names; the output classes live in the source file.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

// Built on the host's main thread while a network is converted; the outputs
// are linked once and then read by every render thread at once.
class VexaPlusMinusAverage : public VexaShaderBlock {
public:
    VexaPlusMinusAverage(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 38; }
    class Output1DNode;
    class Output2DNode;
    class Output3DNode;
};

class VexaMultiplyDivide : public VexaShaderBlock {
public:
    VexaMultiplyDivide(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 24; }
    class OutputNode;
};

class VexaReverse : public VexaShaderBlock {
public:
    VexaReverse(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 22; }
    class OutputNode;
};

class VexaClamp : public VexaShaderBlock {
public:
    VexaClamp(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 30; }
    class OutputNode;
};

class VexaSetRange : public VexaShaderBlock {
public:
    VexaSetRange(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 29; }
    class OutputNode;
};

class VexaCondition : public VexaShaderBlock {
public:
    VexaCondition(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 33; }
    class OutputNode;
};

class VexaContrast : public VexaShaderBlock {
public:
    VexaContrast(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 34; }
    class OutputNode;
};

class VexaGammaCorrect : public VexaShaderBlock {
public:
    VexaGammaCorrect(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 32; }
    class OutputNode;
};

class VexaBlendColors : public VexaShaderBlock {
public:
    VexaBlendColors(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 23; }
    class OutputNode;
};

class VexaVectorProduct : public VexaShaderBlock {
public:
    VexaVectorProduct(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return 28; }
    class OutputNode;
};

} // namespace kx
