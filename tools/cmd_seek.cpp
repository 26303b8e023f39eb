// cvdbf seek: the first record of a key through an index tag.
#include <cstdio>
#include <string>

#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/fieldvalues.h"
#include "tools/formats.h"
#include "tools/handlerfile.h"
#include "tools/indexfiles.h"
#include "tools/reports.h"

namespace {

// Finds one record through an index tag and prints its fields as a CSV row or a JSON object. The
// index file is attached when the table is opened, the tag is selected, the kind of match is set,
// and FindKey then moves the table to the record. FieldCell reads the fields from that position,
// so the line has to be built before the table moves or closes.
constexpr std::string_view kUsage =
    "usage: cvdbf seek FILE --index F --tag T KEY [--exact] [--format csv|jsonl]\n\n"
    "Searches the tag T of the index file F (beside the table when F names no\n"
    "directory) for KEY (UTF-8) and writes the first record whose key begins\n"
    "with KEY, or with --exact equals it, as one line in the form of dump: a CSV\n"
    "row of the field values (no header) or a JSON object. Records marked\n"
    "deleted are passed over. Numeric and date keys match whole values only\n"
    "(dates as YYYYMMDD or in the date form of the locale). Exit status 1 when\n"
    "no record has the key.\n";

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"index", "tag", "format"}, {"exact"});
  if (!options.Ok()) return CvdbfUsage("seek", options.Error());
  if (options.Positional().size() != 2) return CvdbfUsage("seek", "give a table file and a key");
  if (!options.Has("index") || !options.Has("tag")) return CvdbfUsage("seek", "name the index with --index and --tag");
  const std::string format = options.Value("format", "csv");
  if (format != "csv" && format != "jsonl") return CvdbfUsage("seek", "--format is csv or jsonl");
  // Format and index names are checked before the table is opened, so a typing mistake costs no
  // file access.
  if (const std::string why = UnknownIndexFormat(options.Values("index")); !why.empty()) return CvdbfUsage("seek", why);
  const std::string& path = options.Positional()[0];

  int status = 0;
  auto table = OpenTableHandler(path, false, options.Values("index"), TcvLokProtocol::Default, status);
  if (!table) return status;
  const std::string tag = Utf8ToTable(options.Value("tag"));
  // A result of 0 or less means that no tag was selected. Searching on regardless would not use
  // the order that was asked for.
  if (table->SelectTag(tag, false) <= 0)
    return CvdbfFail(kExitUsage, path + ": no tag " + options.Value("tag") + " in the index files given");
  // Must be set before FindKey. Without --exact the key AB also finds ABC; with it only AB itself.
  table->ExactMatch = options.Has("exact");
  const bool found = table->FindKey(Utf8ToTable(options.Positional()[1]));
  // Comes before found is used, so that a search that failed is not reported as a key that does
  // not exist.
  if (HasEngineErrors()) return EngineFailure(path);
  if (found) {
    std::string line;
    if (format == "jsonl") {
      line = "{";
      // Fields are numbered from 1 to FieldCount inclusive, here and in the CSV branch.
      for (int32_t k = 1; k <= table->FieldCount; ++k) {
        if (k > 1) line += ", ";
        // The name is quoted and escaped here, but the cell's Json text goes in as it is, so it
        // has to be a complete JSON value already.
        line += JsonString(TableToUtf8(table->FieldName(k))) + ": " + FieldCell(*table, k).Json;
      }
      line += "}\n";
    } else {
      std::vector<std::string> row;
      // The cells are gathered first and joined by CsvRecord, which leaves separators and quoting
      // to one place.
      for (int32_t k = 1; k <= table->FieldCount; ++k) row.push_back(FieldCell(*table, k).Csv);
      line = CsvRecord(row);
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  table->Close();
  if (HasEngineErrors()) return EngineFailure(path);
  // A key that is not found prints nothing and returns the fault status.
  return found ? kExitOk : kExitFault;
}

const CvdbfRegistration registration({"seek", "the first record of a key in an index tag", kUsage, Run});

}  // namespace
