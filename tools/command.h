// The commands of cvdbf. Each command lives in its own cmd_*.cpp and registers
// itself with a static CvdbfRegistration, so a new command is a new file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Exit statuses of the tool.
enum : int {
  kExitOk = 0,
  kExitFault = 1,  // a check or search found nothing or a fault; a bad input value
  kExitUsage = 2,
  kExitEngine = 3,  // the engine reported an error
};

struct CvdbfCommand {
  std::string_view Name;
  std::string_view Summary;                          // one line for `cvdbf --help`
  std::string_view Usage;                            // the full text for `cvdbf help NAME`
  int (*Run)(const std::vector<std::string>& args);  // args after the command name
};

const std::vector<CvdbfCommand>& CvdbfCommands();  // sorted by name
const CvdbfCommand* FindCvdbfCommand(std::string_view name);

struct CvdbfRegistration {
  explicit CvdbfRegistration(const CvdbfCommand& command);
};

// Options of one command: `--name value`, `--name=value` and flags; anything
// else is a positional argument. Unknown options are usage errors.
class CvdbfOptions {
 public:
  // valued: options that take a value; flags: options that take none.
  CvdbfOptions(const std::vector<std::string>& args, std::vector<std::string_view> valued,
               std::vector<std::string_view> flags);

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  bool Has(std::string_view name) const;
  std::string Value(std::string_view name, std::string_view fallback = {}) const;  // the last one
  std::vector<std::string> Values(std::string_view name) const;                    // every one
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  std::vector<std::pair<std::string, std::string>> options_;
  std::vector<std::string> positional_;
  std::string error_;
};

// Writes "cvdbf: <text>" to standard error and answers status.
int CvdbfFail(int status, std::string_view text);
// A usage error of a command: the message and a pointer to `cvdbf help NAME`.
int CvdbfUsage(std::string_view command, std::string_view text);
