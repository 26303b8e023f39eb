// The layers of the source tree, checked on the sources themselves: every
// quoted include names a folder the including folder may see, Qt stays in the
// window layers, and every header guards itself with #pragma once.
//
// The tree checked is the one this test was built from; CARDECK_SOURCE_ROOT
// points it at another (a scratch copy with a wrong include shows it fail).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path SourceRoot() {
  if (const char* root = std::getenv("CARDECK_SOURCE_ROOT"); root != nullptr && *root != '\0') return root;
  return fs::path(CARDECK_SOURCE_TESTS).parent_path();
}

// The folder a file or include belongs to, as the rules below name it:
// "engine/storage", "platform/db", "dataset", ...
std::string FolderOf(const std::string& relative) {
  const size_t first = relative.find('/');
  if (first == std::string::npos) return "";
  const std::string top = relative.substr(0, first);
  if (top == "engine" || top == "platform") {
    const size_t second = relative.find('/', first + 1);
    return second == std::string::npos ? top : relative.substr(0, second);
  }
  return top;
}

// What each folder may include besides itself. The engine's floors run
// base < storage < expr < index < table; a folder not named here is not
// checked (tests, benchmarks and fuzz harnesses may reach anything).
const std::map<std::string, std::vector<std::string>>& Allowed() {
  static const std::map<std::string, std::vector<std::string>> rules = {
      {"engine/base", {}},
      {"engine/storage", {"engine/base"}},
      {"engine/expr", {"engine/base", "engine/storage"}},
      {"engine/index", {"engine/base", "engine/storage", "engine/expr"}},
      {"engine/table", {"engine/base", "engine/storage", "engine/expr", "engine/index"}},
      {"platform/db", {}},
      {"dataset", {"engine/base", "engine/storage", "engine/expr", "engine/index", "engine/table", "platform/db"}},
      // The window layer reaches the engine only for its pump and error-box hooks.
      {"platform/ui", {"engine/base", "engine/storage", "platform/db"}},
      {"tools",
       {"engine/base", "engine/storage", "engine/expr", "engine/index", "engine/table", "platform/db", "dataset"}},
      {"app",
       {"engine/base", "engine/storage", "engine/expr", "engine/index", "engine/table", "platform/db", "dataset",
        "platform/ui"}},
  };
  return rules;
}

bool MayUseQt(const std::string& folder) { return folder == "platform/ui" || folder == "app"; }

struct Finding {
  std::string File;
  int Line;
  std::string What;
};

// Every fault of one file: includes across the rules, Qt where it may not be,
// a header without #pragma once.
std::vector<Finding> Check(const fs::path& root, const fs::path& file) {
  static const std::regex quoted(R"(^\s*#\s*include\s*"([^"]+)\")");
  static const std::regex angled(R"(^\s*#\s*include\s*<(Q[A-Za-z]*)(/|>|\.h>))");
  const std::string relative = fs::relative(file, root).generic_string();
  const std::string folder = FolderOf(relative);
  std::vector<Finding> found;
  const auto rule = Allowed().find(folder);
  std::ifstream in(file);
  std::string line;
  bool pragma = false;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find("#pragma once") == 0) pragma = true;
    std::smatch m;
    if (std::regex_search(line, m, quoted) && rule != Allowed().end()) {
      const std::string target = FolderOf(m[1].str());
      if (target.empty() || target == folder) continue;
      const auto& allowed = rule->second;
      if (std::find(allowed.begin(), allowed.end(), target) == allowed.end())
        found.push_back({relative, number, folder + " includes " + m[1].str()});
    } else if (std::regex_search(line, m, angled) && rule != Allowed().end() && !MayUseQt(folder)) {
      found.push_back({relative, number, folder + " includes Qt header " + m[1].str()});
    }
  }
  if (file.extension() == ".h" && !pragma) found.push_back({relative, 1, "header without #pragma once"});
  return found;
}

TEST(Layering, EveryIncludeRunsDownwardAndEveryHeaderGuardsItself) {
  const fs::path root = SourceRoot();
  ASSERT_TRUE(fs::is_directory(root / "engine")) << root;
  size_t files = 0;
  std::vector<Finding> faults;
  for (const char* top : {"engine", "platform", "dataset", "tools", "app", "tests", "bench", "fuzz"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const fs::path& p = entry.path();
      if (!entry.is_regular_file() || (p.extension() != ".h" && p.extension() != ".cpp")) continue;
      ++files;
      for (Finding& f : Check(root, p)) faults.push_back(std::move(f));
    }
  }
  EXPECT_GT(files, 100u) << "the source tree was not found at " << root;
  for (const Finding& f : faults) ADD_FAILURE() << f.File << ":" << f.Line << ": " << f.What;
}

// The rules themselves, on the paths they speak of.
TEST(Layering, FoldersAreNamedByTheirTwoLevelsInsideEngineAndPlatform) {
  EXPECT_EQ(FolderOf("engine/storage/dbffile.cpp"), "engine/storage");
  EXPECT_EQ(FolderOf("platform/db/fields.h"), "platform/db");
  EXPECT_EQ(FolderOf("dataset/corvanedataset.h"), "dataset");
  EXPECT_EQ(FolderOf("README.md"), "");
}

}  // namespace
