// cvdbf memo: the raw bytes of one memo.
#include <charconv>
#include <cstdio>
#include <string>

#include "engine/storage/dbffile.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/memovalues.h"
#include "tools/reports.h"
#include "tools/tablefile.h"

namespace {

// Copies one memo to standard output byte for byte. Run checks the options, opens the table, finds
// the field, moves to the record and then has ReadMemoBytes fetch the memo through the table's
// current record. That order matters: the field's type and the record count are known only from
// the open table, and the memo is read only once the record has been reached.
constexpr std::string_view kUsage =
    "usage: cvdbf memo FILE --record N --field NAME\n\n"
    "Writes the memo of field NAME (type M, G or B) in record N (1-based, in\n"
    "file order) to standard output: its bytes as stored, without conversion\n"
    "(M text stays in code page 437). A record without a memo there writes\n"
    "nothing. A memo file that is missing or damaged is an engine error.\n";

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"record", "field"}, {});
  if (!options.Ok()) return CvdbfUsage("memo", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("memo", "give one table file");
  if (!options.Has("record") || !options.Has("field")) return CvdbfUsage("memo", "give --record N and --field NAME");
  const std::string recordText = options.Value("record");
  int32_t record = 0;
  // from_chars accepts no leading blank or plus sign and reports overflow in ec. For 12x it stops
  // at the x, which the comparison of ptr catches; -3 parses but fails the test for 1.
  const auto parsed = std::from_chars(recordText.data(), recordText.data() + recordText.size(), record);
  if (parsed.ec != std::errc() || parsed.ptr != recordText.data() + recordText.size() || record < 1)
    return CvdbfUsage("memo", "--record is a record number from 1 on");
  const std::string& path = options.Positional()[0];

  int status = 0;
  auto table = OpenTableFile(path, false, status);
  if (!table) return status;
  const std::string field = options.Value("field");
  // The name is looked up in the table's code page, while the messages keep the text as it was
  // typed.
  const TcvFieldDescriptor* f = table->FieldByName(Utf8ToTable(field));
  if (f == nullptr) return EngineFailure(path);
  if (!f->IsMemo()) return CvdbfFail(kExitFault, path + ": field " + field + " is no memo field");
  if (record > table->RecordCount)
    return CvdbfFail(
        kExitFault, path + ": no record " + recordText + " (the table has " + std::to_string(table->RecordCount) + ")");
  if (!table->GoTo(record)) return EngineFailure(path, "record " + recordText + " cannot be read");
  std::string bytes;
  ReadMemoBytes(*table, f->Number, bytes);
  // Tested before anything is written, so a memo that fails to read puts no partial bytes on
  // standard output.
  if (HasEngineErrors()) return EngineFailure(path);
  // Written by length, so zero bytes inside a binary memo come through. An empty memo writes
  // nothing and still ends with success.
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  table->Close();
  return HasEngineErrors() ? EngineFailure(path) : kExitOk;
}

const CvdbfRegistration registration({"memo", "the bytes of one memo", kUsage, Run});

}  // namespace
