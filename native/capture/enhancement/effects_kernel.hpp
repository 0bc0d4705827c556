#pragma once
// The camera enhancement's compute kernel, OpenCL C 1.2 source compiled when
// the first renderer is made: "effects_load" copies the box of the frame the
// effects read into float RGBA, "effects" draws the enhanced box.
namespace fv {

extern const char* const kEffectsSource;
inline constexpr const char* kEffectsBuildOptions = "-cl-fast-relaxed-math";
inline constexpr const char* kEffectsKernel = "effects";
inline constexpr const char* kEffectsLoadKernel = "effects_load";
// Pixels of a row each item of "effects" draws.
inline constexpr int kEffectsLanes = 8;
// Vectors 0 to 6 and up to 8 cheeks.
inline constexpr int kMaxBeautyVectors = 15;
inline constexpr int kMaxCheeks = kMaxBeautyVectors - 7;

}  // namespace fv
