// Table files for the handler tests, written byte by byte so that the tests
// do not depend on the code under test to make their input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/bytes.h"  // users write record bytes with it
#include "engine/storage/dbflayout.h"
#include "tests/support/dbf_image.h"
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
    const bool left = fields[i].Type == 'C' || fields[i].Type == 'D' || fields[i].Type == 'L' || fields[i].Type == 'M';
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
  cvtest::DbfImageSpec spec;
  spec.Fields.resize(fields.size());
  return cvtest::NaturalHeaderLength(spec);
}

// The bytes of a table: header (count as given), descriptors, terminator,
// records and the end-of-file mark. Names are cut to ten characters; a C
// field keeps the high byte of its length in the decimals byte.
inline std::vector<uint8_t> TableBytes(const std::vector<FieldSpec>& fields, const std::vector<std::string>& records,
                                       uint8_t version = dbflayout::kVersionDBase3) {
  cvtest::DbfImageSpec spec;
  spec.Version = version;
  for (const FieldSpec& f : fields) {
    if (f.Type == 'C')
      spec.Fields.push_back({f.Name.substr(0, 10), f.Type, uint16_t(f.Length)});
    else
      spec.Fields.push_back({f.Name.substr(0, 10), f.Type, uint8_t(f.Length), uint8_t(f.Decimals)});
  }
  spec.RecordLength = RecordLength(fields);
  spec.Records = records;
  return cvtest::DbfImage(spec);
}

inline void WriteTable(const std::string& path, const std::vector<FieldSpec>& fields,
                       const std::vector<std::string>& records, uint8_t version = dbflayout::kVersionDBase3) {
  cvtest::WriteFileBytes(path, TableBytes(fields, records, version));
}

// A table of one character field K of keyLength whose records hold K0001,
// K0002 and so on up to count: keys in record order.
inline void WriteNumberedKeys(const std::string& path, int keyLength, int count) {
  const std::vector<FieldSpec> fields = {{"K", 'C', keyLength}};
  std::vector<std::string> records;
  for (int i = 1; i <= count; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%04d", i);
    records.push_back(Record(fields, {key}));
  }
  WriteTable(path, fields, records);
}

}  // namespace cvtabletest
