// Table files for the handler tests, written byte by byte so that the tests
// do not depend on the code under test to make their input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "tests/support/testing.h"

namespace cvtabletest {

struct FieldSpec {
  std::string Name;
  char Type;
  int Length;
  int Decimals = 0;
};

// One record: the deletion flag, then each value padded to its field's length
// (left-aligned for C, D, L and M, right-aligned otherwise).
inline std::string Record(const std::vector<FieldSpec>& fields, const std::vector<std::string>& values,
                          bool deleted = false) {
  std::string r(1, deleted ? '*' : ' ');
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string v = i < values.size() ? values[i] : std::string();
    const size_t len = size_t(fields[i].Length);
    if (v.size() > len) v.resize(len);
    const bool left = fields[i].Type == 'C' || fields[i].Type == 'D' || fields[i].Type == 'L' ||
                      fields[i].Type == 'M';
    const std::string pad(len - v.size(), ' ');
    r += left ? v + pad : pad + v;
  }
  return r;
}

inline uint32_t RecordLength(const std::vector<FieldSpec>& fields) {
  uint32_t r = 1;
  for (const auto& f : fields) r += uint32_t(f.Length);
  return r;
}

inline uint32_t HeaderLength(const std::vector<FieldSpec>& fields) {
  return 32 + 32 * uint32_t(fields.size()) + 1;
}

// The bytes of a table: header (count as given), descriptors, terminator,
// records and the end-of-file mark.
inline std::vector<uint8_t> TableBytes(const std::vector<FieldSpec>& fields, const std::vector<std::string>& records,
                                       uint8_t version = 0x03) {
  std::vector<uint8_t> b(HeaderLength(fields), 0);
  b[0] = version;
  b[1] = 124;
  b[2] = 1;
  b[3] = 1;
  cvbytes::PutU32LE(&b[4], uint32_t(records.size()));
  cvbytes::PutU16LE(&b[8], uint16_t(HeaderLength(fields)));
  cvbytes::PutU16LE(&b[10], uint16_t(RecordLength(fields)));
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = &b[32 + 32 * i];
    for (size_t c = 0; c < fields[i].Name.size() && c < 10; ++c) d[c] = uint8_t(fields[i].Name[c]);
    d[11] = uint8_t(fields[i].Type);
    d[16] = uint8_t(fields[i].Length & 0xFF);
    d[17] = uint8_t(fields[i].Type == 'C' ? fields[i].Length >> 8 : fields[i].Decimals);
  }
  b.back() = 0x0D;
  for (const auto& r : records) b.insert(b.end(), r.begin(), r.end());
  b.push_back(0x1A);
  return b;
}

inline void WriteTable(const std::string& path, const std::vector<FieldSpec>& fields,
                       const std::vector<std::string>& records, uint8_t version = 0x03) {
  cvtest::WriteFileBytes(path, TableBytes(fields, records, version));
}

}  // namespace cvtabletest
