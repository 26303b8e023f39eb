// cvdbf eval: a dBase key expression evaluated for records of a table.
#include <cstdio>
#include <string>

#include "engine/expr/expression.h"
#include "engine/storage/fileservices.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/fileorder.h"
#include "tools/reports.h"
#include "tools/tablefile.h"

namespace {

// Output is written in pieces of about this size.
constexpr size_t kOutputBytes = 1 << 16;

constexpr std::string_view kUsage =
    "usage: cvdbf eval FILE EXPR [--record N]\n\n"
    "Evaluates the dBase expression EXPR (UTF-8) for record N, or for every\n"
    "record in file order, deleted ones included. EXPR may use fields, literals,\n"
    "arithmetic, comparisons, .AND. .OR. .NOT. and the dBase functions. One line\n"
    "per record: the record number, a tab, the type letter (C, N, D, L; empty\n"
    "when there is no result), a tab, 1 or 0 for the changed mark, a tab, and\n"
    "the result between double quotes (UTF-8, with a backslash before a double\n"
    "quote or a backslash inside it): logical results as T or F, numbers as\n"
    "dBase writes them, right-aligned in their width, dates in their stored form\n"
    "YYYYMMDD. An expression the engine reports as failing stops the command\n"
    "with its report and exit status 3.\n";

// The conversion runs first, so the loop escapes UTF-8 bytes. Every byte of a multi-byte character
// is 0x80 or above, so none can be taken for a quote or a backslash. The text a"b comes out as
// "a\"b", and an empty result as two quotes.
void AppendQuoted(std::string& out, const std::string& cp437) {
  out += '"';
  for (const char c : TableToUtf8(cp437)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Takes plain decimal digits, with no sign or blanks, from 1 to INT32_MAX. The value is written
// just before the successful return, so the caller's default survives a refusal.
bool ReadRecordNumber(const std::string& text, int32_t& value) {
  // Ten digits reach at most 9999999999, which fits the 64-bit sum; the range check after the loop
  // then refuses 2147483648 and above.
  if (text.empty() || text.size() > 10) return false;
  int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > INT32_MAX) return false;
  value = int32_t(n);
  return true;
}

// The options are checked first, then the table is opened and the expression compiled against it,
// and the lambda below evaluates it for the current record. A bad expression therefore ends the
// command before a line is printed.
int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"record"}, {});
  if (!options.Ok()) return CvdbfUsage("eval", options.Error());
  if (options.Positional().size() != 2) return CvdbfUsage("eval", "give a table file and an expression");
  // Zero stands for every record. It cannot clash with a request, since ReadRecordNumber refuses
  // 0.
  int32_t only = 0;
  if (options.Has("record") && !ReadRecordNumber(options.Value("record"), only))
    return CvdbfUsage("eval", "--record takes a record number from 1");
  const std::string& path = options.Positional()[0];

  int status = 0;
  auto table = OpenTableFile(path, false, status);
  if (!table) return status;
  const std::string expression = Utf8ToTable(options.Positional()[1]);
  // This check has to wait for the open table, which supplies the record count.
  if (only > table->RecordCount)
    return CvdbfFail(kExitFault, path + ": no record " + std::to_string(only) + " (the table has " +
                                     std::to_string(table->RecordCount) + ")");
  const std::string who = cvfs::BaseName(table->Name);
  TcvExpression compiled(table.get(), nullptr, expression);
  if (!compiled.Check(who)) return EngineFailure(path);

  std::string out;
  auto flush = [&] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  };
  std::string result;
  // The current record's line.
  auto line = [&] {
    // Mark, type and result start afresh for each record, so nothing of the previous record can
    // show up in this line.
    bool chg = false;
    char typ = 0;
    result.clear();
    compiled.Evaluate(who, chg, typ, result);
    // The test comes before the first append, so a failing record leaves no partial line in the
    // buffer.
    if (HasEngineErrors()) return false;
    FlushEngineNotices();
    out += std::to_string(table->CurrentRecord);
    out += '\t';
    // Without a result the type column is empty but its tabs remain: record 7 gives 7, two tabs,
    // 0, a tab and the quoted text, still four columns.
    if (typ != 0) out += typ;
    out += chg ? "\t1\t" : "\t0\t";
    AppendQuoted(out, result);
    out += '\n';
    if (out.size() >= kOutputBytes) flush();
    return true;
  };
  // A line that fails has been reported: the walk stops there.
  if (only == 0)
    CvdbfForEachRecord(*table, false, line);
  else if (table->GoTo(only))
    line();
  // Writes what is left below the size limit, also after a failure, so the lines of the records
  // before the failing one are still printed.
  flush();
  if (HasEngineErrors()) return EngineFailure(path);
  FlushEngineNotices();
  table->Close();
  // Asked once more because Close itself may report an error.
  return HasEngineErrors() ? EngineFailure(path) : kExitOk;
}

const CvdbfRegistration registration({"eval", "a key expression for records of a table", kUsage, Run});

}  // namespace
