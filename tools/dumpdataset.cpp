/*
 * Writes a table's records as CSV or JSON lines, reading them through a TCorvaneDataSet.
 * DumpThroughDataset sets up the dataset, opens it, resolves the fields and walks the records;
 * AppendDatasetValue turns each value into text, and CvdbfLineForm supplies the punctuation of the
 * chosen form. Output gathers in one string that is written out in large pieces. Exceptions end
 * the dump with kExitEngine, except those from memos, which are remembered while the dump goes on.
 */
#include "tools/dumpdataset.h"

#include <charconv>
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
#include "tools/formats.h"
#include "tools/memovalues.h"

namespace {

// Output is written in pieces of about this size.
constexpr size_t kOutputBytes = 1 << 20;

// Pads with zeros on the left up to width and never cuts: 7 in width 2 gives 07, 123 in width 2
// stays 123. The buffer has room for any int64_t with its sign.
void AppendDigits(std::string& out, int64_t value, int width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  for (auto n = r.ptr - buf; n < width; ++n) out += '0';
  out.append(buf, r.ptr);
}

// YYYY-MM-DD, and THH:MM:SS.mmm after it when msOfDay is not negative.
void AppendDateText(std::string& out, int32_t year, int32_t month, int32_t day, int64_t msOfDay) {
  // Four digits cannot hold such a year, so the general formatters take over. The usual years are
  // built digit by digit below.
  if (year < 0 || year > 9999) {
    out += msOfDay < 0 ? DateText(year, month, day) : DateTimeText(year, month, day, msOfDay);
    return;
  }
  AppendDigits(out, year, 4);
  out += '-';
  AppendDigits(out, month, 2);
  out += '-';
  AppendDigits(out, day, 2);
  if (msOfDay < 0) return;
  out += 'T';
  AppendDigits(out, msOfDay / 3600000, 2);
  out += ':';
  // Whole minutes, then the remainder within the hour: 5025000 ms is 83 minutes, so 01 hour and 23
  // minutes, and the next step gives 45 seconds.
  AppendDigits(out, msOfDay / 60000 % 60, 2);
  out += ':';
  AppendDigits(out, msOfDay / 1000 % 60, 2);
  out += '.';
  AppendDigits(out, msOfDay % 1000, 3);
}

// The value of field f of the dataset's current record, in dump's forms.
// Memos come through a blob stream; what it raises is kept in memoError and
// the value is null, as a plain dump goes on past a memo file it cannot use.
void AppendDatasetValue(std::string& out, const CvdbfLineForm& form, TCorvaneDataSet& ds, cvdb::TField& f,
                        std::string& memoError, std::string& scratch) {
  // May be null; the Float case below then treats the field as one without a binary form and with
  // 0 decimals.
  const TcvFieldDescriptor* d = ds.Handler()->Field(f.FieldNo());
  if (f.IsBlob()) {
    std::string bytes;
    try {
      bytes = ds.CreateBlobStream(f, cvdb::TBlobStreamMode::Read)->ReadAll();
    } catch (const std::exception& e) {
      // Only the first message is kept. It is reported after the last record, so one bad memo does
      // not hide the rest of the table.
      if (memoError.empty()) memoError = e.what();
      form.AppendNull(out);
      return;
    }
    if (bytes.empty())
      form.AppendNull(out);
    else
      form.AppendText(out, f.DataType() == cvdb::TFieldType::Memo ? bytes : Base64Encode(bytes));
    return;
  }
  if (f.IsNull()) {
    form.AppendNull(out);
    return;
  }
  switch (f.DataType()) {
    case cvdb::TFieldType::String: form.AppendText(out, f.AsString()); return;
    case cvdb::TFieldType::Smallint:
    case cvdb::TFieldType::Integer: {
      char buf[16];
      const auto r = std::to_chars(buf, buf + sizeof buf, f.AsInteger());
      form.AppendNumber(out, std::string_view(buf, size_t(r.ptr - buf)));
      return;
    }
    case cvdb::TFieldType::Float: {
      const double v = f.AsFloat();
      if (form.Json()) {
        form.AppendNumber(out, JsonNumber(v));
      } else {
        // A binary double has no fixed number of decimals, so it gets its own formatter; a number
        // stored as digits is written with the decimals of its field.
        const bool binary = d != nullptr && d->Form == TcvFieldForm::Double;
        form.AppendText(out, binary ? DoubleText(v) : cvdbf::FormatNumber(v, d != nullptr ? d->Decimals : 0));
      }
      return;
    }
    case cvdb::TFieldType::Boolean: form.AppendBoolean(out, f.AsBoolean()); return;
    case cvdb::TFieldType::Date:
    case cvdb::TFieldType::DateTime: {
      const double v = f.AsDateTime();
      // floor, not a cast, keeps the time of day from going negative: v = -1 gives day -1 and a
      // remainder of MSecsPerDay - 1, where a cast would give day 0 and -1.
      const double days = std::floor(v / double(cvdb::MSecsPerDay));
      int32_t year = 0, month = 0, day = 0;
      if (!cvdb::DecodeDays(int32_t(days), year, month, day)) {
        form.AppendNull(out);
        return;
      }
      const bool withTime = f.DataType() == cvdb::TFieldType::DateTime;
      scratch.clear();
      // -1 tells AppendDateText to leave the time out, so a Date field shows no midnight.
      AppendDateText(scratch, year, month, day, withTime ? int64_t(v - days * double(cvdb::MSecsPerDay)) : -1);
      form.AppendText(out, scratch);
      return;
    }
    default: form.AppendNull(out); return;
  }
}

// An index file named without a directory lies beside the table.
std::string IndexPath(const std::string& table, const std::string& index) {
  // Any slash, even in a relative path, leaves the name as given. Otherwise "data/cards.dbf" and
  // "name.ndx" give "data/name.ndx".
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
    // Set before Open. 0 leaves the choice to the header's mark.
    ds.SetCodePage(CodePageBeforeMark(path));
    std::string who;
    std::string condition;  // in the table's page, once the table is open
    if (!request.Condition.empty()) {
      ds.OnFilterRecord = [&](cvdb::TDataSet&, bool& accept) {
        // The condition can be converted only once the table's page is known, and the filter may
        // be called before the code after Open has chosen it. So the first call chooses the page
        // itself, and later calls reuse the converted text.
        if (condition.empty()) {
          UseTableCodePage(*ds.Handler(), path);
          condition = Utf8ToTable(request.Condition);
        }
        bool chg = false;
        char typ = 0;
        std::string result;
        Evaluate(ds.Handler(), who, condition, chg, typ, result);
        // Only a result starting with 'T' lets a record through; an empty result rejects it.
        accept = !result.empty() && result[0] == 'T';
      };
      ds.SetFiltered(true);
    }
    ds.Open();
    // Needed here as well, since without a condition no filter call chooses the page.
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
    // These keys serve as CSV column names or JSON keys, in the same order as fields, because
    // Before finds its key by position.
    for (const cvdb::TField* f : fields) keys.push_back(f->FieldName);
    const CvdbfLineForm form(request.Json, request.WithDeleted, keys);

    std::string out;
    // The spare room lets the record that crosses the limit usually fit without the string
    // growing.
    out.reserve(kOutputBytes + 4096);
    auto flush = [&] {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    };
    form.AppendHeader(out);
    std::string memoError, scratch;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      form.Begin(out, ds.CurrentRecordDeleted());
      for (size_t i = 0; i < fields.size(); ++i) {
        form.Before(out, i);
        AppendDatasetValue(out, form, ds, *fields[i], memoError, scratch);
      }
      form.End(out);
      // Checked between records, so out can exceed the limit by the length of one record.
      if (out.size() >= kOutputBytes) flush();
    }
    flush();
    ds.Close();
    // All records have been written by this point; the status alone tells the caller that some
    // memo values are null because they could not be read.
    if (!memoError.empty()) return CvdbfFail(kExitEngine, path + ": " + memoError);
    return kExitOk;
  } catch (const std::exception& e) {
    // Pushes out the rows already handed to stdout, so that they do not appear after the error
    // message when both streams go to one place.
    std::fflush(stdout);
    return CvdbfFail(kExitEngine, path + ": " + e.what());
  }
}
