// cvdbf append: records from a CSV file appended to a table.
#include <algorithm>
#include <array>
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

constexpr std::string_view kUsage =
    "usage: cvdbf append FILE --csv IN.csv [--index F ...]\n"
    "                   [--lock dbase4|clipper|foxpro|default] [--replace-unmappable]\n\n"
    "Appends one record per CSV row (RFC 4180, UTF-8; '-' reads standard input).\n"
    "The first row names the fields; fields not named stay blank. Values take\n"
    "the forms that dump writes (see 'cvdbf help dump'); an empty value leaves\n"
    "the field blank. A NUL character is refused in any value. A column\n"
    "_deleted marks records deleted (* or true).\n"
    "Text is stored in the table's code page (see 'cvdbf info'); a character\n"
    "the page cannot hold refuses the row, unless --replace-unmappable is given,\n"
    "which stores '?' for it and says how many were replaced.\n"
    "Every row is checked before anything is written: a bad value stops the\n"
    "command with its row and field named and the table unchanged.\n\n"
    "With --index the index files named (beside the table when a name has no\n"
    "directory) are opened with the table and kept up to date on every record.\n"
    "With --index or --lock each record is appended on its own under the locking\n"
    "protocol (dbase4 when not given), so that several programs can append to\n"
    "the table at once; a failure stops at the failing row (which is not\n"
    "written), keeps the rows written before it and says how many. Otherwise\n"
    "the table is locked for the whole run by the dbase4 protocol, and a failure\n"
    "leaves table and memo file unchanged. Programs that share a table must all\n"
    "use one locking protocol: locks of different protocols do not exclude each\n"
    "other.\n";

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"csv", "index", "lock"}, {"replace-unmappable"});
  if (!options.Ok()) return CvdbfUsage("append", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("append", "give one table file");
  if (!options.Has("csv")) return CvdbfUsage("append", "give the rows with --csv IN.csv");
  const std::string& path = options.Positional()[0];
  const std::string source = options.Value("csv");
  const bool shared = options.Has("index") || options.Has("lock");
  TcvLokProtocol protocol = TcvLokProtocol::DB4Lock;
  if (options.Has("lock") && !ParseLockProtocol(options.Value("lock"), protocol))
    return CvdbfUsage("append", "--lock is dbase4, clipper, foxpro or default");

  std::ifstream file;
  if (source != "-") {
    file.open(source, std::ios::binary);
    if (!file) return CvdbfFail(kExitFault, source + ": cannot be read");
  }
  std::istream& in = source == "-" ? std::cin : file;

  int status = 0;
  std::unique_ptr<TcvDBFFile> table;
  if (shared) table = OpenTableHandler(path, true, options.Values("index"), protocol, status);
  else table = OpenTableFile(path, true, status);
  if (!table) return status;
  // The run's table lock follows the protocol a per-record run defaults to,
  // so that the two kinds of run exclude each other.
  if (!shared) table->SetLockProtocol(uint8_t(protocol));

  const bool replace = options.Has("replace-unmappable");
  size_t replaced = 0;
  CsvReader reader(in);
  std::vector<std::string> header;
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
    const TcvFieldDescriptor* f = table->FieldByName(Utf8ToTable(name));
    if (f == nullptr) return EngineFailure(source);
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
    if (row.size() != columns.size())
      return CvdbfFail(kExitFault, where + ": " + std::to_string(row.size()) + " values for " +
                                       std::to_string(columns.size()) + " columns");
    table->BlankRecord();
    // BlankRecord puts 0 into numbers; a field the CSV does not name stays
    // blank, as one given an empty value does.
    for (int32_t k = 1; k <= table->FieldCount; ++k) {
      std::string unused;
      if (std::find(columns.begin(), columns.end(), k) == columns.end() && !table->Field(k)->IsMemo())
        StoreFieldText(*table, k, "", unused);
    }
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
      if (const size_t lost = UnmappableInTable(row[i]); lost > 0) {
        if (!replace)
          return CvdbfFail(kExitFault, where + ", field " + header[i] + ": '" + FirstUnmappableInTable(row[i]) +
                                           "' cannot be stored in code page " + std::to_string(TableCodePage()) +
                                           " (--replace-unmappable stores '?'); the table is unchanged");
        replaced += lost;
      }
      if (f != nullptr && f->IsMemo()) {
        std::string bytes;
        if (!MemoBytesFromText(*f, row[i], bytes, why))
          return CvdbfFail(kExitFault, where + ", field " + header[i] + ": " + why);
        if (!bytes.empty()) memos.back().emplace_back(columns[i], std::move(bytes));
        continue;
      }
      const CvdbfStore result = StoreFieldText(*table, columns[i], row[i], why);
      if (result == CvdbfStore::EngineError) return EngineFailure(where + ", field " + header[i]);
      if (result == CvdbfStore::BadValue) return CvdbfFail(kExitFault, where + ", field " + header[i] + ": " + why);
    }
    table->RecordBuffer[0] = deleted ? '*' : ' ';
    records.emplace_back(table->RecordBuffer.begin(), table->RecordBuffer.begin() + table->RecordLength);
  }
  if (!reader.Error().empty())
    return CvdbfFail(kExitFault, source + ": line " + std::to_string(reader.Line()) + ": " + reader.Error());

  // Under the run's table lock nobody appends in between: a failure takes the
  // whole run back (table and memo file as they were, header included).
  // Record by record, others may append in between: the rows written stay.
  if (!shared && !table->LockTable()) return EngineFailure(path);
  std::vector<TcvDiskFile*> journaled;
  const std::array<uint8_t, cvTableHeaderSize> headerWas = table->HeaderImage;
  const int32_t countWas = table->RecordCount;
  const TcvFileState stateWas = table->State;
  if (!shared) {
    journaled.push_back(table.get());
    for (int32_t k = 1; k <= table->FieldCount; ++k)
      if (TcvDiskFile* memo = table->Field(k)->IsMemo() ? table->MemoFile(k) : nullptr) journaled.push_back(memo);
    for (TcvDiskFile* file : journaled) file->BeginJournal();
  }
  size_t done = 0;
  bool failed = HasEngineErrors();
  for (size_t r = 0; r < records.size() && !failed; ++r) {
    const auto& image = records[r];
    std::copy(image.begin(), image.end(), table->RecordBuffer.begin());
    const bool deleted = image[0] == '*';
    bool written = true;
    for (const auto& [k, bytes] : memos[r])
      written = written && table->MemoWrite(k, bytes.data(), uint32_t(bytes.size()));
    // Append writes the deletion flag as present; a deleted row is marked afterwards.
    failed = !written || !table->Append() || (deleted && !table->DeleteRecord()) || HasEngineErrors();
    if (!failed) ++done;
  }
  if (!shared) {
    if (failed) {
      for (auto it = journaled.rbegin(); it != journaled.rend(); ++it) (*it)->RollBack();
      table->HeaderImage = headerWas;
      table->RecordCount = countWas;
      table->State = stateWas;
      done = 0;
    } else {
      for (TcvDiskFile* file : journaled) file->EndJournal();
    }
    table->ReleaseLock();
  }
  table->Close();
  if (failed || HasEngineErrors()) {
    const std::string status = shared ? "appended " + std::to_string(done) + " of " + std::to_string(records.size()) +
                                            " records before the failure"
                                      : "the table is unchanged";
    return EngineFailure(path + ": " + status, "the engine refused");
  }
  std::printf("appended %zu record%s\n", records.size(), records.size() == 1 ? "" : "s");
  if (replaced > 0)
    std::printf("replaced %zu unmappable character%s with '?'\n", replaced, replaced == 1 ? "" : "s");
  return kExitOk;
}

const CvdbfRegistration registration({"append", "records from a CSV file", kUsage, Run});

}  // namespace
