// cvdbf dump: the records of a table as CSV or JSON Lines.
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/expr/evaluator.h"
#include "engine/expr/expression.h"
#include "engine/storage/fileservices.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/dumpdataset.h"
#include "tools/dumprecords.h"
#include "tools/fieldvalues.h"
#include "tools/fileorder.h"
#include "tools/formats.h"
#include "tools/handlerfile.h"
#include "tools/indexfiles.h"
#include "tools/reports.h"
#include "tools/tablefile.h"

namespace {

// Output is written in pieces of about this size.
constexpr size_t kOutputBytes = 1 << 20;

// Writes the records of a table to standard output as CSV or JSON Lines. With --dataset, Run
// passes the whole request to DumpThroughDataset; otherwise it opens the table, with or without an
// index, compiles the filter, picks the fields and walks the records. Both walks, by tag and in
// file order, call the same write lambda, so filter and deletion mark act alike in each. Records
// gather in one buffer that is flushed in pieces, so an error late in the walk can follow output
// already written.
constexpr std::string_view kUsage =
    "usage: cvdbf dump FILE [--format csv|jsonl] [--deleted] [--fields A,B,...]\n"
    "                 [--index F --tag T] [--for EXPR] [--dataset]\n\n"
    "Writes the records in file order. CSV (the default, RFC 4180) starts with a\n"
    "row of field names; JSON Lines writes one object per record with the field\n"
    "names as keys, in field order. Deleted records are left out unless\n"
    "--deleted, which adds a first column/key _deleted (* or empty; true/false).\n"
    "--fields chooses fields and their order. Text is written as UTF-8.\n"
    "--index and --tag write the records in the order of the tag T of the index\n"
    "file F (beside the table when F names no directory); a damaged tag is\n"
    "walked as far as it can be read and the damage ends in exit status 1.\n"
    "--for keeps only the records for which the dBase expression EXPR (UTF-8)\n"
    "gives T.\n\n"
    "Values: C text without trailing blanks; N, F the number with its stored\n"
    "digits (JSON: no '+' or leading zeros, .5 is 0.5, 5. is 5; blank: empty/null);\n"
    "D YYYY-MM-DD (blank: empty/null); L T or F (blank or ?: empty/null);\n"
    "I integer; B (8 bytes) double; Y four decimals; T YYYY-MM-DDTHH:MM:SS.mmm;\n"
    "M the memo text, G and B (memo kinds) base64 of the memo's bytes (no\n"
    "memo: empty/null; a missing memo file is reported at the end, exit 3);\n"
    "a value that is not what its type promises is written as its stored text.\n\n"
    "--dataset reads every record through the dataset layer (the card-file\n"
    "program's view of the table) and writes the values its fields give: the\n"
    "same as without it, except that blank text, blank and invalid dates and a\n"
    "zero date-time are empty/null, a blank or invalid number is 0, a blank\n"
    "logical is F; numbers pass through doubles (digits past the 15th may\n"
    "differ); a memo that is empty is null. Fields of the types the dataset\n"
    "leaves out (all but C, N, F, D, L, M, B, G, I and binary T) are left out.\n";

// Names are neither trimmed nor checked. Empty ones are kept: "A,,B" gives three names, and
// because the loop runs while start <= size, "A," gives "A" and an empty name. An empty list gives
// one empty name.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const size_t end = comma == std::string::npos ? list.size() : comma;
    names.push_back(list.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"format", "fields", "index", "tag", "for"}, {"deleted", "dataset"});
  if (!options.Ok()) return CvdbfUsage("dump", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("dump", "give one table file");
  const std::string format = options.Value("format", "csv");
  if (format != "csv" && format != "jsonl") return CvdbfUsage("dump", "--format is csv or jsonl");
  const bool json = format == "jsonl";
  const bool withDeleted = options.Has("deleted");
  const std::string& path = options.Positional()[0];
  // Since the two options come together, the code below tests only for index.
  if (options.Has("index") != options.Has("tag")) return CvdbfUsage("dump", "--index and --tag go together");
  if (const std::string why = UnknownIndexFormat(options.Values("index")); !why.empty()) return CvdbfUsage("dump", why);
  std::string condition = options.Value("for");  // UTF-8 until the table names its page
  // The request carries tag, field names and condition as typed, still in UTF-8; the conversions
  // to the table's code page further down serve only the direct path.
  if (options.Has("dataset")) {
    CvdbfDatasetDump request;
    request.Path = path;
    request.Json = json;
    request.WithDeleted = withDeleted;
    if (options.Has("fields")) request.Fields = SplitNames(options.Value("fields"));
    request.IndexFiles = options.Values("index");
    request.Tag = options.Value("tag");
    request.Condition = condition;
    return DumpThroughDataset(request);
  }

  int status = 0;
  // Declared ahead of the table and asked only after the table is closed, so it stands over the
  // opening, the walk and the closing.
  IndexDamageWatch watch;
  std::unique_ptr<TcvDBFFile> table;
  if (options.Has("index")) {
    auto handler = OpenTableHandler(path, false, options.Values("index"), TcvLokProtocol::Default, status);
    if (!handler) return status;
    handler->UseDeleted = withDeleted;
    handler->NearReadAhead = true;
    // The tag name can be converted only now, with the table open and its code page known.
    if (handler->SelectTag(Utf8ToTable(options.Value("tag")), false) <= 0)
      return CvdbfFail(kExitUsage, path + ": no tag " + options.Value("tag") + " in the index files given");
    // From here on both ways of opening share one base pointer, and the rest of the function need
    // not know which was taken.
    table = std::move(handler);
  } else {
    table = OpenTableFile(path, false, status);
  }
  if (!table) return status;
  condition = Utf8ToTable(condition);
  const std::string who = cvfs::BaseName(table->Name);
  // Compiled once: a filter that cannot be evaluated stops before any output.
  TcvExpression filter(table.get(), nullptr, condition);
  // An empty condition means no filter: it is neither checked here nor evaluated in write.
  if (!condition.empty() && !filter.Check(who)) return EngineFailure(path);

  std::vector<int32_t> fields;
  if (options.Has("fields")) {
    for (const auto& name : SplitNames(options.Value("fields"))) {
      // Numbers are collected in the order the names are given, and a name given twice yields its
      // field twice. System fields are left out only when --fields is absent.
      const TcvFieldDescriptor* f = table->FieldByName(Utf8ToTable(name));
      if (f == nullptr) return EngineFailure(path);
      fields.push_back(f->Number);
    }
  } else {
    // System fields such as _NullFlags are the table's bookkeeping, not data.
    for (int32_t k = 1; k <= table->FieldCount; ++k)
      if (!table->Field(k)->IsSystem()) fields.push_back(k);
  }
  CvdbfRecordWriter writer(*table, std::move(fields), json, withDeleted);
  std::string out;
  // The buffer is flushed after a record has been appended, so it can pass kOutputBytes by up to
  // one record. The extra 4096 bytes spare a reallocation for records up to that size; a larger
  // one simply makes the string grow.
  out.reserve(kOutputBytes + 4096);
  auto flush = [&] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  };
  writer.AppendHeader(out);
  std::string result;  // the filter's, kept for its room
  // The current record, written unless the filter or its deletion mark keeps it out.
  auto write = [&] {
    // Answering true means go on with the next record, whether or not this one was written; false
    // is kept for an engine error and ends the walk. Deleted records leave before the filter, so
    // no time is spent evaluating it for them.
    if (table->IsDeleted() && !withDeleted) return true;
    if (!condition.empty()) {
      bool chg = false;
      char typ = 0;
      result.clear();
      filter.Evaluate(who, chg, typ, result);
      // Asked before the result is looked at, so a failed evaluation ends the dump and is not
      // taken for a record that does not match.
      if (HasEngineErrors()) return false;
      // Only the first byte counts, and an empty result is treated as not true.
      if (result.empty() || result[0] != 'T') return true;
    }
    writer.AppendRecord(out);
    if (out.size() >= kOutputBytes) flush();
    return true;
  };
  if (options.Has("index")) {
    // The walk ends when GoTo fails or the table's end is reached. A failure in write returns at
    // once, and what is still in the buffer is not written.
    for (bool ok = table->GoTo(RecFirst); ok && !table->EndOfTable; ok = table->GoTo(RecNext))
      if (!write()) return EngineFailure(path);
  } else if (!CvdbfForEachRecord(*table, !withDeleted, write)) {
    return EngineFailure(path);
  }
  // The remainder goes out before errors are asked for, so records already formatted are still
  // delivered when something was reported along the way.
  flush();
  if (HasEngineErrors()) return EngineFailure(path);
  table->Close();
  // Closing can report errors of its own, hence the second test.
  if (HasEngineErrors()) return EngineFailure(path);
  FlushEngineNotices();
  // Index damage does not stop the walk. It is told last, after the readable records have been
  // written, and turns the exit status into a fault.
  if (watch.Damaged())
    return CvdbfFail(kExitFault, path + ": the index is damaged; the walk skipped what it could not read");
  return kExitOk;
}

const CvdbfRegistration registration({"dump", "records as CSV or JSON Lines", kUsage, Run});

}  // namespace
