// cvdbf index: a new tag in an MDX file, built from the table.
#include <cstdio>

#include "engine/index/indextag.h"
#include "engine/storage/fileservices.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/indexfiles.h"
#include "tools/reports.h"
#include "tools/tablefile.h"

namespace {

// Opens the table, opens or makes the MDX file on top of it, and has CreateTag build the tag from
// the records. The index is given a pointer to the table, so it is released before the table is
// closed. Success is judged last, from CreateTag's result together with the errors the engine
// holds after both are closed.
constexpr std::string_view kUsage =
    "usage: cvdbf index FILE.DBF --tag TAG --key EXPR [--file NAME.MDX] [--for EXPR]\n"
    "                  [--unique] [--descending]\n\n"
    "Creates the tag TAG (replacing one of that name) in the MDX file NAME.MDX,\n"
    "which is made when it does not exist, and builds it from the table's\n"
    "records. --file defaults to the table's production index (the table's name\n"
    "with .MDX). EXPR is a dBase key expression (UTF-8); --for keeps only the\n"
    "records for which the FOR expression gives T. Tag names hold at most 10\n"
    "characters, key expressions 220 and FOR expressions 261; keys are C, N or D\n"
    "and C keys at most 100 characters long.\n";

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"file", "tag", "key", "for"}, {"unique", "descending"});
  if (!options.Ok()) return CvdbfUsage("index", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("index", "give one table file");
  if (!options.Has("tag")) return CvdbfUsage("index", "name the tag with --tag");
  if (!options.Has("key")) return CvdbfUsage("index", "give the key expression with --key");
  int status = 0;
  const std::string& tablePath = options.Positional()[0];
  auto table = OpenTableFile(tablePath, true, status);
  if (!table) return status;
  std::string file = options.Value("file");
  // An empty --file value is treated like a missing one.
  if (file.empty()) {
    file = cvfs::ResolveName(table->Name);
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    // The dot counts only when it lies after the last slash, so a dot in a directory name is left
    // alone: /data/items.dbf becomes /data/items.MDX, while /data.v1/items just gains .MDX.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) file.resize(dot);
    file += ".MDX";
  }
  auto index = OpenIndexFile(file, table.get(), true, true, status);
  if (!index) return status;
  const std::string tag = Utf8ToCp437(options.Value("tag"));
  // The fourth argument is true for ascending order, hence the negated option. Without --for the
  // FOR expression is passed as an empty string.
  const bool ok = index->CreateTag(tag, Utf8ToCp437(options.Value("key")), Utf8ToCp437(options.Value("for")),
                                   !options.Has("descending"), options.Has("unique"));
  index.reset();
  table->Close();
  FlushEngineNotices();
  // Testing here rather than straight after CreateTag lets an error raised while closing count as
  // a failure too.
  if (!ok || HasEngineErrors()) return EngineFailure(file, "the tag could not be created");
  return kExitOk;
}

const CvdbfRegistration registration({"index", "create a tag in an MDX file", kUsage, Run});

}  // namespace
