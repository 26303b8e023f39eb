/*
 * Holds the table of commands, splits a command's arguments into options and positionals, and
 * prints one-line errors. Registrations fill one shared vector, and lookups hand out references
 * and pointers into it. CvdbfOptions parses everything in its constructor and stops at the first
 * error, so a command checks Ok() before it uses the values.
 */
#include "tools/command.h"

#include <algorithm>
#include <cstdio>

namespace {

// The static inside the function is built on the first call, so registrations from static objects
// in other source files work in whatever order those files are initialized.
std::vector<CvdbfCommand>& Registry() {
  static std::vector<CvdbfCommand> commands;
  return commands;
}

}  // namespace

// Insertion and sorting move elements, so a pointer from FindCvdbfCommand holds only until the
// next registration.
CvdbfRegistration::CvdbfRegistration(const CvdbfCommand& command) {
  auto& commands = Registry();
  commands.push_back(command);
  std::sort(commands.begin(), commands.end(),
            [](const CvdbfCommand& a, const CvdbfCommand& b) { return a.Name < b.Name; });
}

const std::vector<CvdbfCommand>& CvdbfCommands() { return Registry(); }

const CvdbfCommand* FindCvdbfCommand(std::string_view name) {
  for (const auto& c : Registry())
    if (c.Name == name) return &c;
  return nullptr;
}

CvdbfOptions::CvdbfOptions(const std::vector<std::string>& args, std::vector<std::string_view> valued,
                           std::vector<std::string_view> flags) {
  auto contains = [](const std::vector<std::string_view>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  bool onlyPositional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument, a lone "-" and a single-dash word such as "-x" all count as positional.
    if (onlyPositional || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyPositional = true;
      continue;
    }
    const size_t eq = a.find('=');
    // For "--table=a=b", eq is 7, the name is the 5 characters "table" and the value is "a=b".
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (contains(flags, name)) {
      if (eq != std::string::npos) {
        error_ = "option --" + name + " takes no value";
        return;
      }
      options_.emplace_back(name, "");
    } else if (contains(valued, name)) {
      if (eq != std::string::npos) {
        options_.emplace_back(name, a.substr(eq + 1));
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, even when it begins with "--".
        options_.emplace_back(name, args[++i]);
      } else {
        error_ = "option --" + name + " needs a value";
        return;
      }
    } else {
      error_ = "unknown option --" + name;
      return;
    }
  }
}

bool CvdbfOptions::Has(std::string_view name) const {
  return std::any_of(options_.begin(), options_.end(), [&](const auto& o) { return o.first == name; });
}

std::string CvdbfOptions::Value(std::string_view name, std::string_view fallback) const {
  std::string value(fallback);
  for (const auto& o : options_)
    if (o.first == name) value = o.second;
  return value;
}

std::vector<std::string> CvdbfOptions::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& o : options_)
    if (o.first == name) values.push_back(o.second);
  return values;
}

int CvdbfFail(int status, std::string_view text) {
  std::fprintf(stderr, "cvdbf: %.*s\n", int(text.size()), text.data());
  return status;
}

int CvdbfUsage(std::string_view command, std::string_view text) {
  std::fprintf(stderr, "cvdbf: %.*s: %.*s (see 'cvdbf help %.*s')\n", int(command.size()), command.data(),
               int(text.size()), text.data(), int(command.size()), command.data());
  return kExitUsage;
}
