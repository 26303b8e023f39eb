// cvdbf keys: the entries of one tag, top to bottom.
#include <cstdio>

#include "engine/index/indextag.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/indexfiles.h"
#include "tools/reports.h"

namespace {

// Output is written in pieces of about this size.
constexpr size_t kOutputBytes = 1 << 16;

// One entry, one line: control bytes and the backslash escaped the way the
// dump's JSON strings write them.
void AppendOneLine(std::string& out, std::string_view text) {
  for (const char ch : text) {
    // Where char is signed, the UTF-8 bytes from 0x80 up would be negative and fail the test
    // below. As unsigned values they pass through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != '\\') {
      out += ch;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
}

constexpr std::string_view kUsage =
    "usage: cvdbf keys INDEXFILE --tag NAME [--table FILE.DBF]\n\n"
    "Walks the tag NAME from top to bottom and prints one line per entry: the\n"
    "record number, a tab, and the key in readable form (C keys as text in\n"
    "UTF-8, N keys as the number, D keys as YYYY-MM-DD, empty for no date).\n"
    "MDX headers say the type of the keys, NDX headers only whether they are\n"
    "text (dates are numbers to them), NTX and CDX headers nothing: without\n"
    "--table the type is then taken from the key expression, the key length\n"
    "and the keys themselves where they settle it; otherwise the command asks\n"
    "for --table (exit status 2) rather than print numbers or dates as stored.\n"
    "Exit status 1 when the tag does not exist or the index reports damage.\n";

// Opens the index, and the table if one is named, finds the tag, settles the type of its keys and
// then walks it from the first entry. What can be refused is refused before the walk, so a missing
// tag or an unknown key type prints no entries.
int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"tag", "table"}, {});
  if (!options.Ok()) return CvdbfUsage("keys", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("keys", "give one index file");
  if (!options.Has("tag")) return CvdbfUsage("keys", "name the tag with --tag");
  int status = 0;
  const std::string& path = options.Positional()[0];
  // Holds the index and, with --table, the table. The index and tag pointers below point into it
  // and do not own anything.
  IndexForReading opened;
  if (!OpenIndexForReading(options, path, opened, status)) return status;
  TcvIndexFile* index = opened.index.get();
  const std::string name = Utf8ToTable(options.Value("tag"));
  TcvIndexTag* tag = index->FindTag(name);
  if (!tag) return CvdbfFail(kExitFault, path + ": no tag " + options.Value("tag"));
  // Numbers and dates would come out in their stored forms under a guessed type.
  const char type = KnownKeyType(*tag, opened.table != nullptr);
  // Type 0 means that the type could not be settled; the message then asks for the table.
  if (type == 0) return CvdbfFail(kExitUsage, path + ": " + TableToUtf8(KeyTypeNeedsTable(*tag)));
  // Has to be set before the walk, since the readable form of a key depends on it.
  tag->KeyType = type;

  // Created before the first read and asked after the last, so that it covers the whole walk.
  IndexDamageWatch watch;
  std::string out;
  // KeyRead returns the record number of the entry it moved to, and 0 ends the loop. An empty tag
  // ends it at once.
  for (int32_t r = tag->KeyRead(RecFirst); r != 0; r = tag->KeyRead(RecNext)) {
    out += std::to_string(r);
    out += '\t';
    // The key is converted to UTF-8 before it is escaped, so a line break inside a key cannot
    // split its line.
    AppendOneLine(out, TableToUtf8(tag->KeyDisplayText(tag->CurKey)));
    out += '\n';
    if (out.size() >= kOutputBytes) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The index is released before the errors are asked for, so that trouble on closing counts too.
  // The index and tag pointers are invalid from here on.
  opened.index.reset();
  FlushEngineNotices();
  if (HasEngineErrors()) return EngineFailure(path);
  // The entries that could be read have been printed by now; the exit status tells the caller that
  // the list may have gaps.
  if (watch.Damaged())
    return CvdbfFail(kExitFault, path + ": the tag is damaged; the walk skipped what it could not read");
  return kExitOk;
}

const CvdbfRegistration registration({"keys", "the entries of an index tag in order", kUsage, Run});

}  // namespace
