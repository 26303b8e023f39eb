// cvdbf tags: the tags of an index file.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/index/indextag.h"
#include "engine/storage/fileservices.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/indexfiles.h"
#include "tools/reports.h"

namespace {

// Prints the file name, the tag count and one tab-separated row per tag, and registers the command
// that does so. Run opens the index, writes the rows to standard output and holds back the reasons
// for unknown key types until the rows are done. The exit status is settled last, from the errors
// the engine collected on the way.
constexpr std::string_view kUsage =
    "usage: cvdbf tags INDEXFILE [--table FILE.DBF]\n\n"
    "Shows the file and its number of tags, then one line per tag, the columns\n"
    "separated by tabs: name, key expression, FOR expression (empty when there\n"
    "is none), key type (C, N, D or L), key length, unique (yes/no), descending\n"
    "(yes/no) and root page. A first line names the columns. NTX and CDX\n"
    "headers do not say the key type, NDX headers not whether a number is a\n"
    "date: without --table it is taken from the key expression, the key length\n"
    "and the keys where they settle it, and is ? otherwise, with a note on\n"
    "standard error.\n";

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"table"}, {});
  if (!options.Ok()) return CvdbfUsage("tags", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("tags", "give one index file");
  int status = 0;
  const std::string& path = options.Positional()[0];
  IndexForReading opened;
  if (!OpenIndexForReading(options, path, opened, status)) return status;
  TcvIndexFile* index = opened.index.get();
  std::printf("file: %s\n", Cp437ToUtf8(cvfs::ResolveName(index->Disk->Name)).c_str());
  std::printf("tags: %d\n", index->TagCount());
  std::printf("name\tkey\tfor\ttype\tlength\tunique\tdescending\troot\n");
  std::vector<std::string> unknown;
  for (int32_t i = 0; i < index->TagCount(); ++i) {
    TcvIndexTag* tag = index->TagAt(i);
    // 0 means the type could not be settled. The row then shows '?', and the reason is kept as a
    // string that outlives the tag it came from.
    const char type = KnownKeyType(*tag, opened.table != nullptr);
    if (type == 0) unknown.push_back(KeyTypeNeedsTable(*tag));
    std::printf("%s\t%s\t%s\t%c\t%d\t%s\t%s\t%d\n", TableToUtf8(tag->TagName).c_str(),
                TableToUtf8(tag->KeyExpr).c_str(), TableToUtf8(tag->HasFor ? tag->ForExpr : "").c_str(),
                type == 0 ? '?' : type, tag->KeyLength, tag->Unique ? "yes" : "no",
                tag->Descending || tag->Reverse ? "yes" : "no", tag->RootPage);
  }
  // Ends the life of index and of the tags read through it. It comes before the error check below,
  // so a report raised while closing still counts for the exit status.
  opened.index.reset();
  for (const std::string& why : unknown)
    std::fprintf(stderr, "cvdbf: note: %s: %s\n", path.c_str(), TableToUtf8(why).c_str());
  FlushEngineNotices();
  // The rows are already printed by now, so a caller can see a full listing and still get
  // kExitEngine.
  if (HasEngineErrors()) return EngineFailure(path);
  return kExitOk;
}

const CvdbfRegistration registration({"tags", "the tags of an index file", kUsage, Run});

}  // namespace
