// Helpers the benchmarks share: an error procedure that says what went wrong
// without stopping the run, and the pseudo-random names of their tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace cvbench {

inline void PrintErrors(int32_t code, int32_t subCode, const char* info) {
  std::fprintf(stderr, "engine error %d, subcode %d, %s\n", code, subCode, info ? info : "");
}

// Record i's name: a 12-letter word, the same in every run.
inline std::string NameOf(int32_t i) {
  uint64_t x = uint64_t(i) * 0x9E3779B97F4A7C15ull + 12345;
  std::string name;
  for (int k = 0; k < 12; ++k) {
    name += char('A' + (x % 26));
    x = x / 26 + uint64_t(i) * 7919;
  }
  return name;
}

}  // namespace cvbench
