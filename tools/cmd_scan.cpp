// cvdbf scan: every record whose field holds a text, without an index.
#include <cstdio>
#include <string>

#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/handlerfile.h"
#include "tools/reports.h"

namespace {

// Lists the records that hold a text by calling ScanForValue again and again until it finds no
// more. The record number is carried from one call to the next and marks where the search stands,
// while the field number is set anew each time. Lines are collected in a buffer, and the number of
// matches decides the exit status.
constexpr std::string_view kUsage =
    "usage: cvdbf scan FILE TEXT [--field NAME] [--flags N]\n\n"
    "Searches the records in file order for TEXT (UTF-8) in the field NAME, or\n"
    "in every field, as the engine's field scan does; deleted records are left\n"
    "out. One line per record found: the record number, a tab, the field name, a\n"
    "tab, and the 1-based position of the match in the field (in a memo: in its\n"
    "text, each line end counting two). With every field, a record is listed\n"
    "once, with the first field that matches. Exit status 1 when nothing matches.\n\n"
    "Character fields match by the flags N (a sum, default 0):\n"
    "   1  case-insensitive\n"
    "   2  whole field: the field, trailing blanks included, equals TEXT\n"
    "   4  pattern: a leading * lets the match start anywhere, a trailing * lets\n"
    "      anything follow, ? stands for any one character; without stars the\n"
    "      field (without trailing blanks) must equal TEXT\n"
    "  32  anchored: the field must begin with TEXT (without pattern)\n"
    "Numeric fields match a TEXT of equal value, date fields a TEXT of the same\n"
    "date (YYYYMMDD or the date form of the locale), logical fields only when\n"
    "NAME is given (T, Y or J for true). Memo fields are searched line by line.\n";

// Accepts plain digits up to 65535 and writes flags only on success, so the caller's 0 stays
// otherwise.
bool ReadFlags(const std::string& text, uint16_t& flags) {
  // Five digits give at most 99999, which cannot overflow the 32-bit sum; 65536 to 99999 are
  // refused after the loop.
  if (text.empty() || text.size() > 5) return false;
  uint32_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint32_t(c - '0');
  }
  if (n > 0xFFFF) return false;
  flags = uint16_t(n);
  return true;
}

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"field", "flags"}, {});
  if (!options.Ok()) return CvdbfUsage("scan", options.Error());
  if (options.Positional().size() != 2) return CvdbfUsage("scan", "give a table file and a text");
  uint16_t flags = 0;
  if (options.Has("flags") && !ReadFlags(options.Value("flags"), flags))
    return CvdbfUsage("scan", "--flags takes a number from 0 to 65535");
  const std::string& path = options.Positional()[0];
  if (options.Positional()[1].empty()) return CvdbfUsage("scan", "the text is empty");

  int status = 0;
  auto table = OpenTableHandler(path, false, {}, TcvLokProtocol::Default, status);
  if (!table) return status;
  const std::string text = Utf8ToTable(options.Positional()[1]);
  // Zero means every field, which works because field numbers start at 1.
  uint16_t only = 0;
  if (options.Has("field")) {
    const TcvFieldDescriptor* f = table->FieldByName(Utf8ToTable(options.Value("field")));
    if (f == nullptr) return EngineFailure(path);
    // From here on the field is known by number; an unknown name has already ended the command
    // with the engine's report.
    only = uint16_t(f->Number);
  }
  // The flags are a setting of the table, not an argument of the search, so they must be in place
  // before the first call.
  table->ScanFlags = flags;
  // On before the first search, the read-ahead stays on between them: each
  // search after a match goes on in the block the last one read.
  table->SetReadAhead(true);

  // Starts at 0, before the first record. ScanForValue moves it to the record found, and the next
  // call goes on from there; resetting it inside the loop would find the same record again.
  int32_t record = 0;
  size_t matches = 0;
  std::string out;
  for (;;) {
    // A fresh copy for each call, because the search puts the number of the matching field into
    // it. Without the reset, a match in field 3 would confine the following searches to field 3.
    uint16_t field = only;
    const uint16_t position = table->ScanForValue(text, field, 0, record);
    // Errors are tested before the position, so that a failed search is not mistaken for the end
    // of the table.
    if (HasEngineErrors()) return EngineFailure(path);
    // Positions count from 1, so 0 is free to mean that no further record matches.
    if (position == 0) break;
    ++matches;
    out +=
        std::to_string(record) + '\t' + TableToUtf8(table->FieldName(field)) + '\t' + std::to_string(position) + '\n';
    // Keeps the buffer near 64 KB however many records match.
    if (out.size() > 65536) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  table->Close();
  if (HasEngineErrors()) return EngineFailure(path);
  // Finding nothing is not an engine error, but it gives the fault status so that scripts can tell
  // the two outcomes apart.
  return matches > 0 ? kExitOk : kExitFault;
}

const CvdbfRegistration registration({"scan", "records whose fields hold a text", kUsage, Run});

}  // namespace
