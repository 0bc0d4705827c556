#pragma once
// Reading and cutting a fragmented MP4 as the writer leaves it while it
// records: a header, then moof + mdat pairs. Only box headers and a few
// fields are read, never the media data.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace fv {

// Cuts a fragmented movie that ends in a torn fragment (or any torn box)
// back to the end of its last complete one: the header boxes and every moof
// whose mdat is whole stay. The file's new size, or nullopt when it cannot
// be read or cut (errno tells why).
std::optional<std::uintmax_t> cutToCompleteFragments(const std::filesystem::path& file);

// The end of the video track of a fragmented movie, in seconds from the
// track's start: how much of it plays. nullopt when the file cannot be read
// or holds no video fragment.
std::optional<double> fragmentedVideoEnd(const std::filesystem::path& file);

}  // namespace fv
