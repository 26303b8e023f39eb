// cvdbf pack: removes the records marked deleted and rebuilds the indexes.
#include <cstdio>
#include <string>

#include "tools/command.h"
#include "tools/handlerfile.h"
#include "tools/reports.h"

namespace {

// Opens the table for writing together with the named index files, lets PackRecords do the work,
// and reports the difference in record count. The count is taken before and after while the table
// is open. The summary line appears only once closing has succeeded as well, so it is never
// printed for a pack that ended in an engine error.
constexpr std::string_view kUsage =
    "usage: cvdbf pack FILE [--index F ...] [--lock dbase4|clipper|foxpro|default]\n\n"
    "Removes the records marked deleted, closing the gaps, cuts the file after the\n"
    "last record and releases the dBase IV memo blocks of the removed records.\n"
    "The index files named with --index are rebuilt when records were removed.\n"
    "The whole table is locked meanwhile (by the protocol of --lock, dbase4 when\n"
    "not given); another program's lock makes the command fail. A progress bar\n"
    "is drawn on standard error when it is a terminal.\n";

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"index", "lock"}, {});
  if (!options.Ok()) return CvdbfUsage("pack", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("pack", "give one table file");
  // Stays in force when --lock is absent; the readers among the commands pass Default instead.
  TcvLokProtocol protocol = TcvLokProtocol::DB4Lock;
  if (options.Has("lock") && !ParseLockProtocol(options.Value("lock"), protocol))
    return CvdbfUsage("pack", "--lock is dbase4, clipper, foxpro or default");
  const std::string& path = options.Positional()[0];

  int status = 0;
  // Without --index the list of index files is empty and only the table is handled.
  auto table = OpenTableHandler(path, true, options.Values("index"), protocol, status);
  if (!table) return status;
  const int32_t before = table->RecordCount;
  table->PackRecords();
  if (HasEngineErrors()) return EngineFailure(path);
  const int32_t after = table->RecordCount;
  table->Close();
  if (HasEngineErrors()) return EngineFailure(path);
  // With 8 records before and 1 after, this prints "kept 1 record, removed 7".
  std::printf("kept %d record%s, removed %d\n", after, after == 1 ? "" : "s", before - after);
  return kExitOk;
}

const CvdbfRegistration registration({"pack", "remove deleted records, rebuild indexes", kUsage, Run});

}  // namespace
