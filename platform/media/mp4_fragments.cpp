/*
 * Walks the box structure of an MP4 through a file descriptor with pread, so no shared file offset
 * moves. BoxReader lists one level of boxes between two offsets and stops at the first box whose
 * header or stated size does not fit; child picks a box by type. cutToCompleteFragments scans the
 * top level, moves the keep point past header boxes and past each mdat that closes a moof, then
 * truncates and syncs. fragmentedVideoEnd takes the video track's id and time scale from moov,
 * then adds up that track's sample durations across the fragments.
 */
#include "mp4_fragments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace fv {

namespace {

std::uint64_t bigEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// Boxes read from a file, one level at a time; only the headers and the few
// fields below are read, never the media data.
class BoxReader {
 public:
  explicit BoxReader(int fd) : fd_(fd) {}

  struct Box {
    std::string type;
    std::uint64_t payload = 0;  // offset of the payload
    std::uint64_t end = 0;
  };

  // The boxes between begin and end, in order; stops at a torn one.
  std::vector<Box> children(std::uint64_t begin, std::uint64_t end) const {
    std::vector<Box> boxes;
    // A box needs at least an 8-byte header inside the range to be read.
    for (std::uint64_t at = begin; at + 8 <= end;) {
      unsigned char header[16];
      if (::pread(fd_, header, 8, off_t(at)) != 8) break;
      std::uint64_t length = bigEndian(header, 4);
      std::uint64_t headerLength = 8;
      // A size of 1 means a 64-bit size follows the type. A size of 0 ("to the end") fails the
      // check below, so the scan stops there.
      if (length == 1) {
        if (at + 16 > end || ::pread(fd_, header + 8, 8, off_t(at + 8)) != 8) break;
        length = bigEndian(header + 8, 8);
        headerLength = 16;
      }
      // Comparing against `end - at` rather than `at + length` keeps a huge stated size from
      // overflowing.
      if (length < headerLength || length > end - at) break;
      boxes.push_back({std::string(reinterpret_cast<const char*>(header + 4), 4), at + headerLength, at + length});
      at += length;
    }
    return boxes;
  }

  // A big-endian number of `bytes` bytes at `at`; 0 when it cannot be read.
  std::uint64_t number(std::uint64_t at, int bytes) const {
    unsigned char data[8] = {};
    // A short read also gives 0, which callers cannot tell apart from a stored zero.
    if (bytes > 8 || ::pread(fd_, data, std::size_t(bytes), off_t(at)) != bytes) return 0;
    return bigEndian(data, bytes);
  }

 private:
  int fd_;
};

// Only the first box of that type counts.
const BoxReader::Box* child(const std::vector<BoxReader::Box>& boxes, const char* type) {
  for (const auto& box : boxes)
    if (box.type == type) return &box;
  return nullptr;
}

}  // namespace

std::optional<std::uintmax_t> cutToCompleteFragments(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return std::nullopt;
  }
  const std::uint64_t size = std::uint64_t(st.st_size);
  std::uint64_t keep = 0;
  bool inFragment = false;  // a moof waits for its mdat
  // A box "to the end of the file" (size 0) is never written whole while
  // recording; nor is one that runs past the end: the reader stops there.
  for (const auto& box : BoxReader(fd).children(0, size)) {
    // A moof with no mdat after it leaves inFragment set, so nothing after it moves `keep`.
    if (box.type == "moof") {
      inFragment = true;
    } else if (box.type == "mdat" && inFragment) {
      inFragment = false;
      keep = box.end;
    } else if (!inFragment) {
      keep = box.end;
    }
  }
  int error = 0;
  // The file is truncated only when it is longer than what is kept, but it is synced either way.
  // errno is restored after close so the caller sees the failing call's error.
  if (keep < size && ::ftruncate(fd, off_t(keep)) != 0) error = errno;
  if (!error && ::fsync(fd) != 0) error = errno;
  ::close(fd);
  if (error) {
    errno = error;
    return std::nullopt;
  }
  return keep;
}

