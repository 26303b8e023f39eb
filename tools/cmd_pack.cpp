// cvdbf pack: removes the records marked deleted and rebuilds the indexes.
#include <cstdio>
#include <string>

#include "tools/command.h"
#include "tools/handlerfile.h"
#include "tools/indexfiles.h"
#include "tools/reports.h"

namespace {

// Removes the deleted records through PackRecords and reports how many were kept and removed. The
// index files are handed over when the table is opened, so that packing can rebuild them. The
// removed count is the difference between the record counts before and after, which is why both
// are taken while the table is open.
constexpr std::string_view kUsage =
    "usage: cvdbf pack FILE [--index F ...] [--lock dbase4|clipper|foxpro|default]\n\n"
    "Removes the records marked deleted, closing the gaps, cuts the file after the\n"
    "last record and releases the dBase IV memo blocks of the removed records.\n"
    "A memo block that a kept record names too is never released. The index\n"
    "files named with --index are rebuilt when records were removed. The whole\n"
    "table and each index file are locked meanwhile (by the protocol of --lock,\n"
    "dbase4 when not given); another program's lock makes the command fail.\n"
    "All or nothing: the memo and index files must be writable before anything\n"
    "moves, and a failure after that puts table, memo and index files back as\n"
    "they were. A progress bar is drawn on standard error when it is a terminal.\n";

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"index", "lock"}, {});
  if (!options.Ok()) return CvdbfUsage("pack", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("pack", "give one table file");
  // Stays in force when --lock is absent; an unknown name ends the command before the table is
  // opened.
  TcvLokProtocol protocol = TcvLokProtocol::DB4Lock;
  if (options.Has("lock") && !ParseLockProtocol(options.Value("lock"), protocol))
    return CvdbfUsage("pack", "--lock is dbase4, clipper, foxpro or default");
  // The names of the index files are checked first, so a wrong extension is refused while nothing
  // is open or locked.
  if (const std::string why = UnknownIndexFormat(options.Values("index")); !why.empty()) return CvdbfUsage("pack", why);
  const std::string& path = options.Positional()[0];

  int status = 0;
  auto table = OpenTableHandler(path, true, options.Values("index"), protocol, status);
  if (!table) return status;
  // Must be read before PackRecords, which changes RecordCount.
  const int32_t before = table->RecordCount;
  // The final move finds nothing in a table whose records all went.
  const bool packed = table->PackRecords() || (table->RecordCount == 0 && !HasEngineErrors());
  // PackRecords can also return false when no record is left, and the line above counts that as
  // success unless an error was reported.
  if (!packed || HasEngineErrors()) return EngineFailure(path, "the table and its files are as they were");
  const int32_t after = table->RecordCount;
  table->Close();
  if (HasEngineErrors()) return EngineFailure(path);
  // With 10 records, 3 of them deleted, this prints "kept 7 records, removed 3"; a single survivor
  // gives "kept 1 record".
  std::printf("kept %d record%s, removed %d\n", after, after == 1 ? "" : "s", before - after);
  return kExitOk;
}

const CvdbfRegistration registration({"pack", "remove deleted records, rebuild indexes", kUsage, Run});

}  // namespace
