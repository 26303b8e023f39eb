/*
 * Gives tests their surroundings: captured engine errors, throwaway folders, fixture lookup, and
 * file, text and command helpers. An ErrorRecorder swaps the global error procedure for one that
 * appends to a single list, which all recorders share. File searches compare names through
 * AsciiLower, so case does not matter, and those returning several paths sort them, because
 * directory iteration has no fixed order.
 */
#include "tests/support/testing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace cvtest {
namespace {
// The error procedure is a plain function with no object to write to, so the list has to be
// reachable without a recorder.
std::vector<Report>& Recorded() {
  static std::vector<Report> reports;
  return reports;
}
void Record(int32_t code, int32_t subCode, const char* info) {
  // A null info is stored as an empty string, with HasInfo telling it from a text that really was
  // empty.
  Recorded().push_back({code, subCode, info ? info : "", info != nullptr});
}
}  // namespace

// The old procedure is saved before it is replaced. A nested recorder also empties the list its
// outer one reads, and recorders must end in reverse order for the right procedure to come back.
ErrorRecorder::ErrorRecorder() : previous_(cvErrorProc) {
  Recorded().clear();
  cvErrorProc = Record;
}
ErrorRecorder::~ErrorRecorder() { cvErrorProc = previous_; }
// This is the live list, not a snapshot: later errors and Clear change what the caller's reference
// shows.
const std::vector<Report>& ErrorRecorder::Reports() const { return Recorded(); }
void ErrorRecorder::Clear() { Recorded().clear(); }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cardeck-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so pattern holds the real name only after
  // this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}
TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Copy(const std::filesystem::path& file) const {
  const std::string copy = File(file.filename().string());
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

std::string FixturesDir() {
  const char* env = std::getenv("CARDECK_FIXTURES");
  // A non-empty environment variable wins over the built-in path, even if it names no folder; the
  // result is then empty, with no second try.
  std::string dir = env && *env ? env : CARDECK_FIXTURES;
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : std::string();
}

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
std::string LowerExtension(const std::filesystem::path& p) { return AsciiLower(p.extension().string()); }
bool SameStem(const std::filesystem::path& a, const std::filesystem::path& b) {
  return AsciiLower(a.stem().string()) == AsciiLower(b.stem().string());
}
// The path needs a folder part, since iterating over an empty path throws. If several names differ
// only in case, whichever the iteration meets first is returned.
std::filesystem::path FileBeside(const std::filesystem::path& file, std::string_view ext) {
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
    if (SameStem(e.path(), file) && LowerExtension(e.path()) == ext) return e.path();
  return {};
}

std::vector<std::filesystem::path> TablesFor(const std::filesystem::path& index, bool& sameName) {
  std::vector<std::filesystem::path> same, others;
  for (const auto& e : std::filesystem::directory_iterator(index.parent_path()))
    if (e.is_regular_file() && LowerExtension(e.path()) == ".dbf")
      (SameStem(e.path(), index) ? same : others).push_back(e.path());
  // Also false when the folder holds no table at all, in which case the result is empty.
  sameName = !same.empty();
  std::vector<std::filesystem::path>& tables = sameName ? same : others;
  std::sort(tables.begin(), tables.end());
  return tables;
}

// Text after the last newline is dropped: "a\n\nb" gives "a" and "", where NonEmptyLines gives "a"
// and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

std::vector<std::string> NonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::filesystem::path> FixtureFiles(std::initializer_list<std::string_view> extensions) {
  std::vector<std::filesystem::path> found;
  const std::string dir = FixturesDir();
  // The recursive iterator would throw on an empty path, so absent fixtures end here.
  if (dir.empty()) return found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() &&
        std::find(extensions.begin(), extensions.end(), LowerExtension(e.path())) != extensions.end())
      found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

// maxFlips must be at least 1, as it is the divisor below. The same generator state repeats the
// same damage.
void FlipRandomBits(std::vector<uint8_t>& bytes, std::mt19937& rng, int maxFlips) {
  if (bytes.empty()) return;
  const int flips = 1 + int(rng() % unsigned(maxFlips));
  for (int i = 0; i < flips; ++i) {
    const size_t at = rng() % bytes.size();
    bytes[at] = uint8_t(bytes[at] ^ (1u << (rng() % 8)));
  }
}

// A file that cannot be opened reads as empty, just like one of no bytes.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, std::string_view text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string CommandOutput(const std::string& command) {
  // Leaving the scope runs pclose, which waits for the command and drops its exit status; standard
  // error is not captured.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) out.append(chunk, n);
  return out;
}

}  // namespace cvtest
