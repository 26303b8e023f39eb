// cvdbf reindex: every tag of the index files rebuilt from the table.
#include <cstdio>
#include <string>

#include "tools/command.h"
#include "tools/handlerfile.h"
#include "tools/indexfiles.h"
#include "tools/reports.h"

namespace {

// Rebuilds the index files named on the command line and prints the number of tags. The files are
// attached when the table is opened, and one call of RebuildAllIndexes then works on all of them
// together. The tags are counted afterwards through the same table, so this has to happen before
// it is closed.
constexpr std::string_view kUsage =
    "usage: cvdbf reindex FILE --index F ... [--lock dbase4|clipper|foxpro|default]\n\n"
    "Rebuilds every tag of the index files named with --index (beside the table\n"
    "when a name has no directory) from the table's records. Records marked\n"
    "deleted are left out of the new tags. Each index file is locked whole while\n"
    "it is rebuilt (by the protocol of --lock, dbase4 when not given). The new\n"
    "tags are built in a temporary file beside the index and copied into place\n"
    "only when every file was built whole: on a failure every index file stays\n"
    "as it was. A damaged index file is refused, not rebuilt. A progress bar is\n"
    "drawn on standard error when it is a terminal.\n";

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"index", "lock"}, {});
  if (!options.Ok()) return CvdbfUsage("reindex", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("reindex", "give one table file");
  // Without this check the table would be opened with no index files and there would be nothing to
  // rebuild.
  if (!options.Has("index")) return CvdbfUsage("reindex", "name the index files with --index");
  // The default protocol, replaced only when --lock names one that ParseLockProtocol knows.
  TcvLokProtocol protocol = TcvLokProtocol::DB4Lock;
  if (options.Has("lock") && !ParseLockProtocol(options.Value("lock"), protocol))
    return CvdbfUsage("reindex", "--lock is dbase4, clipper, foxpro or default");
  if (const std::string why = UnknownIndexFormat(options.Values("index")); !why.empty())
    return CvdbfUsage("reindex", why);
  const std::string& path = options.Positional()[0];

  int status = 0;
  auto table = OpenTableHandler(path, true, options.Values("index"), protocol, status);
  if (!table) return status;
  // Either a false result or a reported error means failure; the success line is then not printed.
  if (!table->RebuildAllIndexes() || HasEngineErrors())
    return EngineFailure(path, "the index files could not be rebuilt; they are as they were");
  // Tags are numbered from 1 and a null pointer marks the end. With three tags the calls for 1, 2
  // and 3 succeed, the one for 4 does not, and the count stays at 3.
  int32_t tags = 0;
  while (table->TagByOrdinal(tags + 1) != nullptr) ++tags;
  table->Close();
  // An error raised while closing still turns the result into a failure, before the count is
  // printed.
  if (HasEngineErrors()) return EngineFailure(path);
  std::printf("rebuilt %d tag%s\n", tags, tags == 1 ? "" : "s");
  return kExitOk;
}

const CvdbfRegistration registration({"reindex", "rebuild index files from the table", kUsage, Run});

}  // namespace
