// The bake visualiser's GPU programs as source text in the shading
// language, compiled from source with entry "main" by the hardware shader
// node: the vertex program without options, the fragment program with
// "-DN_LIGHTS=<n>", one "-D<FEATURE>" per enabled feature and one
// "-D<channel>UVSet=<0..2>" per texture channel it reads.
#pragma once

namespace kx {

extern const char* const bakeVisualizerVertexProgram;
extern const char* const bakeVisualizerFragmentProgram;

} // namespace kx
