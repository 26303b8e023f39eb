// Runs the cvdbf program for the tool tests and captures what it prints.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/testing.h"

extern char** environ;

namespace cvtest {

struct ToolResult {
  int Status = -1;  // the exit status; -1 when the program did not exit normally
  std::string Out;
  std::string Err;
};

// Runs cvdbf with args; stdinPath, when given, is its standard input.
inline ToolResult RunCvdbf(const std::vector<std::string>& args, const std::string& stdinPath = "") {
  TempDir capture;
  const std::string out = capture.File("out"), err = capture.File("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{CARDECK_CVDBF};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ToolResult result;
  pid_t pid = 0;
  if (posix_spawn(&pid, CARDECK_CVDBF, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  const auto o = ReadFileBytes(out), e = ReadFileBytes(err);
  result.Out.assign(o.begin(), o.end());
  result.Err.assign(e.begin(), e.end());
  return result;
}

// cvdbf check finds the table and the index sound.
inline void ExpectSound(const std::string& table, const std::string& index) {
  const ToolResult check = RunCvdbf({"check", table, "--index", index});
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
}

// The lock a dBase program holds on an index while it writes it: a write
// lock on the byte at 0xEFFFFFFE, as another process would take it (cvdbf
// runs in a process of its own). Held until Release or the end of the scope.
class HeldIndexLock {
 public:
  explicit HeldIndexLock(const std::string& index) : fd_(open(index.c_str(), O_RDWR)) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(0xEFFFFFFEu);
    fl.l_len = 1;
    held_ = fd_ >= 0 && fcntl(fd_, F_SETLK, &fl) == 0;
  }
  ~HeldIndexLock() { Release(); }
  HeldIndexLock(const HeldIndexLock&) = delete;
  HeldIndexLock& operator=(const HeldIndexLock&) = delete;
  bool Held() const { return held_; }
  // Closing the descriptor drops the lock.
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_;
  bool held_ = false;
};

// cvdbf create of the table: flavour "" takes the tool's default; fields as
// create takes them ("NAME;C;12").
inline ToolResult CreateTable(const std::string& table, const std::string& flavour,
                              const std::vector<std::string>& fields) {
  std::vector<std::string> args = {"create", table};
  if (!flavour.empty()) args.insert(args.end(), {"--flavour", flavour});
  for (const std::string& f : fields) args.insert(args.end(), {"--field", f});
  return RunCvdbf(args);
}

// Writes csv (a header line, then a line a record) to in.csv beside the table
// and runs cvdbf append on it with the further arguments.
inline ToolResult AppendCsv(const std::string& table, std::string_view csv, const std::vector<std::string>& more = {}) {
  const std::string in = (std::filesystem::path(table).parent_path() / "in.csv").string();
  WriteText(in, csv);
  std::vector<std::string> args = {"append", table, "--csv", in};
  args.insert(args.end(), more.begin(), more.end());
  return RunCvdbf(args);
}

// The table of the index tool tests: NAME C 12, AMOUNT N 8.2 and BORN D, with
// Smith, adams and Baker and then the further rows; true when cvdbf made it.
inline bool CreatePeople(const std::string& table, const std::string& flavour, std::string_view moreRows = "") {
  if (CreateTable(table, flavour, {"NAME;C;12", "AMOUNT;N;8;2", "BORN;D"}).Status != 0) return false;
  std::string csv = "NAME,AMOUNT,BORN\nSmith,12.5,2000-01-01\nadams,-3,\nBaker,0,1999-12-31\n";
  csv += moreRows;
  return AppendCsv(table, csv).Status == 0;
}

}  // namespace cvtest
