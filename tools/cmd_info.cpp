// cvdbf info: the header and the field table of a table file.
#include <cstdio>

#include "engine/base/bytes.h"
#include "engine/base/codepage.h"
#include "engine/storage/fileservices.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/tablefile.h"

namespace {

// Prints what the header of a table says, followed by one line per field. Most values come from
// the parsed members of the opened table; the date and the code page mark are read from the raw
// header image. The code page has to be settled before the field names are printed, because their
// conversion depends on it. The memo file is looked for by name but not opened.
constexpr std::string_view kUsage =
    "usage: cvdbf info FILE\n\n"
    "Shows the table's version byte and flavour, the date of its last update,\n"
    "record count, header and record length, whether a memo file belongs to it,\n"
    "the production-index flag and the code page byte, then one line per field:\n"
    "number, name, type, length, decimals and offset in the record.\n";

// Derives the memo file's name from the table's: same base name, with .DBT for versions 0x83 and
// 0x8B and .FPT for the others. Just the last part of the resolved path is shown, followed by
// "missing" when no such file exists.
std::string MemoLine(const TcvDBFFile& table) {
  if (!table.HasMemo) return "none";
  const std::string ext = table.Version == 0x83 || table.Version == 0x8B ? ".DBT" : ".FPT";
  std::string name = table.Name;
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // A dot counts as the start of an extension only after the last slash. For data.old/ORDERS the
  // dot belongs to the directory, so the name stays whole and becomes data.old/ORDERS.DBT, not
  // data.DBT.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  name += ext;
  const std::string resolved = cvfs::ResolveName(name);
  const size_t cut = resolved.rfind('/');
  const std::string shown = Cp437ToUtf8(resolved.substr(cut == std::string::npos ? 0 : cut + 1));
  return "expected (" + shown + (cvfs::Exists(resolved) ? ")" : ", missing)");
}

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {}, {});
  if (!options.Ok()) return CvdbfUsage("info", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("info", "give one table file");
  int status = 0;
  auto table = OpenTableFile(options.Positional()[0], false, status);
  if (!table) return status;
  const auto& h = table->HeaderImage;
  // The year byte: dBase writes year - 1900, this engine year modulo 100.
  const int year = h[1] >= 80 ? 1900 + h[1] : 2000 + h[1];
  // File names are converted from code page 437, independently of the table's own code page, which
  // is not chosen until further down.
  std::printf("file: %s\n", Cp437ToUtf8(cvfs::ResolveName(table->Name)).c_str());
  std::printf("version: 0x%02X %s\n", table->Version, FlavourText(table->Version).c_str());
  // Year bytes 124 and 24 both print 2024, and 95 prints 1995. Month and day are printed as
  // stored, so a header with zeros there shows 00.
  std::printf("last update: %04d-%02d-%02d\n", year, h[2], h[3]);
  std::printf("records: %d\n", table->RecordCount);
  std::printf("header length: %u\n", table->HeaderLength);
  std::printf("record length: %u\n", table->RecordLength);
  std::printf("memo file: %s\n", MemoLine(*table).c_str());
  std::printf("production index: %s\n", table->HasProductionIndex ? "yes" : "no");
  // Must come before TableCodePage is read and before TableToUtf8 converts the field names. The
  // returned word tells what decided the page and is printed unless it was the mark.
  const std::string from = UseTableCodePage(*table, options.Positional()[0]);
  std::printf("code page: %u%s (mark 0x%02X%s)\n", unsigned(TableCodePage()),
              TableCodePage() == cvcodepages::kUtf8 ? " UTF-8" : "", h[29],
              from == "mark" ? "" : (", by " + from).c_str());
  std::printf("fields: %d\n", table->FieldCount);
  std::printf("%5s %-10s %-4s %6s %8s %6s\n", "#", "name", "type", "length", "decimals", "offset");
  for (const auto& f : table->Fields) {
    // A type byte that is a blank or a control byte prints as a question mark, which keeps it from
    // upsetting the columns.
    std::printf("%5d %-10s %-4c %6d %8d %6d", f.Number, TableToUtf8(f.Name).c_str(), f.Type > ' ' ? f.Type : '?',
                f.Length, f.Decimals, f.Offset);
    if (f.IsSystem()) std::printf(" system");
    if ((f.Flags & cvdbf::kFieldNullable) != 0) std::printf(" null");
    // The binary flag is not shown for system fields; the word system stands alone for it there.
    if ((f.Flags & cvdbf::kFieldBinary) != 0 && !f.IsSystem()) std::printf(" binary");
    // The next value is stored in bytes 19 to 22 of the raw field entry, lowest byte first, and
    // the step in byte 23. Bytes 05 01 00 00 give 5 + 256 = 261.
    if (f.IsAutoIncrement())
      std::printf(" autoincrement next %u step %u", cvbytes::GetU32LE(&f.Raw[19]), unsigned(f.Raw[23]));
    std::printf("\n");
  }
  table->Close();
  return kExitOk;
}

const CvdbfRegistration registration({"info", "header and fields of a table", kUsage, Run});

}  // namespace
