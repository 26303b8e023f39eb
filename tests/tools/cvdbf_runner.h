// Runs the cvdbf program for the tool tests and captures what it prints.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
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

}  // namespace cvtest
