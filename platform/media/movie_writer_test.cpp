// Cutting a fragmented movie back to its complete fragments, over files
// built box by box.
#include "movie_writer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace fv {
namespace {

namespace fs = std::filesystem;

// Fills the string from its last byte backwards, shifting `v` right by 8 each step, so the high
// bytes come first; bits above `bytes` bytes are dropped. For example, 0x0102 in 4 bytes gives 00
// 00 01 02.
std::string bigEndian(std::uint64_t v, int bytes) {
  std::string out(std::size_t(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[std::size_t(i)] = char(v & 0xFF);
  return out;
}

// A box of `payload` bytes; `declared` overrides the size it states, `large`
// writes it with a 64-bit size.
std::string box(const char* type, std::size_t payload, std::uint64_t declared = 0, bool large = false) {
  // A declared size of 0 falls back to the real size, so a box cannot be built with a stated size
  // of 0. The large form stores 1 as the 32-bit size and puts the 64-bit size after the type.
  const std::size_t header = large ? 16 : 8;
  const std::uint64_t size = declared ? declared : header + payload;
  std::string out = large ? bigEndian(1, 4) + type + bigEndian(size, 8) : bigEndian(size, 4) + type;
  return out + std::string(payload, 'x');
}

// Each case names the byte count that must survive. In "a torn mdat", the mdat claims 9000 bytes
// but only 1008 follow, so its moof never completes and the cut falls back to head + one. In "a
// size that cannot be", the stated size of 3 is below the 8-byte header.
TEST(CutToCompleteFragments, KeepsEverythingUpToTheLastWholeFragment) {
  const std::string head = box("ftyp", 24) + box("moov", 1360);
  const std::string one = box("moof", 352) + box("mdat", 7000);
  const std::string two = box("moof", 256) + box("mdat", 300000);
  const struct Case {
    const char* what;
    std::string bytes;
    std::size_t kept;
  } cases[] = {
      {"whole fragments", head + one + two, (head + one + two).size()},
      {"a torn mdat", head + one + box("moof", 256) + box("mdat", 1000, 9000), (head + one).size()},
      {"a moof without its mdat", head + one + box("moof", 256), (head + one).size()},
      {"a torn box header", head + one + std::string("\0\0\1", 3), (head + one).size()},
      {"a torn moof", head + one + box("moof", 100, 256), (head + one).size()},
      {"a whole 64-bit mdat", head + box("moof", 10) + box("mdat", 40, 0, true), (head + box("moof", 10) + box("mdat", 40, 0, true)).size()},
      {"a torn 64-bit mdat", head + one + box("moof", 10) + box("mdat", 40, 5000, true), (head + one).size()},
      {"no fragment yet", head + box("moof", 10, 90), head.size()},
      {"a torn header box", box("ftyp", 24) + box("moov", 100, 1360), box("ftyp", 24).size()},
      {"a size that cannot be", head + one + box("mdat", 10, 3), (head + one).size()},
      {"empty", "", 0},
  };
  char pattern[] = "/tmp/fv-cut-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path file = fs::path(pattern) / "screen.partial.mp4";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same path is truncated and rewritten for every case, so no bytes carry over from the
    // case before.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    auto kept = cutToCompleteFragments(file);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, c.kept);
    EXPECT_EQ(fs::file_size(file), c.kept);
  }
  fs::remove(file);
  // Once the file is gone, opening it fails and the cut reports nullopt.
  EXPECT_FALSE(cutToCompleteFragments(file));
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace fv
