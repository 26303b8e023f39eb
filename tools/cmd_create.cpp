// cvdbf create: a new, empty table from field definitions.
#include <strings.h>
#include <charconv>
#include <cstring>
#include <string>

#include "engine/base/chartables.h"
#include "engine/base/codepage.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "engine/storage/tablebuilder.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/reports.h"

namespace {

// Turns field definitions from the command line into a new, empty table. Run settles the flavour
// and code page, has ParseField check each definition into a FieldSpec, and passes the list to a
// TcvTableBuilder, which writes the result. Whatever can be refused from the wording of the
// command alone is refused before the builder is made. The checks on the target path follow, so a
// bad definition is reported ahead of an existing file.
constexpr std::string_view kUsage =
    "usage: cvdbf create FILE [--flavour dbase3|dbase4|foxpro2|vfp]\n"
    "                   --field NAME;TYPE;LENGTH;DECIMALS[;MARK] ... [--codepage N] [--force]\n\n"
    "Writes an empty table (and its empty memo file when a memo field is given),\n"
    "under FILE as spelled (.DBF added when it has no extension); the memo file\n"
    "takes the same name with .DBT or .FPT in the case of the table's extension.\n"
    "--flavour defaults to dbase3. Each --field adds one field in record order:\n"
    "  NAME      1 to 10 letters, digits or _, starting with a letter\n"
    "  TYPE      C (text, length 1-65534), N and F (numbers, length 1-20),\n"
    "            D (date), L (logical), M and G (memo), I (integer, 4 bytes),\n"
    "            Y (currency, 8 bytes), T (date and time, 8 bytes);\n"
    "            B is a memo, except in vfp, where it is a double (8 bytes);\n"
    "            vfp only: V (varchar) and Q (varbinary), length 1-254, W (blob)\n"
    "  LENGTH    required for C, N, F, V and Q; fixed for the others\n"
    "  DECIMALS  for N, F and vfp B, below the length; 0 when left out\n"
    "  MARK      vfp only: NULL (the field may hold null) or AUTOINC (an I\n"
    "            field numbered 1, 2, 3 ... as records are appended)\n"
    "vfp tables are version 0x30 (0x31 with an AUTOINC field, 0x32 with a V or\n"
    "Q field) and keep the null marks and V and Q lengths in the hidden field\n"
    "_NullFlags, made when a field needs it.\n"
    "The table's text is in code page N, written as its language mark: 437 by\n"
    "default for dbase3 and dbase4, 1252 for foxpro2 and vfp.\n"
    "Quote the definitions in the shell: --field 'NAME;C;40',\n"
    "--field 'ID;I;;;AUTOINC', --field 'CITY;C;30;0;NULL'. An existing file is\n"
    "only replaced with --force; a directory or a device never.\n";

// One checked definition. Length and Decimals stay 0 when the user leaves them out, and for D, L,
// M, G and W they reach the builder as typed. Flags holds at most one mark, since a definition has
// a single MARK part.
struct FieldSpec {
  std::string Name;
  char Type = 0;
  int32_t Length = 0;
  int32_t Decimals = 0;
  uint8_t Flags = 0;
};

// from_chars is content with a leading number, so the end pointer must also be tested: "12x" stops
// at the x and is refused. A value too large for int32_t fails through ec. A minus sign is
// accepted, which leaves the range to the caller.
bool ParseNumber(std::string_view s, int32_t& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Answers the problem, or "" when the definition is sound.
std::string ParseField(const std::string& text, bool vfp, FieldSpec& spec) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty parts are kept so that each part stays in its position: ID;I;;;AUTOINC gives five parts,
  // the third and fourth empty. A closing semicolon adds one more empty part.
  for (;;) {
    const size_t semi = text.find(';', start);
    parts.push_back(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  // From here on parts[0] and parts[1] exist; the later ones are optional and need a size test
  // before each use.
  if (parts.size() < 2 || parts.size() > 5) return "a field is NAME;TYPE;LENGTH;DECIMALS[;MARK]";
  spec.Name = parts[0];
  if (spec.Name.empty() || spec.Name.size() > 10) return "field name '" + spec.Name + "' is not 1 to 10 characters";
  for (size_t i = 0; i < spec.Name.size(); ++i) {
    const char c = spec.Name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!(letter || c == '_' || (i > 0 && c >= '0' && c <= '9')))
      return "field name '" + spec.Name + "' is not letters, digits and _ starting with a letter";
  }
  if (parts[1].size() != 1) return "field type of '" + spec.Name + "' is not one letter";
  // Upper-cased once here, because the tests and the switch below compare with capitals only.
  spec.Type = char(AnsiUpperChar(uint8_t(parts[1][0])));
  const bool hasLength = parts.size() > 2 && !parts[2].empty();
  // An empty length counts as not given, so NAME;C;;0 is turned down by the C case below and not
  // as a malformed number.
  if (hasLength && !ParseNumber(parts[2], spec.Length)) return "length of '" + spec.Name + "' is not a number";
  if (parts.size() > 3 && !parts[3].empty() && !ParseNumber(parts[3], spec.Decimals))
    return "decimals of '" + spec.Name + "' is not a number";
  if (parts.size() > 4 && !parts[4].empty()) {
    if (!vfp) return "the mark of '" + spec.Name + "' needs --flavour vfp";
    if (strcasecmp(parts[4].c_str(), "NULL") == 0)
      spec.Flags = cvdbf::kFieldNullable;
    else if (strcasecmp(parts[4].c_str(), "AUTOINC") == 0)
      spec.Flags = cvdbf::kFieldAutoIncrement;
    else
      return "the mark of '" + spec.Name + "' is not NULL or AUTOINC";
  }
  // This can only be tested once both the type and the mark are known. Comparing for equality is
  // enough because the two marks are never combined.
  if (spec.Flags == cvdbf::kFieldAutoIncrement && spec.Type != 'I') return "only an I field takes AUTOINC";
  // With these three types settled here, B is the only case in the switch that has to look at the
  // flavour.
  if (!vfp && (spec.Type == 'V' || spec.Type == 'Q' || spec.Type == 'W'))
    return "field type '" + std::string(1, spec.Type) + "' of '" + spec.Name + "' needs --flavour vfp";
  switch (spec.Type) {
    case 'V':
    case 'Q':
      if (!hasLength || spec.Length < 1 || spec.Length > 254) return "length of '" + spec.Name + "' is not 1-254";
      // Decimals mean nothing for this type; a number typed there is accepted and dropped, here
      // and for C.
      spec.Decimals = 0;
      break;
    case 'C':
      if (!hasLength || spec.Length < 1 || spec.Length > 65534) return "length of '" + spec.Name + "' is not 1-65534";
      spec.Decimals = 0;
      break;
    case 'N':
    case 'F':
      if (!hasLength || spec.Length < 1 || spec.Length > 20) return "length of '" + spec.Name + "' is not 1-20";
      // Decimals need room for the point and one digit before it. Length 5 allows up to 3, as in
      // 9.999, while 4 is refused because 4 >= 5 - 1. Lengths 1 and 2 allow only 0.
      if (spec.Decimals < 0 || (spec.Decimals > 0 && spec.Decimals >= spec.Length - 1))
        return "decimals of '" + spec.Name + "' do not fit its length";
      break;
    case 'B':
      // B is a double only in vfp, so its decimals are limited only there; in the other flavours
      // it is a memo and they pass unchecked.
      if (vfp && (spec.Decimals < 0 || spec.Decimals > 18)) return "decimals of '" + spec.Name + "' are not 0-18";
      break;
    case 'D':
    case 'L':
    case 'M':
    case 'G':
    case 'W': break;  // the builder fixes their lengths
    // For I, Y and T the typed length and decimals are overwritten without complaint: ID;I;10
    // still becomes 4 bytes.
    case 'I': spec.Length = 4, spec.Decimals = 0; break;
    case 'Y': spec.Length = 8, spec.Decimals = 4; break;
    case 'T': spec.Length = 8, spec.Decimals = 0; break;
    default: return "field type '" + std::string(1, spec.Type) + "' of '" + spec.Name + "' is not known";
  }
  return {};
}

// Answers the exit status. Once the builder exists, each return taken without calling WriteTable
// first sets builder.Written, so that the builder counts as having nothing left to write; a new
// early return must do the same.
int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"flavour", "field"}, {"force"});
  if (!options.Ok()) return CvdbfUsage("create", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("create", "give one table file");
  const std::string flavourName = options.Value("flavour", "dbase3");
  TcvDBFTypes flavour;
  if (flavourName == "dbase3")
    flavour = TcvDBFTypes::DBaseIII;
  else if (flavourName == "dbase4")
    flavour = TcvDBFTypes::DBaseIV;
  else if (flavourName == "foxpro2")
    flavour = TcvDBFTypes::FoxPro2;
  else if (flavourName == "vfp")
    flavour = TcvDBFTypes::VisualFoxPro;
  else
    return CvdbfUsage("create", "--flavour is dbase3, dbase4, foxpro2 or vfp");
  const bool vfp = flavour == TcvDBFTypes::VisualFoxPro;

  // An explicit code page wins over the flavour's default; 0 from CodePageOverride means that none
  // was given.
  const uint16_t page = CodePageOverride() != 0                  ? CodePageOverride()
                        : flavour == TcvDBFTypes::FoxPro2 || vfp ? uint16_t(1252)
                                                                 : uint16_t(437);
  // The table records its page as a one-byte language mark, so a page without a mark cannot be
  // noted in it and is refused.
  const uint8_t mark = cvcodepages::MarkOfPage(page);
  if (mark == 0) return CvdbfUsage("create", "no language mark names code page " + std::to_string(page));

  std::vector<FieldSpec> specs;
  for (const auto& text : options.Values("field")) {
    FieldSpec spec;
    const std::string problem = ParseField(text, vfp, spec);
    if (!problem.empty()) return CvdbfUsage("create", problem);
    // Names are compared without regard to case, so City and CITY are the same field.
    for (const auto& other : specs)
      if (strcasecmp(other.Name.c_str(), spec.Name.c_str()) == 0)
        return CvdbfUsage("create", "field '" + spec.Name + "' is given twice");
    specs.push_back(spec);
  }
  if (specs.empty()) return CvdbfUsage("create", "give at least one --field");

  TcvTableBuilder builder(options.Positional()[0], flavour);
  builder.LanguageMark = mark;
  // Both the path as given and the builder's own name are tested, since the two differ when an
  // extension is added. The test stands before the one for --force, so that option cannot get past
  // it.
  for (const std::string& name : {builder.Given, builder.Name}) {
    if (cvfs::IsNotRegularFile(cvfs::ExpandName(name))) {
      builder.Written = true;
      return CvdbfFail(kExitFault, options.Positional()[0] + ": not a regular file; a table cannot be made there");
    }
  }
  // --force skips this test and no other.
  if (!options.Has("force") && cvfs::Exists(cvfs::ResolveName(cvfs::ExpandName(builder.Name)))) {
    builder.Written = true;  // nothing to write
    return CvdbfFail(kExitFault, options.Positional()[0] + ": the file exists (use --force to replace it)");
  }
  for (const auto& spec : specs) {
    // Fields are added in the order of the --field options, which becomes their order in the
    // record.
    if (!builder.AddField(spec.Name, spec.Type, spec.Length, spec.Decimals, spec.Flags)) {
      builder.Written = true;
      return EngineFailure(options.Positional()[0]);
    }
  }
  // The engine's reports are consulted even when WriteTable answers true, so an error that was
  // only reported still fails the command.
  if (!builder.WriteTable() || HasEngineErrors()) return EngineFailure(options.Positional()[0]);
  return kExitOk;
}

// Constructing this object at program start is what makes the command known; Run has no other
// caller here.
const CvdbfRegistration registration({"create", "a new empty table", kUsage, Run});

}  // namespace
