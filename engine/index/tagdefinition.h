// What the header of a single-tag file (NDX, NTX) says about its tag, apart
// from what every update changes (root, counters, page counts). A tag keeps
// the definition it last read or wrote; when the header says another one, a
// program rebuilt the file under another key meanwhile and the tag's key
// expression, key length and page sizes are stale.
#pragma once

#include <cstdint>
#include <string>

struct TcvTagDefinition {
  std::string KeyExpr;
  std::string ForExpr;
  int32_t KeyLength = 0;
  int32_t EntrySize = 0;
  int32_t MaxKeys = 0;
  int32_t Decimals = 0;
  // Format bits that change how keys are stored: a signature, a number flag.
  int32_t Form = 0;
  bool Unique = false;

  bool operator==(const TcvTagDefinition&) const = default;
};
