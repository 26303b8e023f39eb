// Shared pieces of the fuzz harnesses: a private directory for the files a
// run makes, an error procedure that keeps reports instead of ending the
// process, and writing bytes to a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/diskfile.h"

namespace cvfuzz {

// Reports of the current input; the harnesses only count them.
inline int32_t& LastCode() {
  static int32_t code = 0;
  return code;
}

inline void KeepReport(int32_t code, int32_t, const char*) { LastCode() = code; }

// The process's private directory, made on first use and removed at exit.
struct PrivateDir {
  PrivateDir() {
    Path = (std::filesystem::temp_directory_path() / "cardeck-fuzz-XXXXXX").string();
    if (mkdtemp(Path.data()) == nullptr) std::abort();
  }
  ~PrivateDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string Path;
};

inline const std::string& Dir() {
  static const PrivateDir dir;
  return dir.Path;
}

inline std::string File(const std::string& name) { return Dir() + "/" + name; }

inline void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteBytes(path, bytes.data(), bytes.size());
}

// Removes every file of the directory, so that one input leaves nothing for the next.
inline void ClearDir() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Dir(), ec)) std::filesystem::remove(entry.path(), ec);
}

// Once per process: reports are kept, no retry windows slow a run down.
inline void Setup() {
  cvErrorProc = KeepReport;
  cvLockRetrySeconds = 0;
}

struct FieldSpec {
  const char* Name;
  char Type;
  int Length;
  int Decimals = 0;
};

// A table image: header, descriptors, terminator, records, end-of-file mark.
// Records are given whole (deletion flag included), cut or padded to length.
inline std::vector<uint8_t> TableImage(uint8_t version, const std::vector<FieldSpec>& fields,
                                       const std::vector<std::string>& records, uint8_t flags = 0) {
  uint32_t recordLength = 1;
  for (const auto& f : fields) recordLength += uint32_t(f.Length);
  const uint32_t headerLength = 32 + 32 * uint32_t(fields.size()) + 1 + (version == 0x30 ? cvdbf::kVfpReservedSize : 0);
  std::vector<uint8_t> b(headerLength, 0);
  b[0] = version;
  b[1] = 124;
  b[2] = 1;
  b[3] = 1;
  const uint32_t n = uint32_t(records.size());
  b[4] = uint8_t(n);
  b[5] = uint8_t(n >> 8);
  b[6] = uint8_t(n >> 16);
  b[7] = uint8_t(n >> 24);
  b[8] = uint8_t(headerLength);
  b[9] = uint8_t(headerLength >> 8);
  b[10] = uint8_t(recordLength);
  b[11] = uint8_t(recordLength >> 8);
  b[28] = flags;
  uint32_t offset = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = &b[32 + 32 * i];
    for (size_t c = 0; fields[i].Name[c] != 0 && c < 10; ++c) d[c] = uint8_t(fields[i].Name[c]);
    d[11] = uint8_t(fields[i].Type);
    if (version == 0x30) {
      d[12] = uint8_t(offset);
      d[13] = uint8_t(offset >> 8);
    }
    d[16] = uint8_t(fields[i].Length & 0xFF);
    d[17] = uint8_t(fields[i].Type == 'C' ? fields[i].Length >> 8 : fields[i].Decimals);
    offset += uint32_t(fields[i].Length);
  }
  b[32 + 32 * fields.size()] = 0x0D;
  for (std::string r : records) {
    r.resize(recordLength, ' ');
    b.insert(b.end(), r.begin(), r.end());
  }
  b.push_back(0x1A);
  return b;
}

}  // namespace cvfuzz
