/*
 * Describes the index formats in one constant table and builds the index file object that belongs
 * to a format. A caller turns a file name into a format string with FormatOf, reads the limits
 * through Traits and hands the same string to MakeIndexFile. Formats are compared byte for byte,
 * so a lower-case ".cdx" matches nothing unless FormatOf has upper-cased it first. ".DCX" can be
 * opened but has no row in the table, which is why CreateIndex, asking Traits first, reports it
 * instead of building one.
 */
#include "engine/table/indexfactory.h"

#include <array>

#include "engine/base/chartables.h"
#include "engine/index/cdxfile.h"
#include "engine/index/cdxkeys.h"
#include "engine/index/mdxfile.h"
#include "engine/index/ndxfile.h"
#include "engine/index/ntxfile.h"

namespace {

// The row order is what Formats and FormatList show. The count must match the rows: a row left
// blank would have an empty Format, and Traits would then find it for a name without an extension.
// A new format also needs its branch in MakeIndexFile.
constexpr std::array<TcvIndexTraits, 4> kFormats{{
    {.Format = ".MDX",
     .Holds = "up to 47 tags, each with its own FOR condition and ascending or descending order",
     .SeveralTags = true,
     .TagNameRequired = true,
     .ForAllowed = true,
     .DescendingAllowed = true,
     .HeaderKeyType = TcvHeaderKeyType::Full,
     .General = TcvGeneralCollation::Ignored,
     .MaxTextKey = cvmdx::kMaxKeyLength,
     .NumberKey = 12,
     .IntegerKey = 0,
     .DateKey = 8,
     .NullMarkedKeys = false,
     .NumberKeyBytes = {},
     .MaxTagName = cvmdx::kMaxTagName,
     .MaxKeyExpr = cvmdx::kMaxKeyExpr,
     .MaxForExpr = cvmdx::kMaxForExpr},
    // A new file's tag directory holds names of 10 characters; the
    // evaluator bounds both expressions.
    {.Format = ".CDX",
     .Holds = "many tags, each with its own FOR condition and ascending or descending order",
     .SeveralTags = true,
     .TagNameRequired = true,
     .ForAllowed = true,
     .DescendingAllowed = true,
     .HeaderKeyType = TcvHeaderKeyType::None,
     .General = TcvGeneralCollation::NamedInHeader,
     .MaxTextKey = int16_t(cvcdx::kMaxKeyLength),
     .NumberKey = 8,
     .IntegerKey = 4,
     .DateKey = 8,
     .NullMarkedKeys = true,
     .NumberKeyBytes = {},
     .MaxTagName = 10,
     .MaxKeyExpr = 255,
     .MaxForExpr = 255},
    // Clipper writes a descending flag but keeps the keys ascending. Numbers
    // are digit text, negative ones with complemented digits; dates CCYYMMDD.
    {.Format = ".NTX",
     .Holds = "one ascending order named after the file, with or without a FOR condition",
     .SeveralTags = false,
     .TagNameRequired = false,
     .ForAllowed = true,
     .DescendingAllowed = false,
     .HeaderKeyType = TcvHeaderKeyType::None,
     .General = TcvGeneralCollation::UpperCased,
     .MaxTextKey = 256,
     .NumberKey = 0,
     .IntegerKey = 0,
     .DateKey = 8,
     .NullMarkedKeys = false,
     .NumberKeyBytes = " #$%&'()*+,.0123456789",
     .MaxTagName = 0,
     .MaxKeyExpr = cvntx::kMaxKeyExpr,
     .MaxForExpr = cvntx::kMaxForExpr},
    {.Format = ".NDX",
     .Holds = "one ascending order named after the file, of every record",
     .SeveralTags = false,
     .TagNameRequired = false,
     .ForAllowed = false,
     .DescendingAllowed = false,
     .HeaderKeyType = TcvHeaderKeyType::TextOrNumber,
     .General = TcvGeneralCollation::UpperCased,
     .MaxTextKey = cvndx::kMaxKeyLength,
     .NumberKey = 8,
     .IntegerKey = 0,
     .DateKey = 8,
     .NullMarkedKeys = false,
     .NumberKeyBytes = {},
     .MaxTagName = 0,
     .MaxKeyExpr = cvndx::kMaxKeyExpr,
     .MaxForExpr = 0},
}};

}  // namespace

std::span<const TcvIndexTraits> cvindexformat::Formats() { return kFormats; }

// The pointer leads into the constant table, so it stays valid for the whole run and is not the
// caller's to free.
const TcvIndexTraits* cvindexformat::Traits(std::string_view format) {
  for (const TcvIndexTraits& t : kFormats)
    if (t.Format == format) return &t;
  return nullptr;
}

std::string cvindexformat::FormatList() {
  std::string list;
  for (const TcvIndexTraits& t : kFormats) {
    if (!list.empty()) list += ' ';
    list += t.Format;
  }
  return list;
}

// ".DCX" is named here and in MakeIndexFile; the two must change together.
bool cvindexformat::Opens(std::string_view format) { return Traits(format) != nullptr || format == ".DCX"; }

std::string cvindexformat::FormatOf(std::string_view fullName) {
  const size_t slash = fullName.rfind('/');
  const size_t dot = fullName.rfind('.');
  // A dot before the last slash belongs to a directory: "/data.v1/orders" has its dot at 5 and its
  // slash at 8, so the answer is "".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  // Takes the dot and at most three characters: "sales.index" gives ".IND", and a name ending in a
  // dot gives ".", which is not the empty answer.
  std::string ext(fullName.substr(dot, 4));
  AnsiUpperBuff(ext.data(), ext.size());
  return ext;
}

std::unique_ptr<TcvIndexFile> cvindexformat::MakeIndexFile(std::string_view format, TcvDBFFile* table,
                                                           std::string_view name, uint16_t mode) {
  if (format == ".MDX") return std::make_unique<TcvMDXFile>(table, name, mode);
  if (format == ".NDX") return std::make_unique<TcvNDXFile>(table, name, mode);
  if (format == ".NTX") return std::make_unique<TcvNTXFile>(table, name, mode);
  // Database containers keep their structural index in the same format.
  if (format == ".CDX" || format == ".DCX") return std::make_unique<TcvCDXFile>(table, name, mode);
  // TcvIndexStage::Build tests for this null before it looks at Opened.
  return nullptr;
}
