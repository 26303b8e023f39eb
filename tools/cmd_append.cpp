// cvdbf append: records from a CSV file appended to a table.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/fieldvalues.h"
#include "tools/formats.h"
#include "tools/handlerfile.h"
#include "tools/memovalues.h"
#include "tools/reports.h"
#include "tools/tablefile.h"

namespace {

// Appends CSV rows to a table in two passes. The first turns every row into a finished record
// image and a list of its memo values, using the table's record buffer as scratch space and
// writing nothing; the second copies each image back, writes its memos and appends it. With
// --index or --lock the table is opened through the handler with a locking protocol, otherwise one
// table lock spans the second pass. A bad row therefore ends the command before the lock, while a
// failure during writing keeps the records already appended and is reported after the table is
// closed.
constexpr std::string_view kUsage =
    "usage: cvdbf append FILE --csv IN.csv [--index F ...]\n"
    "                   [--lock dbase4|clipper|foxpro|default]\n\n"
    "Appends one record per CSV row (RFC 4180, UTF-8; '-' reads standard input).\n"
    "The first row names the fields; fields not named stay blank. Values take\n"
    "the forms that dump writes (see 'cvdbf help dump'); an empty value leaves\n"
    "the field blank. A column _deleted marks records deleted (* or true).\n"
    "Every row is checked before anything is written: a bad value stops the\n"
    "command with its row and field named and the table unchanged.\n\n"
    "With --index the index files named (beside the table when a name has no\n"
    "directory) are opened with the table and kept up to date on every record.\n"
    "With --index or --lock each record is appended on its own under the locking\n"
    "protocol (dbase4 when not given), so that several programs can append to\n"
    "the table at once; otherwise the table is locked for the whole run.\n";

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"csv", "index", "lock"}, {});
  if (!options.Ok()) return CvdbfUsage("append", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("append", "give one table file");
  if (!options.Has("csv")) return CvdbfUsage("append", "give the rows with --csv IN.csv");
  const std::string& path = options.Positional()[0];
  const std::string source = options.Value("csv");
  // Either option alone is enough. The choice decides both how the table is opened and whether Run
  // takes the table lock itself.
  const bool shared = options.Has("index") || options.Has("lock");
  TcvLokProtocol protocol = TcvLokProtocol::DB4Lock;
  if (options.Has("lock") && !ParseLockProtocol(options.Value("lock"), protocol))
    return CvdbfUsage("append", "--lock is dbase4, clipper, foxpro or default");

  std::ifstream file;
  if (source != "-") {
    // Binary mode hands the reader the line ends as they are in the file, including those inside
    // quoted values.
    file.open(source, std::ios::binary);
    if (!file) return CvdbfFail(kExitFault, source + ": cannot be read");
  }
  std::istream& in = source == "-" ? std::cin : file;

  int status = 0;
  std::unique_ptr<TcvDBFFile> table;
  if (shared) table = OpenTableHandler(path, true, options.Values("index"), protocol, status);
  else table = OpenTableFile(path, true, status);
  if (!table) return status;

  CsvReader reader(in);
  std::vector<std::string> header;
  // Next answers false both at the end of the input and on a malformed row; only Error tells the
  // two apart.
  if (!reader.Next(header)) {
    if (!reader.Error().empty()) return CvdbfFail(kExitFault, source + ": line 1: " + reader.Error());
    return CvdbfFail(kExitFault, source + ": no header row");
  }
  std::vector<int32_t> columns;  // field number per column; 0 for _deleted
  for (const auto& name : header) {
    if (name == "_deleted") {
      columns.push_back(0);
      continue;
    }
    // The header is UTF-8, so the name is converted to code page 437 before the lookup. If NAME is
    // field 1 and TEXT field 3, the header NAME,_deleted,TEXT gives the columns 1, 0, 3.
    const TcvFieldDescriptor* f = table->FieldByName(Utf8ToCp437(name));
    if (f == nullptr) return EngineFailure(source);
    // Two columns for one field would leave it open which value counts.
    for (const int32_t k : columns)
      if (k == f->Number) return CvdbfFail(kExitFault, source + ": field " + name + " is named twice");
    columns.push_back(f->Number);
  }

  // Every row becomes a record image first, so that a bad value changes nothing.
  // Memo values wait beside their record: they go to the memo file with it.
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::vector<std::pair<int32_t, std::string>>> memos;
  std::vector<std::string> row;
  long number = 0;
  while (reader.Next(row)) {
    ++number;
    const std::string where = source + ": row " + std::to_string(number);
    // A short row is refused, not padded, so a lost comma cannot shift values into other fields
    // unnoticed.
    if (row.size() != columns.size())
      return CvdbfFail(kExitFault, where + ": " + std::to_string(row.size()) + " values for " +
                                       std::to_string(columns.size()) + " columns");
    // Clears what the previous row left in the shared buffer; fields without a column get their
    // blanks from here.
    table->BlankRecord();
    // Added for every row, even one without memo values, so that memos[r] belongs to records[r] in
    // the second pass.
    memos.emplace_back();
    bool deleted = false;
    for (size_t i = 0; i < row.size(); ++i) {
      if (columns[i] == 0) {
        if (row[i] == "*" || row[i] == "true") deleted = true;
        else if (!row[i].empty() && row[i] != "false")
          return CvdbfFail(kExitFault, where + ", field _deleted: not * or empty");
        continue;
      }
      std::string why;
      const TcvFieldDescriptor* f = table->Field(columns[i]);
      if (f != nullptr && f->IsMemo()) {
        std::string bytes;
        if (!MemoBytesFromText(*f, row[i], bytes, why))
          return CvdbfFail(kExitFault, where + ", field " + header[i] + ": " + why);
        // An empty value gets no entry, so MemoWrite is not called for it and the field stays as
        // BlankRecord left it.
        if (!bytes.empty()) memos.back().emplace_back(columns[i], std::move(bytes));
        continue;
      }
      const CvdbfStore result = StoreFieldText(*table, columns[i], row[i], why);
      if (result == CvdbfStore::EngineError) return EngineFailure(where + ", field " + header[i]);
      if (result == CvdbfStore::BadValue) return CvdbfFail(kExitFault, where + ", field " + header[i] + ": " + why);
    }
    // Byte 0 of a record is its deletion flag. It is set last, and the second pass reads it back
    // from the image.
    table->RecordBuffer[0] = deleted ? '*' : ' ';
    records.emplace_back(table->RecordBuffer.begin(), table->RecordBuffer.begin() + table->RecordLength);
  }
  // The loop also ends on a malformed row. Testing this before the lock keeps the good rows ahead
  // of it from being appended.
  if (!reader.Error().empty())
    return CvdbfFail(kExitFault, source + ": line " + std::to_string(reader.Line()) + ": " + reader.Error());

  // Taken only now, so other programs are not kept out while the input is read, which may be slow
  // from standard input.
  if (!shared && !table->LockTable()) return EngineFailure(path);
  for (size_t r = 0; r < records.size(); ++r) {
    const auto& image = records[r];
    std::copy(image.begin(), image.end(), table->RecordBuffer.begin());
    const bool deleted = image[0] == '*';
    // Memos go before their record. After the first failed MemoWrite the && skips the rest, and
    // the record is not appended.
    bool written = true;
    for (const auto& [k, bytes] : memos[r])
      written = written && table->MemoWrite(k, bytes.data(), uint32_t(bytes.size()));
    // Leaving the loop keeps no status of its own: Run relies on the failed call having recorded
    // an engine error, which it looks for after Close.
    if (!written || !table->Append()) break;
    // Append writes the deletion flag as present; a deleted row is marked afterwards.
    if (deleted && !table->DeleteRecord()) break;
  }
  if (!shared) table->ReleaseLock();
  table->Close();
  // Asked after Close so that an error raised while closing also counts. Only a run without errors
  // prints the count, so records.size() is the number really appended.
  if (HasEngineErrors()) return EngineFailure(path);
  std::printf("appended %zu record%s\n", records.size(), records.size() == 1 ? "" : "s");
  return kExitOk;
}

const CvdbfRegistration registration({"append", "records from a CSV file", kUsage, Run});

}  // namespace
