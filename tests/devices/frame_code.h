/* The frame code of the test cameras: every frame carries its camera index and
 * frame number as a row of black and white blocks along the bottom edge, so a
 * test can read them back from any picture scaled from the camera's (raw,
 * decoded JPEG, BGRA, a frame of a recorded movie) without cropping.
 *
 * The row is FV_CODE_BLOCKS square blocks of width/32 pixels, from the left
 * edge: a white and a black reference block, FV_CODE_CAMERA_BITS bits of the
 * camera index, then FV_CODE_FRAME_BITS bits of the frame number, most
 * significant first; white is a one. Frame numbers count from 0 at the start
 * of the source and wrap at 2^FV_CODE_FRAME_BITS.
 *
 * Shared by the plugin (C) and the tests (C++); header only. */
#ifndef FV_TESTS_DEVICES_FRAME_CODE_H
#define FV_TESTS_DEVICES_FRAME_CODE_H

#define FV_CODE_COLUMNS 32
#define FV_CODE_CAMERA_BITS 2
#define FV_CODE_FRAME_BITS 20
#define FV_CODE_BLOCKS (2 + FV_CODE_CAMERA_BITS + FV_CODE_FRAME_BITS)

/* Block i covers [fv_code_edge(i, width), fv_code_edge(i + 1, width)) across
 * and the bottom fv_code_edge(1, width) rows. */
static inline int fv_code_edge(int i, int width) { return (int)((long long)i * width / FV_CODE_COLUMNS); }

/* Luma (0 to 255) of the pixel at (x, y), for fv_code_read. */
typedef int (*FvCodeLuma)(int x, int y, const void* picture);

/* Mean luma of the middle half of block i. */
static inline int fv_code_block_luma(int i, int width, int height, FvCodeLuma luma, const void* picture) {
  const int x0 = fv_code_edge(i, width), x1 = fv_code_edge(i + 1, width);
  const int size = fv_code_edge(1, width);
  const int y0 = height - size, y1 = height;
  const int ax = x0 + (x1 - x0) / 4, bx = x1 - (x1 - x0) / 4;
  const int ay = y0 + (y1 - y0) / 4, by = y1 - (y1 - y0) / 4;
  long long sum = 0, n = 0;
  for (int y = ay; y < by; ++y)
    for (int x = ax; x < bx; ++x) {
      sum += luma(x, y, picture);
      ++n;
    }
  return n > 0 ? (int)(sum / n) : -1;
}

/* Reads the code; returns 0 and sets *camera and *frame, or -1 when the
 * picture carries no code (too small, or the reference blocks are not a clear
 * white and black). */
static inline int fv_code_read(int width, int height, FvCodeLuma luma, const void* picture, int* camera,
                               long* frame) {
  if (width < 2 * FV_CODE_COLUMNS || height < fv_code_edge(1, width) * 2) return -1;
  const int white = fv_code_block_luma(0, width, height, luma, picture);
  const int black = fv_code_block_luma(1, width, height, luma, picture);
  if (white - black < 96) return -1;
  const int threshold = (white + black) / 2;
  long value = 0;
  for (int i = 2; i < FV_CODE_BLOCKS; ++i)
    value = (value << 1) | (fv_code_block_luma(i, width, height, luma, picture) > threshold ? 1 : 0);
  *camera = (int)(value >> FV_CODE_FRAME_BITS);
  *frame = value & ((1L << FV_CODE_FRAME_BITS) - 1);
  return 0;
}

#endif
