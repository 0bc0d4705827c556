#include "effects_kernel.hpp"

namespace fv {

// Parameter vectors (pixels of the frame, origin top left):
//   0 (W, H, smoothing, slim)        1 face (x, y, width, height)
//   2, 3 eyes, 4 mouth (centre, radii)
//   5 (front, face present, cheek count, left)   6 (right, 0, 0, 0)
//   7 and on: cheeks (target x, target y, shift along x, radius)
const char* const kEffectsSource = R"CL(
typedef struct { float4 v[15]; } Parameters;

// The box of the frame in float RGBA, one pixel per item: the effects read
// it many times over.
__kernel void effects_load(__global const uchar4* src, int srcPitch, __global float4* work, int4 rect) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= rect.z || y >= rect.w) return;
  const float4 bgra = convert_float4(src[(rect.y + y) * srcPitch + rect.x + x]) * (1.0f / 255.0f);
  work[y * rect.z + x] = bgra.zyxw;
}

inline float4 texel(__global const float4* work, int2 size, int x, int y) {
  return work[clamp(y, 0, size.y - 1) * size.x + clamp(x, 0, size.x - 1)];
}

// Bilinear, clamped to the edge; q in frame pixels, texel centres at i + 0.5.
inline float4 sampleAt(__global const float4* work, int4 rect, float2 q) {
  const float2 t = q - (float2)((float)rect.x, (float)rect.y) - 0.5f;
  const float2 base = floor(t);
  const float2 a = t - base;
  const int x = (int)base.x, y = (int)base.y;
  const int2 size = rect.zw;
  const float4 top = mix(texel(work, size, x, y), texel(work, size, x + 1, y), a.x);
  const float4 bottom = mix(texel(work, size, x, y + 1), texel(work, size, x + 1, y + 1), a.x);
  return mix(top, bottom, a.y);
}

// 1 inside three quarters of the radii, falling to 0 at the ellipse.
inline float ellipse(float2 q, float2 c, float2 r) {
  return 1.0f - smoothstep(0.75f, 1.0f, length((q - c) / fmax(r, (float2)(1.0f, 1.0f))));
}

inline float3 linearLight(float3 c) {
  return native_powr(fmax(c, (float3)(1e-8f)), (float3)(2.2f));
}

// One item per pixel of box (x, y, width, height); work holds the frame's
// pixels around it (rect).
__kernel void effects(__global const float4* work, int4 rect, __global uchar4* dst, int dstPitch, int4 box,
                      Parameters p) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= box.z || gy >= box.w) return;
  const int2 g = (int2)(box.x + gx, box.y + gy);
  float2 q = convert_float2(g) + 0.5f;

  // Cheeks: the pixel takes its colour from beside itself.
  const int cheeks = clamp((int)p.v[5].z, 0, 8);
  float offset = 0.0f;
  for (int i = 0; i < cheeks; ++i) {
    const float4 c = p.v[7 + i];
    const float d = distance(q, c.xy) / fmax(c.w, 1.0f);
    const float w = fmax(0.0f, 1.0f - d * d);
    offset += c.z * w * w;
  }
  q.x += offset;

  const float4 o = sampleAt(work, rect, q);
  float3 colour = o.xyz;
  const float4 f = p.v[1];
  const float2 faceSize = fmax(f.zw, (float2)(1.0f, 1.0f));

  // Skin: an edge-keeping mean over 5 × 5 taps inside the face, outside
  // the eyes and the mouth.
  if (p.v[5].y > 0.0f && p.v[0].z > 0.0f) {
    const float amount = ellipse(q, f.xy + f.zw * (float2)(0.5f, 0.48f), f.zw * (float2)(0.48f, 0.52f)) *
                         (1.0f - ellipse(q, p.v[2].xy, p.v[2].zw)) * (1.0f - ellipse(q, p.v[3].xy, p.v[3].zw)) *
                         (1.0f - ellipse(q, p.v[4].xy, p.v[4].zw));
    if (amount > 0.001f) {
      const float step = fmax(1.0f, f.z / 100.0f);
      float3 sum = (float3)(0.0f);
      float total = 0.0f;
#pragma unroll
      for (int y = -2; y <= 2; ++y) {
#pragma unroll
        for (int x = -2; x <= 2; ++x) {
          const float3 s = sampleAt(work, rect, q + (float2)((float)x, (float)y) * step).xyz;
          const float3 d = s - o.xyz;
          const float w = native_exp(-(float)(x * x + y * y) * 0.2f - dot(d, d) * (1.0f / 0.018f));
          sum += s * w;
          total += w;
        }
      }
      colour = mix(o.xyz, sum / fmax(total, 0.0001f), amount * p.v[0].z * 0.85f);
    }
  }

  // Fill light in linear light, white kept white.
  const float front = p.v[5].x, left = p.v[5].w, right = p.v[6].x;
  if (p.v[5].y > 0.0f && (front > 0.0f || left > 0.0f || right > 0.0f)) {
    const float2 r = (q - (f.xy + f.zw * 0.5f)) / (faceSize * (float2)(0.55f, 0.60f));
    const float region = 1.0f - smoothstep(0.72f, 1.05f, length(r));
    const float leftWeight = clamp(0.60f - 0.65f * r.x, 0.12f, 1.0f);
    const float rightWeight = clamp(0.60f + 0.65f * r.x, 0.12f, 1.0f);
    const float total = front + left * leftWeight + right * rightWeight;
    const float amount = 1.6f * (1.0f - native_exp(-total / 1.6f)) * region * (1.0f - 0.12f * clamp(r.y, 0.0f, 1.0f));
    if (amount > 0.0f) {
      float3 L = linearLight(colour);
      const float Y = dot(L, (float3)(0.2126f, 0.7152f, 0.0722f));
      const float protection = 1.0f - 0.6f * smoothstep(0.4f, 0.9f, Y);
      const float gain = native_exp2(amount * 1.15f * protection);
      L = L * gain / (1.0f + L * (gain - 1.0f));
      colour = native_powr(fmax(L, (float3)(1e-8f)), (float3)(1.0f / 2.2f));
    }
  }

  const float4 bgra = (float4)(colour.z, colour.y, colour.x, 1.0f);
  dst[g.y * dstPitch + g.x] = convert_uchar4_sat_rte(bgra * 255.0f);
}
)CL";

}  // namespace fv
