#include "dataset/tablecreator.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "dataset/messages.h"
#include "engine/base/chartables.h"
#include "engine/base/codepage.h"
#include "engine/storage/fileservices.h"
#include "platform/db/dberrors.h"
#include "platform/db/dialogs.h"

namespace {

constexpr std::string_view STableOpen = "Cannot perform this operation on an open table";
constexpr std::string_view STableExists = "Table exists.  Do you want to overwrite?";
constexpr std::string_view SWarning = "Warning";
constexpr std::string_view SFieldListInvalid = "Field list is invalid";

struct FieldLine {
  std::string Name;  // at most 10 characters
  char Type = 0;
  int32_t Length = 0;
  int32_t Decimals = 0;
};

// Leading blanks and a sign are allowed, nothing after the digits.
bool WholeNumber(std::string_view text, int32_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// name;type;length;decimals, where the decimals are the first three
// characters at most after the third ';'.
bool ParseLine(std::string_view line, FieldLine& field) {
  const size_t first = line.find(';');
  if (first == std::string_view::npos) return false;
  field.Name = std::string(line.substr(0, std::min<size_t>(first, 10)));
  if (line.size() < first + 3 || line[first + 2] != ';') return false;
  field.Type = line[first + 1];
  const size_t second = first + 2;
  const size_t third = line.find(';', second + 1);
  if (third == std::string_view::npos) return false;
  return WholeNumber(line.substr(second + 1, third - second - 1), field.Length) &&
         WholeNumber(line.substr(third + 1, 3), field.Decimals);
}

}  // namespace

bool TCreateCorvaneDataSet::CreateTable() {
  if (!DBFTable) cvdb::DatabaseError(cvds::STableNotAssigned);
  if (DBFTable->Active()) cvdb::DatabaseError(STableOpen);
  std::string full = DBFTable->DatabaseName();
  if (!full.empty() && full.back() != '/') full += '/';
  full += DBFTable->TableName();

  if (!AutoOverwrite && cvfs::Exists(full) &&
      cvdb::MessageDlg(STableExists, SWarning, cvdb::TMsgDlgType::Warning, cvdb::mbOK | cvdb::mbCancel) != cvdb::mbOK)
    return false;

  // Every line is checked before anything is written.
  if (createFields_.empty()) cvdb::DatabaseError(SFieldListInvalid);
  std::vector<FieldLine> fields;
  std::set<std::string> names;
  for (const std::string& line : createFields_) {
    FieldLine field;
    if (!ParseLine(line, field)) cvdb::DatabaseError(SFieldListInvalid);
    std::string upper = field.Name;
    AnsiUpperBuff(upper.data(), upper.size());
    // An empty name makes no field, so it cannot clash with another.
    if (!upper.empty() && !names.insert(upper).second) cvdb::DatabaseError(SFieldListInvalid);
    fields.push_back(std::move(field));
  }

  const TcvDBFTypes flavour =
      DBFType == TcvDBFTypes::DBaseIV || DBFType == TcvDBFTypes::FoxPro2 ? DBFType : TcvDBFTypes::DBaseIII;
  bool created = false;
  {
    TcvTableBuilder builder(full, flavour);
    // The card file's text is code page 437, and says so to other readers.
    builder.LanguageMark = cvcodepages::MarkOfPage(437);
    bool accepted = true;
    for (const FieldLine& field : fields)
      accepted = builder.AddField(field.Name, field.Type, field.Length, field.Decimals) && accepted;
    // A field the builder refused (after its own report) would leave a table
    // without it: write nothing, not even from the builder's destructor.
    if (accepted)
      created = builder.WriteTable();
    else
      builder.Written = true;
  }
  if (created) DBFTable->Open();
  return created;
}
