#pragma once
// Shared by the fuzz targets: splitting one input into several texts and
// failing loudly when an invariant breaks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::fuzz {

// The input cut at every 0x00 byte into at most `count` texts (missing ones
// empty), so one input drives several arguments.
inline std::vector<std::string> split_input(const std::uint8_t* data, std::size_t size, std::size_t count) {
  std::vector<std::string> parts(count);
  std::size_t part = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && part + 1 < count) {
      ++part;
    } else {
      parts[part] += static_cast<char>(data[i]);
    }
  }
  return parts;
}

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace vtrv::fuzz
