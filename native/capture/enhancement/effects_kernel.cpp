#include "effects_kernel.hpp"

namespace fv {

// Parameter vectors (pixels of the frame, origin top left):
//   0 (W, H, smoothing, slim)        1 face (x, y, width, height)
//   2, 3 eyes, 4 mouth (centre, radii)
//   5 (front, face present, cheek count, left)   6 (right, 0, 0, 0)
//   7 and on: cheeks (target x, target y, shift along x, radius)
const char* const kEffectsSource = R"CL(
typedef struct { float4 v[15]; } Parameters;

// Each item draws 8 pixels of a row as the lanes of float8 values: CPU
// drivers (PoCL) run that as SIMD code, where they run one pixel per item
// as scalar code. Their maths functions are calls they cannot look into,
// so the few needed here are in plain arithmetic, accurate far beyond 8 bits.
#define INLINE inline __attribute__((always_inline))
#define LANES 8

INLINE float maxf(float a, float b) { return a > b ? a : b; }
INLINE int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
INLINE float floorf1(float v) {
  const float t = (float)(int)v;
  return t > v ? t - 1.0f : t;
}
INLINE float8 max8(float8 a, float8 b) { return a > b ? a : b; }
INLINE float8 min8(float8 a, float8 b) { return a < b ? a : b; }
INLINE float8 clamp8(float8 v, float lo, float hi) { return min8(max8(v, (float8)(lo)), (float8)(hi)); }
INLINE int8 clamp8i(int8 v, int lo, int hi) { return v < lo ? (int8)(lo) : (v > hi ? (int8)(hi) : v); }
INLINE float8 floor8(float8 v) {
  const float8 t = convert_float8(convert_int8(v));
  return t > v ? t - 1.0f : t;
}
// The square root by a reciprocal estimate and two Newton steps.
INLINE float8 sqrt8(float8 v) {
  float8 y = as_float8((int8)(0x5f3759df) - (as_int8(v) >> 1));
  const float8 h = v * 0.5f;
  y = y * (1.5f - h * y * y);
  y = y * (1.5f - h * y * y);
  return v > 0.0f ? v * y : (float8)(0.0f);
}
INLINE float8 hypot8(float8 x, float8 y) { return sqrt8(x * x + y * y); }
INLINE float8 step8(float a, float b, float8 v) {
  const float8 t = clamp8((v - a) * (1.0f / (b - a)), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// 2^x for x in [-126, 126].
INLINE float8 exp2_8(float8 x) {
  x = clamp8(x, -126.0f, 126.0f);
  const float8 n = floor8(x);
  const float8 f = x - n;
  const float8 p = 1.0f + f * (0.6931472f + f * (0.2402265f + f * (0.05550357f + f * (0.009618030f +
                   f * (0.001333355f + f * 0.0001540353f)))));
  return p * as_float8((convert_int8(n) + 127) << 23);
}
// log2 of x > 0.
INLINE float8 log2_8(float8 x) {
  const int8 bits = as_int8(x);
  const float8 m0 = as_float8((bits & 0x007fffff) | 0x3f800000);
  const int8 big = m0 > 1.41421356f;  // -1 or 0
  const float8 m = big ? m0 * 0.5f : m0;
  const float8 e = convert_float8(((bits >> 23) & 255) - 127 - big);
  const float8 t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
  return e + 2.8853901f * t * (1.0f + t2 * (0.33333333f + t2 * (0.2f + t2 * (0.14285714f + t2 * 0.11111111f))));
}
INLINE float8 pow8(float8 x, float y) { return exp2_8(y * log2_8(max8(x, (float8)(1e-8f)))); }

// The frame's pixels around the box as float R, G and B planes of
// rect.z × rect.w: the effects read them many times over.
__kernel void effects_load(__global const uchar* restrict src, int srcPitch, __global float* restrict work, int4 rect) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= rect.z || y >= rect.w) return;
  __global const uchar* in = src + ((rect.y + y) * srcPitch + rect.x + x) * 4;
  const int at = y * rect.z + x, plane = rect.z * rect.w;
  work[at] = (float)in[2] * (1.0f / 255.0f);
  work[at + plane] = (float)in[1] * (1.0f / 255.0f);
  work[at + 2 * plane] = (float)in[0] * (1.0f / 255.0f);
}

typedef struct { float8 r, g, b; } Colours;

INLINE float8 gather(__global const float* restrict p, int8 i) {
  return (float8)(p[i.s0], p[i.s1], p[i.s2], p[i.s3], p[i.s4], p[i.s5], p[i.s6], p[i.s7]);
}

INLINE float8 lerp2(float8 a, float8 b, float8 c, float8 d, float8 ax, float ay) {
  const float8 top = a + (b - a) * ax, bottom = c + (d - c) * ax;
  return top + (bottom - top) * ay;
}

// Bilinear, clamped to the edge, at (qx, qy) in frame pixels (texel centres
// at i + 0.5). Where the lanes fall on neighbouring pixels inside the
// planes, as they do unless a cheek stretches the row, whole rows are read
// at once.
INLINE Colours sample8(__global const float* restrict work, int4 rect, float8 qx, float qy) {
  const int plane = rect.z * rect.w;
  const float8 tx = qx - ((float)rect.x + 0.5f);
  const float ty = qy - ((float)rect.y + 0.5f);
  const float by = floorf1(ty);
  const float ay = ty - by;
  const int row = (int)by;
  const float8 bx = floor8(tx);
  const float8 ax = tx - bx;
  const int8 ix = convert_int8(bx);
  const int col = ix.s0;
  const int8 apart = (ix - col) != (int8)(0, 1, 2, 3, 4, 5, 6, 7);
  Colours s;
  if (!(apart.s0 | apart.s1 | apart.s2 | apart.s3 | apart.s4 | apart.s5 | apart.s6 | apart.s7) && col >= 0 &&
      col + LANES < rect.z && row >= 0 && row + 1 < rect.w) {
    __global const float* p = work + row * rect.z + col;
    for (int c = 0; c < 3; ++c, p += plane) {
      const float8 v = lerp2(vload8(0, p), vload8(0, p + 1), vload8(0, p + rect.z), vload8(0, p + rect.z + 1), ax, ay);
      if (c == 0) s.r = v; else if (c == 1) s.g = v; else s.b = v;
    }
    return s;
  }
  const int8 x0 = clamp8i(ix, 0, rect.z - 1), x1 = clamp8i(ix + 1, 0, rect.z - 1);
  const int y0 = clampi(row, 0, rect.w - 1) * rect.z, y1 = clampi(row + 1, 0, rect.w - 1) * rect.z;
  __global const float* p = work;
  for (int c = 0; c < 3; ++c, p += plane) {
    const float8 v = lerp2(gather(p, x0 + y0), gather(p, x1 + y0), gather(p, x0 + y1), gather(p, x1 + y1), ax, ay);
    if (c == 0) s.r = v; else if (c == 1) s.g = v; else s.b = v;
  }
  return s;
}

// 1 inside three quarters of the radii, falling to 0 at the ellipse.
INLINE float8 ellipse(float8 qx, float qy, float cx, float cy, float rx, float ry) {
  return 1.0f - step8(0.75f, 1.0f, hypot8((qx - cx) * (1.0f / maxf(rx, 1.0f)), (float8)((qy - cy) / maxf(ry, 1.0f))));
}

// One item per 8 pixels of a row of box (x, y, width, height); work holds
// the frame's pixels around it (rect).
__kernel void effects(__global const float* restrict work, int4 rect, __global uint* restrict dst, int dstPitch, int4 box,
                      Parameters p) {
  const int gx = get_global_id(0) * LANES, gy = get_global_id(1);
  if (gx >= box.z || gy >= box.w) return;
  const int x = box.x + gx, y = box.y + gy;
  float8 qx = (float)x + 0.5f + (float8)(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
  const float qy = (float)y + 0.5f;

  // Cheeks: a pixel takes its colour from beside itself. Vectors past the
  // count are zero and shift nothing.
  float8 offset = (float8)(0.0f);
  for (int i = 0; i < 8; ++i) {
    const float4 c = p.v[7 + i];
    const float8 d = hypot8(qx - c.x, (float8)(qy - c.y)) * (1.0f / maxf(c.w, 1.0f));
    const float8 w = max8((float8)(0.0f), 1.0f - d * d);
    offset += c.z * w * w;
  }
  qx += offset;

  const Colours o = sample8(work, rect, qx, qy);
  Colours colour = o;
  const float4 f = p.v[1];
  const float face = p.v[5].y;

  // Skin: an edge-keeping mean over 5 × 5 taps inside the face, outside the
  // eyes and the mouth.
  const float smoothing = p.v[0].z;
  if (face > 0.0f && smoothing > 0.0f) {
    const float4 l = p.v[2], r = p.v[3], m = p.v[4];
    const float8 amount = ellipse(qx, qy, f.x + f.z * 0.5f, f.y + f.w * 0.48f, f.z * 0.48f, f.w * 0.52f) *
                          (1.0f - ellipse(qx, qy, l.x, l.y, l.z, l.w)) * (1.0f - ellipse(qx, qy, r.x, r.y, r.z, r.w)) *
                          (1.0f - ellipse(qx, qy, m.x, m.y, m.z, m.w));
    const int8 inside = amount > 0.001f;
    if (inside.s0 | inside.s1 | inside.s2 | inside.s3 | inside.s4 | inside.s5 | inside.s6 | inside.s7) {
      const float step = maxf(1.0f, f.z / 100.0f);
      float8 sr = (float8)(0.0f), sg = sr, sb = sr, total = sr;
#pragma unroll
      for (int j = -2; j <= 2; ++j) {
#pragma unroll
        for (int i = -2; i <= 2; ++i) {
          const Colours s = sample8(work, rect, qx + (float)i * step, qy + (float)j * step);
          const float8 dr = s.r - o.r, dg = s.g - o.g, db = s.b - o.b;
          // exp(-(i² + j²) / 5 - |s - o|² / 0.018) as a power of 2.
          const float8 w = exp2_8(-(float)(i * i + j * j) * (0.2f * 1.44269504f) -
                                  (dr * dr + dg * dg + db * db) * (1.44269504f / 0.018f));
          sr += s.r * w;
          sg += s.g * w;
          sb += s.b * w;
          total += w;
        }
      }
      const float8 k = inside ? amount * (smoothing * 0.85f) : (float8)(0.0f);
      const float8 inverse = 1.0f / max8(total, (float8)(0.0001f));
      colour.r = o.r + (sr * inverse - o.r) * k;
      colour.g = o.g + (sg * inverse - o.g) * k;
      colour.b = o.b + (sb * inverse - o.b) * k;
    }
  }

  // Fill light in linear light, white kept white.
  const float front = p.v[5].x, left = p.v[5].w, right = p.v[6].x;
  if (face > 0.0f && (front > 0.0f || left > 0.0f || right > 0.0f)) {
    // Face sizes of at least a pixel: they divide.
    const float8 rx = (qx - (f.x + f.z * 0.5f)) * (1.0f / (maxf(f.z, 1.0f) * 0.55f));
    const float ry = (qy - (f.y + f.w * 0.5f)) / (maxf(f.w, 1.0f) * 0.60f);
    const float8 region = 1.0f - step8(0.72f, 1.05f, hypot8(rx, (float8)(ry)));
    const float8 total = front + left * clamp8(0.60f - 0.65f * rx, 0.12f, 1.0f) +
                         right * clamp8(0.60f + 0.65f * rx, 0.12f, 1.0f);
    const float below = 1.0f - 0.12f * (ry < 0.0f ? 0.0f : (ry > 1.0f ? 1.0f : ry));
    const float8 amount = 1.6f * (1.0f - exp2_8(total * (-1.44269504f / 1.6f))) * region * below;
    const int8 lit = amount > 0.0f;
    if (lit.s0 | lit.s1 | lit.s2 | lit.s3 | lit.s4 | lit.s5 | lit.s6 | lit.s7) {
      const float8 lr = pow8(colour.r, 2.2f), lg = pow8(colour.g, 2.2f), lb = pow8(colour.b, 2.2f);
      const float8 Y = 0.2126f * lr + 0.7152f * lg + 0.0722f * lb;
      const float8 gain = exp2_8(amount * 1.15f * (1.0f - 0.6f * step8(0.4f, 0.9f, Y)));
      const float8 g1 = gain - 1.0f;
      colour.r = lit ? pow8(lr * gain / (1.0f + lr * g1), 1.0f / 2.2f) : colour.r;
      colour.g = lit ? pow8(lg * gain / (1.0f + lg * g1), 1.0f / 2.2f) : colour.g;
      colour.b = lit ? pow8(lb * gain / (1.0f + lb * g1), 1.0f / 2.2f) : colour.b;
    }
  }

  const uint8 r8 = convert_uint8(clamp8(colour.r, 0.0f, 1.0f) * 255.0f + 0.5f);
  const uint8 g8 = convert_uint8(clamp8(colour.g, 0.0f, 1.0f) * 255.0f + 0.5f);
  const uint8 b8 = convert_uint8(clamp8(colour.b, 0.0f, 1.0f) * 255.0f + 0.5f);
  const uint8 bgra = b8 | (g8 << 8) | (r8 << 16) | (uint8)(0xff000000u);
  __global uint* out = dst + y * dstPitch + x;
  if (gx + LANES <= box.z) {
    vstore8(bgra, 0, out);
  } else {
    const uint lanes[LANES] = {bgra.s0, bgra.s1, bgra.s2, bgra.s3, bgra.s4, bgra.s5, bgra.s6, bgra.s7};
    for (int k = 0; k < box.z - gx; ++k) out[k] = lanes[k];
  }
}
)CL";

}  // namespace fv
