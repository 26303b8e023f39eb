// Shared helpers of the unit tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/errors.h"

namespace cvtest {

struct Report {
  int32_t Code;
  int32_t SubCode;
  std::string Info;  // empty when absent
  bool HasInfo;
};

// Installs an error procedure that records reports instead of stopping the
// process; restores the previous procedure when it goes out of scope.
class ErrorRecorder {
 public:
  ErrorRecorder();
  ~ErrorRecorder();
  const std::vector<Report>& Reports() const;
  void Clear();

 private:
  TcvErrorProc previous_;
};

// An engine object (a table, a disk file) whose Error records what reaches
// it, as an owner's override does, instead of calling the error procedure.
template <class Base>
class RecordsErrors : public Base {
 public:
  using Base::Base;
  void Error(int32_t code, int32_t subCode, const char* info) override {
    reports.push_back({code, subCode, info ? info : "", info != nullptr});
  }
  std::vector<Report> reports;
};

// A fresh directory under the system's temporary folder, removed with its
// contents at the end of the scope. The process's current directory is not changed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Copies the file into the folder under its own name, over one there; the copy's path.
  std::string Copy(const std::filesystem::path& file) const;

 private:
  std::string path_;
};

// s with A-Z turned to a-z; every other byte as it is.
std::string AsciiLower(std::string s);
// The extension of p in lower case, with the dot ("" when it has none).
std::string LowerExtension(const std::filesystem::path& p);
// Whether the two files have the same base name, ignoring case.
bool SameStem(const std::filesystem::path& a, const std::filesystem::path& b);
// The file beside `file` of the same base name with extension ext (lower case,
// with the dot), both ignoring case; empty when there is none.
std::filesystem::path FileBeside(const std::filesystem::path& file, std::string_view ext);
// The tables (.dbf) an index may belong to, in path order: the ones of its
// base name, else every table of its folder (NTX and NDX files are named
// after their key). sameName tells which of the two it is.
std::vector<std::filesystem::path> TablesFor(const std::filesystem::path& index, bool& sameName);
// The lines of text that end in a newline, empty ones included.
std::vector<std::string> Lines(const std::string& text);
// The lines of text, leaving out the empty ones.
std::vector<std::string> NonEmptyLines(const std::string& text);

// The folder of real xBase files, or "" when it is absent (tests then skip).
std::string FixturesDir();
// Every file below the fixtures folder whose extension, ignoring case, is one
// of these (lower case, with the dot), in path order; none without fixtures.
std::vector<std::filesystem::path> FixtureFiles(std::initializer_list<std::string_view> extensions);

// Flips 1 to maxFlips random bits of bytes (a damaged copy for robustness tests).
void FlipRandomBits(std::vector<uint8_t>& bytes, std::mt19937& rng, int maxFlips);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
// What a shell command writes to standard output; empty when it cannot run.
std::string CommandOutput(const std::string& command);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, std::string_view text);

}  // namespace cvtest
