/*
 * Tests that MediaTime arithmetic stays exact and turns invalid on overflow or on an invalid
 * operand, that a retimed Sample shares its buffer, that each SampleClock adds its offset, that
 * silentAudio fills a buffer with its format's silent byte, and that withoutLeadingAudio moves a
 * sample's start. Video frames and tone buffers come from the testing helpers.
 */
#include "sample.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "testing/media_testing.hpp"

namespace fv {
namespace {

// Milliseconds as MediaTime: ms(1500) is 1,500,000,000 ns.
MediaTime ms(Nanos v) { return MediaTime::nanos(v * kNanosPerMilli); }

TEST(MediaTime, ArithmeticIsExactAndInvalidSpreads) {
  EXPECT_EQ(ms(1500) - ms(500), ms(1000));
  EXPECT_FALSE((ms(1) + MediaTime::invalid()).numeric());
  EXPECT_FALSE((MediaTime::invalid() - ms(1)).numeric());
  const Nanos max = std::numeric_limits<Nanos>::max();
  // Going past the largest Nanos gives invalid instead of wrapping around.
  EXPECT_FALSE((MediaTime::nanos(max) + ms(1)).numeric());
  EXPECT_FALSE((MediaTime::nanos(-max) - ms(1000)).numeric());
  EXPECT_TRUE(earlier(ms(1), ms(2)));
  // An invalid time is never earlier than anything.
  EXPECT_FALSE(earlier(ms(1), MediaTime::invalid()));
  EXPECT_EQ(later(ms(3), ms(-2)), ms(3));
}

TEST(Sample, RetimedCopiesShareTheBuffer) {
  Sample frame = testing::videoFrame(64, 48, 0, ms(10));
  Sample copy = frame.withTiming({{ms(33), ms(500), MediaTime::invalid()}});
  EXPECT_EQ(copy.buffer(), frame.buffer());
  EXPECT_EQ(copy.pts(), ms(500));
  EXPECT_EQ(frame.pts(), ms(10));
  EXPECT_EQ(copy.videoSize(), (VideoSize{64, 48}));
  EXPECT_FALSE(copy.audioFormat().has_value());
  EXPECT_FALSE(Sample().videoSize().has_value());
  // Adopting null references gives a sample with no buffer.
  EXPECT_FALSE(Sample::adopt(SampleKind::audio, nullptr, nullptr, {}).buffer());
}

TEST(Sample, SourceClocksMapOntoTheHostClock) {
  EXPECT_EQ(SampleClock::host().toHost(ms(7)), ms(7));
  EXPECT_EQ(SampleClock::offsetBy(ms(100)).toHost(ms(7)), ms(107));
  // The unusable clock's offset is invalid, so every mapped time is invalid too.
  EXPECT_FALSE(SampleClock::unusable().toHost(ms(7)).numeric());
  EXPECT_FALSE(SampleClock::host().toHost(MediaTime::invalid()).numeric());
}

TEST(Sample, SilenceInTheGivenFormat) {
  struct Row {
    const char* format;
    int rate, channels;
    std::uint8_t silentByte;
  };
  // Unsigned 8-bit audio is silent at mid-scale (0x80); the signed and float formats are silent at
  // zero.
  for (const Row& r : {Row{"F32LE", 48000, 1, 0}, Row{"S16LE", 44100, 2, 0}, Row{"U8", 16000, 1, 0x80}}) {
    SCOPED_TRACE(r.format);
    GstCaps* caps = newAudioCaps(r.format, r.rate, r.channels);
    Sample silence = silentAudio(caps, ms(250), 20 * kNanosPerMilli);
    gst_caps_unref(caps);
    ASSERT_FALSE(silence.empty());
    EXPECT_EQ(silence.kind(), SampleKind::audio);
    EXPECT_EQ(silence.pts(), ms(250));
    EXPECT_EQ(silence.duration(), ms(20));
    EXPECT_EQ(silence.audioLength(), ms(20));
    auto format = silence.audioFormat();
    ASSERT_TRUE(format);
    // 20 ms is rate/50 frames: at 48000 Hz that is 960 frames, and 960 × 4 bytes of mono F32LE is
    // 3840 bytes.
    EXPECT_EQ(gst_buffer_get_size(silence.buffer()), gsize(r.rate / 50 * format->bytesPerFrame));
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(silence.buffer(), &map, GST_MAP_READ));
    bool allSilent = true;
    for (gsize i = 0; i < map.size; ++i) allSilent = allSilent && map.data[i] == r.silentByte;
    gst_buffer_unmap(silence.buffer(), &map);
    EXPECT_TRUE(allSilent);
  }
  // Without caps there is no format, so the result is empty.
  EXPECT_TRUE(silentAudio(nullptr, ms(0), kNanosPerSecond).empty());
}

TEST(Sample, DroppingLeadingAudioMovesItsStart) {
  Sample tone = testing::toneBuffer(ms(100), 20 * kNanosPerMilli, 48000, 2);
  Sample rest = withoutLeadingAudio(tone, 5 * kNanosPerMilli);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.pts(), ms(105));
  EXPECT_EQ(rest.duration(), ms(15));
  // 15 ms at 48000 Hz is 720 frames of two float channels, 5760 bytes.
  EXPECT_EQ(gst_buffer_get_size(rest.buffer()), gsize(720 * 2 * sizeof(float)));
  // The remaining frames are the original's, not a new picture of them.
  GstMapInfo a, b;
  gst_buffer_map(tone.buffer(), &a, GST_MAP_READ);
  gst_buffer_map(rest.buffer(), &b, GST_MAP_READ);
  // The 5 ms dropped are 240 frames, so the rest must match the original from byte 240 × 2 × 4.
  EXPECT_EQ(0, std::memcmp(a.data + 240 * 2 * sizeof(float), b.data, b.size));
  gst_buffer_unmap(rest.buffer(), &b);
  gst_buffer_unmap(tone.buffer(), &a);

  // Dropping the whole 20 ms leaves an empty sample, and dropping nothing keeps the same buffer.
  EXPECT_TRUE(withoutLeadingAudio(tone, 20 * kNanosPerMilli).empty());
  EXPECT_EQ(withoutLeadingAudio(tone, 0).buffer(), tone.buffer());
}

}  // namespace
}  // namespace fv
