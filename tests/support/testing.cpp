#include "tests/support/testing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace cvtest {
namespace {
std::vector<Report>& Recorded() {
  static std::vector<Report> reports;
  return reports;
}
void Record(int32_t code, int32_t subCode, const char* info) {
  Recorded().push_back({code, subCode, info ? info : "", info != nullptr});
}
}  // namespace

ErrorRecorder::ErrorRecorder() : previous_(cvErrorProc) {
  Recorded().clear();
  cvErrorProc = Record;
}
ErrorRecorder::~ErrorRecorder() { cvErrorProc = previous_; }
const std::vector<Report>& ErrorRecorder::Reports() const { return Recorded(); }
void ErrorRecorder::Clear() { Recorded().clear(); }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cardeck-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string FixturesDir() {
  const char* env = std::getenv("CARDECK_FIXTURES");
  std::string dir = env && *env ? env : CARDECK_FIXTURES;
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : std::string();
}

std::vector<std::filesystem::path> FixtureFiles(std::initializer_list<std::string_view> extensions) {
  std::vector<std::filesystem::path> found;
  const std::string dir = FixturesDir();
  if (dir.empty()) return found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) found.push_back(e.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

void FlipRandomBits(std::vector<uint8_t>& bytes, std::mt19937& rng, int maxFlips) {
  if (bytes.empty()) return;
  const int flips = 1 + int(rng() % unsigned(maxFlips));
  for (int i = 0; i < flips; ++i) {
    const size_t at = rng() % bytes.size();
    bytes[at] = uint8_t(bytes[at] ^ (1u << (rng() % 8)));
  }
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string CommandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) out.append(chunk, n);
  return out;
}

}  // namespace cvtest
