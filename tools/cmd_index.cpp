// cvdbf index: a new order in an index file, built from the table.
#include <cstdio>

#include "engine/base/errors.h"
#include "engine/storage/dbflayout.h"
#include "engine/storage/fileservices.h"
#include "engine/table/indexfactory.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/handlerfile.h"
#include "tools/reports.h"

namespace {

// Builds one index order by handing the request to the table's CreateIndex, then judges the
// outcome by opening the index file again and looking for the order in it. The traits of the file
// format decide which options are allowed. With --file they are known before the table is opened;
// without it the table's version has to choose the format first. Refusal is therefore called at
// two places, in both cases before anything is built.
constexpr std::string_view kUsage =
    "usage: cvdbf index FILE.DBF --key EXPR [--tag TAG] [--file NAME.EXT] [--for EXPR]\n"
    "                  [--unique] [--descending]\n\n"
    "Builds an index order from the table's records into the index file NAME.EXT,\n"
    "whose extension names its format:\n"
    "  .MDX  dBase IV: up to 47 tags, each with its own FOR condition and\n"
    "        ascending or descending order; tag names of at most 10 characters,\n"
    "        key expressions of 220 and FOR expressions of 261; C keys at most\n"
    "        100 characters long\n"
    "  .CDX  FoxPro: many tags, each with its own FOR condition and ascending\n"
    "        or descending order; C keys at most 240 bytes long\n"
    "  .NTX  Clipper: one ascending order, with or without a FOR condition\n"
    "  .NDX  dBase III: one ascending order of every record, without a FOR\n"
    "        condition\n"
    "In an MDX or CDX file the tag TAG is created (replacing one of that name)\n"
    "beside the file's other tags, and --tag is required; an NTX or NDX file is\n"
    "written anew and its one order is named after the file. The file is made\n"
    "when it does not exist. --file defaults to the table's production index\n"
    "(the table's name with .CDX for FoxPro tables, .MDX for others). EXPR is a\n"
    "dBase key expression (UTF-8); --for keeps only the records for which the\n"
    "FOR expression gives T; --descending orders from the highest key down. An\n"
    "option the format cannot hold (--for on an NDX file, --descending on an\n"
    "NTX or NDX file) is refused. Keys are C, N or D. Records marked deleted\n"
    "are left out of MDX, NTX and NDX orders.\n"
    "The index file is locked whole meanwhile (dbase4 protocol); the order is\n"
    "built in a temporary file beside it and copied into place only when it was\n"
    "built whole: on a failure the file stays as it was, or is not made. A\n"
    "damaged index file is refused.\n";

// What the format of the index file cannot hold; empty when it holds the request.
std::string Refusal(const TcvIndexTraits& traits, const CvdbfOptions& options) {
  // Format starts with a dot, which substr drops: .NTX gives a text beginning "NTX files hold".
  const std::string holds = std::string(traits.Format.substr(1)) + " files hold " + std::string(traits.Holds);
  if (options.Has("for") && !traits.ForAllowed) return "--for is refused: " + holds;
  if (options.Has("descending") && !traits.DescendingAllowed) return "--descending is refused: " + holds;
  // Only a missing name is refused. A --tag given for a format that does not require one passes
  // this check and goes on to CreateIndex.
  if (traits.TagNameRequired && !options.Has("tag")) return "name the tag with --tag: " + holds;
  return {};
}

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"file", "tag", "key", "for"}, {"unique", "descending"});
  if (!options.Ok()) return CvdbfUsage("index", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("index", "give one table file");
  if (!options.Has("key")) return CvdbfUsage("index", "give the key expression with --key");
  std::string file = options.Value("file");
  // A name without an extension is an NDX file to the engine, as to dBase.
  const TcvIndexTraits* traits = nullptr;
  if (!file.empty()) {
    // A name without an extension gets the NDX traits. An extension that is not an index format
    // gives a null pointer, which becomes the usage error below.
    traits = cvindexformat::Traits(cvindexformat::FormatOf(file).empty() ? ".NDX" : cvindexformat::FormatOf(file));
    if (!traits)
      return CvdbfUsage("index", file + ": not an index format; the formats are " + cvindexformat::FormatList());
    // Refusing here means that an impossible request ends before the table is opened.
    if (const std::string why = Refusal(*traits, options); !why.empty()) return CvdbfUsage("index", why);
  }
  int status = 0;
  const std::string& tablePath = options.Positional()[0];
  // The handler is opened with an empty list of index files; the file to build is named to
  // CreateIndex instead.
  auto table = OpenTableHandler(tablePath, true, {}, TcvLokProtocol::DB4Lock, status);
  if (!table) return status;
  if (file.empty()) {
    // The production index of FoxPro tables is a CDX file, of dBase tables an MDX file.
    const bool fox = table->Version == dbflayout::kVersionFoxProMemo || cvdbf::IsVisualFoxPro(table->Version);
    const char* format = fox ? ".CDX" : ".MDX";
    // Until here traits is null when --file is absent. It must be set before Refusal, which
    // dereferences it, and before the check of the built file further down.
    traits = cvindexformat::Traits(format);
    // The same check as above, made late because the format was not known before the table's
    // version was read.
    if (const std::string why = Refusal(*traits, options); !why.empty()) return CvdbfUsage("index", why);
    // The name is derived from the resolved path of the table, so the index lands beside the file
    // that was really opened: ORDERS.DBF leads to ORDERS.MDX or ORDERS.CDX.
    file = cvfs::SiblingName(cvfs::ResolveName(table->Path), format);
  }
  // Converted once and kept, because the same bytes are needed to create the tag and to find it
  // again afterwards.
  const std::string tag = Utf8ToTable(options.Value("tag"));
  // The argument for --unique runs opposite to the option: 0 when it is given, 1 when it is not.
  // Tag, key and condition are passed in the table's code page, while the file name goes in as it
  // is.
  table->CreateIndex(file, tag, Utf8ToTable(options.Value("key")), Utf8ToTable(options.Value("for")),
                     options.Has("unique") ? 0 : 1, options.Has("descending") ? sortDescending : sortAscending);
  // Some refusals are notices (a damaged file, one that could not be made);
  // a bad field value is only a warning. Then the tag in the file is the proof.
  bool made = !HasEngineErrors() && !HasEngineNoticesBesides(ecBadFieldValue) && table->OpenIndexFile(file) == 0;
  if (made) {
    // Index files are counted from 1. The handler was opened without one, so the first is taken to
    // be the file just opened.
    const TcvIndexFile* built = table->IndexFileAt(1);
    // In a format with several tags the new one must be found by name among the others. A file
    // with a single order names it after itself, whatever --tag said, so there the count of 1 is
    // the proof.
    made = built != nullptr && (traits->SeveralTags ? built->FindTag(tag) != nullptr : built->TagCount() == 1);
  }
  // Runs on success and on failure alike. The verdict is already stored in made, and the pointer
  // to the built file is not used after this.
  table->Close();
  // Errors are asked for again so that one raised by Close also fails the command.
  if (!made || HasEngineErrors()) {
    return EngineFailure(file, "the tag could not be created; the file is as it was");
  }
  // Notices about bad field values do not count against the build, so they may still be waiting
  // here and are passed on although the command succeeds.
  FlushEngineNotices();
  return kExitOk;
}

const CvdbfRegistration registration({"index", "build an index order (MDX, CDX, NTX or NDX)", kUsage, Run});

}  // namespace
