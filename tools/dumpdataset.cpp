#include "tools/dumpdataset.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

#include "dataset/corvanedataset.h"
#include "engine/expr/evaluator.h"
#include "engine/storage/fileservices.h"
#include "platform/db/dberrors.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/dumprecords.h"
#include "tools/memovalues.h"

namespace {

// The value of field f of the dataset's current record, in dump's forms.
// Memos come through a blob stream; what it raises is kept in memoError and
// the value is null, as a plain dump goes on past a memo file it cannot use.
CvdbfCell DatasetCell(TCorvaneDataSet& ds, cvdb::TField& f, std::string& memoError) {
  const TcvFieldDescriptor* d = ds.Handler()->Field(f.FieldNo());
  if (f.IsBlob()) {
    std::string bytes;
    try {
      bytes = ds.CreateBlobStream(f, cvdb::TBlobStreamMode::Read)->ReadAll();
    } catch (const std::exception& e) {
      if (memoError.empty()) memoError = e.what();
      return NullValueCell();
    }
    if (bytes.empty()) return NullValueCell();
    return TextValueCell(f.DataType() == cvdb::TFieldType::Memo ? bytes : Base64Encode(bytes));
  }
  if (f.IsNull()) return NullValueCell();
  switch (f.DataType()) {
    case cvdb::TFieldType::String: return TextValueCell(f.AsString());
    case cvdb::TFieldType::Smallint:
    case cvdb::TFieldType::Integer: {
      const int32_t v = f.AsInteger();
      return NumberValueCell(std::to_string(v), v);
    }
    case cvdb::TFieldType::Float: {
      const double v = f.AsFloat();
      const bool binary = d != nullptr && d->Form == TcvFieldForm::Double;
      return NumberValueCell(binary ? DoubleText(v) : cvFormatNumber(v, d != nullptr ? d->Decimals : 0), v);
    }
    case cvdb::TFieldType::Boolean: return BooleanValueCell(f.AsBoolean());
    case cvdb::TFieldType::Date:
    case cvdb::TFieldType::DateTime: {
      const double v = f.AsDateTime();
      const double days = std::floor(v / double(cvdb::MSecsPerDay));
      int32_t year = 0, month = 0, day = 0;
      if (!cvdb::DecodeDays(int32_t(days), year, month, day)) return NullValueCell();
      if (f.DataType() == cvdb::TFieldType::Date) return TextValueCell(DateText(year, month, day));
      return TextValueCell(DateTimeText(year, month, day, int64_t(v - days * double(cvdb::MSecsPerDay))));
    }
    default: return NullValueCell();
  }
}

// An index file named without a directory lies beside the table.
std::string IndexPath(const std::string& table, const std::string& index) {
  if (index.find('/') != std::string::npos) return index;
  const size_t slash = table.rfind('/');
  return slash == std::string::npos ? index : table.substr(0, slash + 1) + index;
}

}  // namespace

int DumpThroughDataset(const CvdbfDatasetDump& request) {
  const std::string& path = request.Path;
  try {
    TCorvaneDataSet ds;
    ds.SetTableName(path);
    ds.SetReadOnly(true);
    ds.SetUseDeleted(request.WithDeleted);
    if (!request.IndexFiles.empty()) {
      std::vector<std::string> files;
      for (const std::string& f : request.IndexFiles) files.push_back(IndexPath(path, Utf8ToTable(f)));
      ds.SetIndexFiles(files);
      ds.SetIndexName(Utf8ToTable(request.Tag));
    }
    ds.SetCodePage(CodePageBeforeMark(path));
    std::string who;
    std::string condition;  // in the table's page, once the table is open
    if (!request.Condition.empty()) {
      ds.OnFilterRecord = [&](cvdb::TDataSet&, bool& accept) {
        if (condition.empty()) {
          UseTableCodePage(*ds.Handler(), path);
          condition = Utf8ToTable(request.Condition);
        }
        bool chg = false;
        char typ = 0;
        std::string result;
        Evaluate(ds.Handler(), who, condition, chg, typ, result);
        accept = !result.empty() && result[0] == 'T';
      };
      ds.SetFiltered(true);
    }
    ds.Open();
    UseTableCodePage(*ds.Handler(), path);
    who = cvfs::BaseName(ds.Handler()->Name);
    if (!request.IndexFiles.empty() && ds.CurrentTagName().empty())
      return CvdbfFail(kExitUsage, path + ": no tag " + request.Tag + " in the index files given");

    std::vector<cvdb::TField*> fields;
    if (!request.Fields.empty()) {
      for (const std::string& name : request.Fields) {
        cvdb::TField* f = ds.FindField(name);
        if (f == nullptr) return CvdbfFail(kExitEngine, path + ": the dataset has no field " + name);
        fields.push_back(f);
      }
    } else {
      for (int32_t i = 0; i < ds.FieldCount(); ++i) fields.push_back(&ds.Fields(i));
    }
    std::vector<std::string> keys;
    for (const cvdb::TField* f : fields) keys.push_back(f->FieldName);

    std::string out;
    auto flush = [&] {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    };
    AppendDumpHeader(out, request.Json, request.WithDeleted, keys);
    std::string memoError;
    std::vector<CvdbfCell> cells;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      cells.clear();
      for (cvdb::TField* f : fields) cells.push_back(DatasetCell(ds, *f, memoError));
      AppendDumpRecord(out, request.Json, request.WithDeleted, ds.CurrentRecordDeleted(), keys, cells);
      if (out.size() > 65536) flush();
    }
    flush();
    ds.Close();
    if (!memoError.empty()) return CvdbfFail(kExitEngine, path + ": " + memoError);
    return kExitOk;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    return CvdbfFail(kExitEngine, path + ": " + e.what());
  }
}
