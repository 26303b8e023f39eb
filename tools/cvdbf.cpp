// cvdbf: the engine's command-line face for dBase files.
//
//   cvdbf COMMAND [OPTIONS] FILE
//
// Results go to standard output, problems to standard error as one line
// "cvdbf: ..." with the engine's own report text. Exit status: 0 success, 1 a
// check or search found nothing or a fault, 2 a usage error, 3 the engine
// reported an error. Engine reports are collected, never shown in a box, so
// the tool never stops half-way.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/codepage.h"
#include "engine/storage/dates.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/reports.h"

namespace {

void PrintSummary() {
  std::printf(
      "cvdbf %s: reads and writes dBase table files (dBase III, dBase IV, FoxPro).\n\n"
      "usage: cvdbf COMMAND [OPTIONS] FILE\n"
      "       cvdbf help COMMAND\n"
      "       cvdbf --help | --version\n\n"
      "commands:\n",
      CARDECK_VERSION);
  for (const auto& c : CvdbfCommands())
    std::printf("  %-8.*s %.*s\n", int(c.Name.size()), c.Name.data(), int(c.Summary.size()), c.Summary.data());
  std::printf(
      "\nevery command takes --codepage N: the table's text is in code page N\n"
      "whatever its language mark or a .cpg file beside it says.\n"
      "\nexit status: 0 success, 1 nothing found or a fault found, 2 usage error,\n"
      "3 the engine reported an error.\n");
}

int Help(const std::vector<std::string>& args) {
  if (args.empty()) {
    PrintSummary();
    return kExitOk;
  }
  const CvdbfCommand* c = FindCvdbfCommand(args[0]);
  if (c == nullptr) return CvdbfFail(kExitUsage, "no command '" + args[0] + "' (see 'cvdbf --help')");
  std::printf("%.*s", int(c->Usage.size()), c->Usage.data());
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  InstallReportCollector();
  InitDateFormatFromLocale();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintSummary();
    return kExitUsage;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "--help" || command == "-h") {
    PrintSummary();
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("cvdbf %s\n", CARDECK_VERSION);
    return kExitOk;
  }
  if (command == "help") return Help(args);
  const CvdbfCommand* c = FindCvdbfCommand(command);
  if (c == nullptr) return CvdbfFail(kExitUsage, "no command '" + command + "' (see 'cvdbf --help')");
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::printf("%.*s", int(c->Usage.size()), c->Usage.data());
      return kExitOk;
    }
  }
  // --codepage is every command's: it is taken out before the command's own options.
  for (size_t i = 0; i < args.size();) {
    std::string value;
    size_t taken = 0;
    if (args[i] == "--codepage" && i + 1 < args.size())
      value = args[i + 1], taken = 2;
    else if (args[i].rfind("--codepage=", 0) == 0)
      value = args[i].substr(11), taken = 1;
    else if (args[i] == "--codepage")
      return CvdbfUsage(command, "--codepage takes a code page number");
    if (taken == 0) {
      ++i;
      continue;
    }
    const uint16_t page = CodePageOfCpgText(value);
    if (page == 0) return CvdbfUsage(command, "--codepage " + value + ": no such code page");
    SetCodePageOverride(page);
    args.erase(args.begin() + long(i), args.begin() + long(i + taken));
  }
  const int status = c->Run(args);
  FlushEngineNotices();
  return status;
}