std::optional<double> fragmentedVideoEnd(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const BoxReader read(fd);
  const auto top = read.children(0, std::uint64_t(st.st_size));
  // The video track: its id and time scale, and the sample duration that
  // fragments may leave out.
  std::uint64_t track = 0, scale = 0, trexDuration = 0;
  if (const auto* moov = child(top, "moov")) {
    const auto boxes = read.children(moov->payload, moov->end);
    for (const auto& trak : boxes) {
      if (trak.type != "trak") continue;
      const auto inner = read.children(trak.payload, trak.end);
      const auto* tkhd = child(inner, "tkhd");
      const auto* mdia = child(inner, "mdia");
      if (!tkhd || !mdia) continue;
      const auto media = read.children(mdia->payload, mdia->end);
      const auto* mdhd = child(media, "mdhd");
      const auto* hdlr = child(media, "hdlr");
      // In hdlr, the handler type sits after 4 bytes of version/flags and 4 pre-defined bytes.
      if (!mdhd || !hdlr || read.number(hdlr->payload + 8, 4) != 0x76696465 /* vide */) continue;
      // Version 1 of tkhd and mdhd widens the two time fields to 64 bits, moving the track id and
      // time scale from offset 12 to 20. With no video trak, `track` and `scale` stay 0 and the
      // result is nullopt.
      const bool tkhdLong = read.number(tkhd->payload, 1) == 1;
      const bool mdhdLong = read.number(mdhd->payload, 1) == 1;
      track = read.number(tkhd->payload + (tkhdLong ? 20 : 12), 4);
      scale = read.number(mdhd->payload + (mdhdLong ? 20 : 12), 4);
      break;
    }
    // In trex, the track id is at 4 and the default sample duration at 12. A later trex for the
    // same track overrides an earlier one.
    if (const auto* mvex = child(boxes, "mvex"))
      for (const auto& trex : read.children(mvex->payload, mvex->end))
        if (trex.type == "trex" && read.number(trex.payload + 4, 4) == track)
          trexDuration = read.number(trex.payload + 12, 4);
  }
  std::optional<std::uint64_t> end;
  std::uint64_t running = 0;  // decode time when fragments carry none
  for (const auto& moof : top) {
    if (moof.type != "moof" || !scale) continue;
    for (const auto& traf : read.children(moof.payload, moof.end)) {
      if (traf.type != "traf") continue;
      const auto boxes = read.children(traf.payload, traf.end);
      const auto* tfhd = child(boxes, "tfhd");
      if (!tfhd || read.number(tfhd->payload + 4, 4) != track) continue;
      // Optional tfhd fields come in order after the track id: a base data offset of 8 bytes
      // (0x01), then a description index of 4 bytes (0x02), then the default duration (0x08).
      const std::uint64_t tfhdFlags = read.number(tfhd->payload + 1, 3);
      std::uint64_t at = tfhd->payload + 8;
      if (tfhdFlags & 0x01) at += 8;
      if (tfhdFlags & 0x02) at += 4;
      const std::uint64_t defaultDuration = tfhdFlags & 0x08 ? read.number(at, 4) : trexDuration;
      std::uint64_t time = running;
      // A tfdt of version 1 holds a 64-bit decode time.
      if (const auto* tfdt = child(boxes, "tfdt"))
        time = read.number(tfdt->payload + 4, read.number(tfdt->payload, 1) == 1 ? 8 : 4);
      for (const auto& trun : boxes) {
        if (trun.type != "trun") continue;
        const std::uint64_t flags = read.number(trun.payload + 1, 3);
        const std::uint64_t count = read.number(trun.payload + 4, 4);
        // A trun's sample rows start after any data offset (0x01) and first-sample flags (0x04).
        // Each of 0x100 through 0x800 adds a 4-byte field, and the duration comes first. For flags
        // 0x301, rows start at payload + 12 and are 8 bytes each.
        std::uint64_t sample = trun.payload + 8 + (flags & 0x01 ? 4 : 0) + (flags & 0x04 ? 4 : 0);
        const int fields = ((flags & 0x100) != 0) + ((flags & 0x200) != 0) + ((flags & 0x400) != 0) + ((flags & 0x800) != 0);
        // The loop stops at a row that would run past the trun's end, so a short trun counts only
        // its whole rows.
        for (std::uint64_t i = 0; i < count && sample + std::uint64_t(fields) * 4 <= trun.end; ++i) {
          time += flags & 0x100 ? read.number(sample, 4) : defaultDuration;
          sample += std::uint64_t(fields) * 4;
        }
      }
      // A later fragment without a tfdt carries on from here. `end` holds the last traf of the
      // track that was read.
      running = time;
      end = time;
    }
  }
  ::close(fd);
  if (!end || !scale) return std::nullopt;
  // In time-scale units: an end of 90000 at a scale of 30000 is 3.0 seconds.
  return double(*end) / double(scale);
}

}  // namespace fv
