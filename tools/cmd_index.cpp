// cvdbf index: a new tag in an MDX file, built from the table.
#include <cstdio>

#include "engine/storage/fileservices.h"
#include "engine/table/indexfactory.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/handlerfile.h"
#include "tools/reports.h"

namespace {

constexpr std::string_view kUsage =
    "usage: cvdbf index FILE.DBF --tag TAG --key EXPR [--file NAME.MDX] [--for EXPR]\n"
    "                  [--unique] [--descending]\n\n"
    "Creates the tag TAG (replacing one of that name) in the MDX file NAME.MDX,\n"
    "which is made when it does not exist, and builds it from the table's\n"
    "records. --file defaults to the table's production index (the table's name\n"
    "with .MDX). EXPR is a dBase key expression (UTF-8); --for keeps only the\n"
    "records for which the FOR expression gives T. Tag names hold at most 10\n"
    "characters, key expressions 220 and FOR expressions 261; keys are C, N or D\n"
    "and C keys at most 100 characters long. Records marked deleted are left\n"
    "out of the new tag. The MDX file is locked whole meanwhile (dbase4\n"
    "protocol); the tag is built in a temporary file beside it and copied into\n"
    "place only when it was built whole: on a failure the MDX file stays as it\n"
    "was, or is not made. A damaged MDX file is refused.\n";

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"file", "tag", "key", "for"}, {"unique", "descending"});
  if (!options.Ok()) return CvdbfUsage("index", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("index", "give one table file");
  if (!options.Has("tag")) return CvdbfUsage("index", "name the tag with --tag");
  if (!options.Has("key")) return CvdbfUsage("index", "give the key expression with --key");
  int status = 0;
  const std::string& tablePath = options.Positional()[0];
  auto table = OpenTableHandler(tablePath, true, {}, TcvLokProtocol::DB4Lock, status);
  if (!table) return status;
  std::string file = options.Value("file");
  if (file.empty()) {
    file = cvfs::SiblingName(cvfs::ResolveName(table->Path), ".MDX");
  }
  const std::string tag = Utf8ToTable(options.Value("tag"));
  table->CreateIndex(file, tag, Utf8ToTable(options.Value("key")), Utf8ToTable(options.Value("for")),
                     options.Has("unique") ? 0 : 1, options.Has("descending") ? 1 : 0);
  // Some refusals are notices (a damaged file): the tag in the file is the proof.
  bool made = !HasEngineErrors() && table->OpenIndexFile(file) == 0;
  if (made) {
    // A single-order file names its one tag after itself.
    const TcvIndexFile* built = table->IndexFileAt(1);
    const std::string format = cvIndexFormat(file);
    made = built != nullptr && (built->FindTag(tag) != nullptr ||
                                ((format == ".NDX" || format == ".NTX") && built->TagCount() == 1));
  }
  table->Close();
  if (!made || HasEngineErrors()) {
    return EngineFailure(file, "the tag could not be created; the file is as it was");
  }
  FlushEngineNotices();
  return kExitOk;
}

const CvdbfRegistration registration({"index", "create a tag in an MDX file", kUsage, Run});

}  // namespace
