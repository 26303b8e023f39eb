// cvdbf append: records from a CSV file appended to a table.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "engine/base/strings.h"
#include "engine/storage/dates.h"
#include "engine/storage/memofile.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/csvinput.h"
#include "tools/fieldvalues.h"
#include "tools/handlerfile.h"
#include "tools/indexfiles.h"
#include "tools/memovalues.h"
#include "tools/reports.h"

namespace {

constexpr std::string_view kUsage =
    "usage: cvdbf append FILE --csv IN.csv [--index F ...]\n"
    "                   [--lock dbase4|clipper|foxpro|default] [--replace-unmappable]\n\n"
    "Appends one record per CSV row (RFC 4180, UTF-8; '-' reads standard input).\n"
    "The first row names the fields; fields not named stay blank. Values take\n"
    "the forms that dump writes (see 'cvdbf help dump'); an empty value leaves\n"
    "the field blank. A NUL character is refused in any value but a memo's,\n"
    "which may hold any byte its memo file holds. A column _deleted marks\n"
    "records deleted (* or true).\n"
    "Text is stored in the table's code page (see 'cvdbf info'); a character\n"
    "the page cannot hold refuses the row, unless --replace-unmappable is given,\n"
    "which stores '?' for it and says how many were replaced.\n"
    "Every row is checked before anything is written: a bad value stops the\n"
    "command with its row and field named and the table unchanged. The input\n"
    "is read a second time to write the rows (standard input and pipes from a\n"
    "temporary copy); a file changed in between fails the run.\n\n"
    "With --index the index files named (beside the table when a name has no\n"
    "directory) are opened with the table and kept up to date on every record.\n"
    "The table's production index (its MDX or CDX, when the header names one)\n"
    "is opened and kept up to date by every run, with --index or without.\n"
    "With --index or --lock each record is appended on its own under the locking\n"
    "protocol (dbase4 when not given), so that several programs can append to\n"
    "the table at once; a failure stops at the failing row (which is not\n"
    "written), keeps the rows written before it and says how many. Otherwise\n"
    "the table is locked for the whole run by the dbase4 protocol, the records\n"
    "are written in blocks, and a failure leaves table, memo and index files\n"
    "unchanged. Programs that share a table must all use one locking protocol:\n"
    "locks of different protocols do not exclude each other.\n";

// Rows are read twice: once to check every row, then to write them. Input
// that cannot be read again from its start (standard input, a pipe such as
// the shell's <(...), a device) is kept in a temporary file for the second
// reading.
class CsvSource {
 public:
  bool Open(const std::string& source) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> given{nullptr, std::fclose};
    std::FILE* from = stdin;
    if (source != "-") {
      given.reset(std::fopen(source.c_str(), "rb"));
      if (!given) return false;
      struct stat info {};
      if (fstat(fileno(given.get()), &info) == 0 && S_ISREG(info.st_mode)) {
        file_ = std::move(given);
        return true;
      }
      from = given.get();
    }
    file_.reset(std::tmpfile());
    if (!file_) return false;
    std::vector<char> piece(size_t(1) << 16);
    for (size_t n; (n = std::fread(piece.data(), 1, piece.size(), from)) > 0;)
      if (std::fwrite(piece.data(), 1, n, file_.get()) != n) return false;
    return std::ferror(from) == 0 && std::fflush(file_.get()) == 0;
  }
  std::FILE* FromStart() {
    std::rewind(file_.get());
    return file_.get();
  }

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, std::fclose};
};

enum class ColumnKind { Deleted, Memo, Text, Number, Date, Logical, Other };

struct Column {
  int32_t Field = 0;  // 0 for _deleted
  ColumnKind Kind = ColumnKind::Other;
  int32_t Length = 0;
  int32_t Decimals = 0;
};

struct MemoValue {
  int32_t Field = 0;
  std::string Bytes;
};

bool PlainAscii(std::string_view text) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Makes the record image of each row in the table's record buffer. Values
// that need no conversion take a short way with the same result as
// StoreFieldText; every other value, and every refusal, goes through it.
class RowBuilder {
 public:
  RowBuilder(TcvDBFFile& table, const std::string& source, std::vector<std::string> header, std::vector<Column> columns,
             bool replace)
      : table_(table), source_(source), header_(std::move(header)), columns_(std::move(columns)), replace_(replace) {
    std::string printable;
    for (char c = 0x20; c <= 0x7E; ++c) printable += c;
    asciiSame_ = Utf8ToTable(printable) == printable && UnmappableInTable(printable) == 0;
  }

  // The image every row starts from: BlankRecord puts 0 into numbers, and a
  // field the CSV does not name stays blank, as one given an empty value does.
  void MakeBlank() {
    table_.BlankRecord();
    for (int32_t k = 1; k <= table_.FieldCount; ++k) {
      std::string unused;
      const bool named = std::any_of(columns_.begin(), columns_.end(), [k](const Column& c) { return c.Field == k; });
      if (!named && !table_.Field(k)->IsMemo()) StoreFieldText(table_, k, "", unused);
    }
    blank_.assign(table_.RecordBuffer.begin(), table_.RecordBuffer.begin() + table_.RecordLength);
  }

  // Row `number` into the record buffer, its memo values into Memos(); 0, or
  // the exit status after saying what is wrong.
  int Build(const std::vector<std::string_view>& row, long number) {
    if (row.size() != columns_.size())
      return CvdbfFail(kExitFault, Where(number) + ": " + std::to_string(row.size()) + " values for " +
                                       std::to_string(columns_.size()) + " columns");
    std::copy(blank_.begin(), blank_.end(), table_.RecordBuffer.begin());
    memoCount_ = 0;
    bool deleted = false;
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string_view value = row[i];
      const Column& c = columns_[i];
      if (c.Kind == ColumnKind::Deleted) {
        if (value == "*" || value == "true")
          deleted = true;
        else if (!value.empty() && value != "false")
          return CvdbfFail(kExitFault, Where(number) + ", field _deleted: not * or empty");
        continue;
      }
      if (c.Kind == ColumnKind::Text && asciiSame_ && value.size() <= size_t(c.Length) && PlainAscii(value)) {
        table_.PutText(c.Field, value);
        continue;
      }
      if (c.Kind == ColumnKind::Number && asciiSame_ && PutPlainNumber(c, value)) continue;
      if (c.Kind == ColumnKind::Date && asciiSame_ && PutPlainDate(c.Field, value)) continue;
      if (c.Kind == ColumnKind::Logical && value.size() == 1 && asciiSame_) {
        const bool yes = std::strchr(cvTrueLetters, value[0]) != nullptr;
        if (value[0] != 0 && (yes || std::strchr("FfNn", value[0]) != nullptr)) {
          table_.PutText(c.Field, yes ? "T" : "F");
          continue;
        }
      }
      if (const int status = Store(i, value, number)) return status;
    }
    table_.RecordBuffer[0] = deleted ? '*' : ' ';
    return 0;
  }

  const MemoValue* Memos() const { return memos_.data(); }
  size_t MemoCount() const { return memoCount_; }
  size_t Replaced = 0;

 private:
  std::string Where(long number) const { return source_ + ": row " + std::to_string(number); }

  // [-]digits[.digits] with no more decimals than the field and few enough
  // digits that no rounding can touch them: the stored text is the digits,
  // the fraction filled up with zeros.
  bool PutPlainNumber(const Column& c, std::string_view v) {
    const bool negative = !v.empty() && v[0] == '-';
    if (negative) v.remove_prefix(1);
    const size_t point = v.find('.');
    std::string_view whole = v.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : v.substr(point + 1);
    if (whole.empty() || (point != std::string_view::npos && (fraction.empty() || c.Decimals == 0)) ||
        fraction.size() > size_t(c.Decimals))
      return false;
    for (const std::string_view part : {whole, fraction})
      for (const char d : part)
        if (d < '0' || d > '9') return false;
    while (whole.size() > 1 && whole[0] == '0') whole.remove_prefix(1);
    if (whole.size() + size_t(c.Decimals) > 15) return false;
    char text[40];
    size_t n = 0;
    const bool zero = whole == "0" && fraction.find_first_not_of('0') == std::string_view::npos;
    if (negative && !zero) text[n++] = '-';
    for (const char d : whole) text[n++] = d;
    if (c.Decimals > 0) {
      text[n++] = '.';
      for (int32_t i = 0; i < c.Decimals; ++i) text[n++] = size_t(i) < fraction.size() ? fraction[size_t(i)] : '0';
    }
    if (n > size_t(c.Length)) return false;
    return table_.PutText(c.Field, std::string_view(text, n));
  }

  // YYYY-MM-DD of the years whose stored form is plainly their digits.
  bool PutPlainDate(int32_t k, std::string_view v) {
    if (v.size() != 10 || v[4] != '-' || v[7] != '-') return false;
    char digits[8];
    int n[8];
    for (int i = 0, j = 0; i < 10; ++i) {
      if (i == 4 || i == 7) continue;
      if (v[size_t(i)] < '0' || v[size_t(i)] > '9') return false;
      digits[j] = v[size_t(i)];
      n[j++] = v[size_t(i)] - '0';
    }
    const int32_t year = n[0] * 1000 + n[1] * 100 + n[2] * 10 + n[3];
    const int32_t month = n[4] * 10 + n[5], day = n[6] * 10 + n[7];
    if (year < 1800 || year > 2199 || !IsValidDate(month, day, year)) return false;
    return table_.PutText(k, std::string_view(digits, sizeof digits));
  }

  int Store(size_t i, std::string_view value, long number) {
    const int32_t k = columns_[i].Field;
    const std::string& name = header_[i];
    if (const size_t lost = UnmappableInTable(value); lost > 0) {
      if (!replace_)
        return CvdbfFail(kExitFault, Where(number) + ", field " + name + ": '" + FirstUnmappableInTable(value) +
                                         "' cannot be stored in code page " + std::to_string(TableCodePage()) +
                                         " (--replace-unmappable stores '?'); the table is unchanged");
      Replaced += lost;
    }
    std::string why;
    if (columns_[i].Kind == ColumnKind::Memo) {
      if (memoCount_ == memos_.size()) memos_.emplace_back();
      MemoValue& memo = memos_[memoCount_];
      memo.Bytes.clear();
      if (!MemoBytesFromText(table_, *table_.Field(k), value, memo.Bytes, why))
        return CvdbfFail(kExitFault, Where(number) + ", field " + name + ": " + why);
      memo.Field = k;
      if (!memo.Bytes.empty()) ++memoCount_;
      return 0;
    }
    const CvdbfStore result = StoreFieldText(table_, k, value, why);
    if (result == CvdbfStore::EngineError) return EngineFailure(Where(number) + ", field " + name);
    if (result == CvdbfStore::BadValue) return CvdbfFail(kExitFault, Where(number) + ", field " + name + ": " + why);
    return 0;
  }

  TcvDBFFile& table_;
  const std::string& source_;
  std::vector<std::string> header_;
  std::vector<Column> columns_;
  bool replace_;
  bool asciiSame_ = false;
  std::vector<uint8_t> blank_;
  std::vector<MemoValue> memos_;  // kept between rows, so that their buffers are reused
  size_t memoCount_ = 0;
};

// Memo blocks written for a row that then does not go in are given back: under
// the memo lock, when the row's memos went after the end of the file and the
// file is still as the row left it (no other program wrote a memo since), the
// journal puts it back byte for byte, next-free pointer and length. Otherwise
// the blocks stay unused: other programs' memos may follow or name them.
class MemoTakeBack {
 public:
  explicit MemoTakeBack(TcvDBFFile& table) {
    for (int32_t k = 1; k <= table.FieldCount; ++k)
      if (table.Field(k)->IsMemo())
        if (TcvMemoFile* memo = table.MemoFile(k)) objects_.push_back(memo);
  }
  void Begin() {
    if (objects_.empty()) return;
    std::array<uint8_t, 32> head{};
    Look(sizeBefore_, head);
    atEnd_ = sizeBefore_ >= 0;
    for (TcvMemoFile* memo : objects_) memo->BeginJournal();
  }
  // Before each memo written: where the file ends now.
  void Before() {
    if (!objects_.empty()) endBefore_ = objects_.front()->FileSize();
  }
  // After each memo written, with the first block it got: it must start in
  // the block after that end. Further on, another program's memo went in
  // between (the rollback would cut it off); before it, a reused block.
  void Wrote(uint32_t block) {
    if (objects_.empty()) return;
    const uint64_t start = uint64_t(block) * objects_.front()->BlockSize;
    if (endBefore_ < 0 || start < uint64_t(endBefore_) || start >= uint64_t(endBefore_) + objects_.front()->BlockSize)
      atEnd_ = false;
  }
  // After the row's memos were written.
  void Written() {
    if (!objects_.empty()) Look(sizeAfter_, headAfter_);
  }
  void Keep() {
    for (TcvMemoFile* memo : objects_) memo->EndJournal();
  }
  void GiveBack() {
    if (objects_.empty()) return;
    TcvMemoFile* memo = objects_.front();
    const TcvLockRange range = memo->MemoLockRange();
    const bool locked = !memo->Sharing || memo->LockRange(range.Offset, range.Length);
    int64_t size = -1;
    std::array<uint8_t, 32> head{};
    if (locked) Look(size, head);
    if (locked && atEnd_ && size == sizeAfter_ && head == headAfter_) {
      for (TcvMemoFile* m : objects_) m->RollBack();
    } else {
      Keep();
    }
    if (locked && memo->Sharing) memo->UnlockRange();
  }

 private:
  void Look(int64_t& size, std::array<uint8_t, 32>& head) {
    TcvMemoFile* memo = objects_.front();
    head.fill(0);
    size = memo->FileSize();
    if (size > 0 && !memo->Read(0, head.data(), uint32_t(std::min<int64_t>(size, int64_t(head.size()))))) size = -1;
  }

  std::vector<TcvMemoFile*> objects_;
  int64_t sizeBefore_ = -1;
  int64_t endBefore_ = -1;
  bool atEnd_ = false;
  int64_t sizeAfter_ = -1;
  std::array<uint8_t, 32> headAfter_{};
};

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"csv", "index", "lock"}, {"replace-unmappable"});
  if (!options.Ok()) return CvdbfUsage("append", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("append", "give one table file");
  if (!options.Has("csv")) return CvdbfUsage("append", "give the rows with --csv IN.csv");
  const std::string& path = options.Positional()[0];
  const std::string source = options.Value("csv");
  const bool shared = options.Has("index") || options.Has("lock");
  TcvLokProtocol protocol = TcvLokProtocol::DB4Lock;
  if (options.Has("lock") && !ParseLockProtocol(options.Value("lock"), protocol))
    return CvdbfUsage("append", "--lock is dbase4, clipper, foxpro or default");
  if (const std::string why = UnknownIndexFormat(options.Values("index")); !why.empty())
    return CvdbfUsage("append", why);

  CsvSource input;
  if (!input.Open(source)) return CvdbfFail(kExitFault, source + ": cannot be read");

  // The run's table lock follows the protocol a per-record run defaults to,
  // so that the two kinds of run exclude each other. The production index is
  // kept up to date by either kind.
  int status = 0;
  std::unique_ptr<CvdbfHandler> table =
      OpenTableHandler(path, true, shared ? options.Values("index") : std::vector<std::string>{}, protocol, status);
  if (!table) return status;
  if (!OpenProductionIndex(*table, path, status)) return status;

  CsvInput reader(input.FromStart());
  std::vector<std::string_view> row;
  if (!reader.Next(row)) {
    if (!reader.Error().empty()) return CvdbfFail(kExitFault, source + ": line 1: " + reader.Error());
    return CvdbfFail(kExitFault, source + ": no header row");
  }
  std::vector<std::string> header(row.begin(), row.end());
  std::vector<Column> columns;
  for (const auto& name : header) {
    Column column;
    if (name == "_deleted") {
      column.Kind = ColumnKind::Deleted;
      columns.push_back(column);
      continue;
    }
    const TcvFieldDescriptor* f = table->FieldByName(Utf8ToTable(name));
    if (f == nullptr) return EngineFailure(source);
    for (const Column& c : columns)
      if (c.Field == f->Number) return CvdbfFail(kExitFault, source + ": field " + name + " is named twice");
    column.Field = f->Number;
    column.Length = f->Length;
    column.Decimals = f->Decimals;
    if (f->IsMemo())
      column.Kind = ColumnKind::Memo;
    else if (f->Form == TcvFieldForm::Text && f->LengthBit < 0 && f->Type == 'C')
      column.Kind = ColumnKind::Text;
    else if (f->Form == TcvFieldForm::Text && f->LengthBit < 0 && (f->Type == 'N' || f->Type == 'F'))
      column.Kind = ColumnKind::Number;
    else if (f->Form == TcvFieldForm::Text && f->Type == 'D')
      column.Kind = ColumnKind::Date;
    else if (f->Form == TcvFieldForm::Text && f->Type == 'L' && f->Length > 0)
      column.Kind = ColumnKind::Logical;
    columns.push_back(column);
  }
  const bool replace = options.Has("replace-unmappable");
  const std::vector<std::string> names = header;
  RowBuilder builder(*table, source, std::move(header), std::move(columns), replace);
  builder.MakeBlank();

  // Every row is checked before anything is written, so that a bad value changes nothing.
  long rows = 0;
  while (reader.Next(row))
    if (const int bad = builder.Build(row, ++rows)) return bad;
  if (!reader.Error().empty())
    return CvdbfFail(kExitFault, source + ": line " + std::to_string(reader.Line()) + ": " + reader.Error());
  const size_t replaced = builder.Replaced;

  // The input read a second time must give the rows checked: its header
  // first, every row on the way, and at the end the same bytes as the first
  // reading (a file another program rewrote in between gives other values).
  CsvInput again(input.FromStart());
  int refused = 0;
  auto changed = [&]() {
    refused = CvdbfFail(kExitFault, source + ": changed while it was being appended");
    return false;
  };
  const bool sameHeader = again.Next(row) && std::equal(row.begin(), row.end(), names.begin(), names.end());
  auto nextRow = [&](long number) {
    if (!sameHeader || !again.Next(row)) return changed();
    refused = builder.Build(row, number);
    return refused == 0;
  };
  auto sameBytes = [&]() {
    again.Drain();
    return again.Digest() == reader.Digest() || changed();
  };

  // Under the run's table lock nobody appends in between: records go out in
  // blocks, and a failure takes the whole run back (table, memo and index
  // files as they were, header included). The index locks come first, as
  // every writer takes them. Record by record, others may append in between:
  // the rows written stay.
  size_t done = 0;
  bool failed = false;
  if (!shared) {
    if (!table->LockIndexFiles()) return EngineFailure(path);
    if (!table->LockTable()) {
      table->UnlockIndexFiles();
      return EngineFailure(path);
    }
    std::vector<TcvDiskFile*> journaled{table.get()};
    for (int32_t k = 1; k <= table->FieldCount; ++k)
      if (TcvDiskFile* memo = table->Field(k)->IsMemo() ? table->MemoFile(k) : nullptr) journaled.push_back(memo);
    for (const auto& file : table->IndexFiles)
      if (file && file->Disk) journaled.push_back(file->Disk.get());
    const std::array<uint8_t, cvdbf::kTableHeaderSize> headerWas = table->HeaderImage;
    const int32_t countWas = table->RecordCount;
    const TcvFileState stateWas = table->State;
    for (TcvDiskFile* file : journaled) file->BeginJournal();
    const size_t length = table->RecordLength;
    const int32_t perBlock = int32_t(std::max<size_t>(1, (size_t(1) << 20) / std::max<size_t>(1, length)));
    std::vector<uint8_t> block(size_t(perBlock) * length);
    int32_t held = 0;
    failed = HasEngineErrors();
    for (long r = 1; r <= rows && !failed; ++r) {
      failed = !nextRow(r);
      for (size_t m = 0; m < builder.MemoCount() && !failed; ++m) {
        const MemoValue& memo = builder.Memos()[m];
        failed = !table->MemoWrite(memo.Field, memo.Bytes.data(), uint32_t(memo.Bytes.size()));
      }
      if (failed) break;
      std::copy_n(table->RecordBuffer.begin(), length, block.begin() + std::ptrdiff_t(size_t(held) * length));
      if (++held == perBlock || r == rows) {
        failed = !table->AppendRecords(block.data(), held) || HasEngineErrors();
        held = 0;
      }
    }
    if (!failed && rows > 0) failed = !sameBytes();
    if (failed) {
      for (auto it = journaled.rbegin(); it != journaled.rend(); ++it) (*it)->RollBack();
      table->DiscardIndexChanges();
      table->HeaderImage = headerWas;
      table->RecordCount = countWas;
      table->State = stateWas;
    } else {
      for (TcvDiskFile* file : journaled) file->EndJournal();
      done = size_t(rows);
    }
    table->ReleaseLock();
    table->UnlockIndexFiles();
  } else {
    MemoTakeBack memos(*table);
    failed = HasEngineErrors();
    for (long r = 1; r <= rows && !failed; ++r) {
      table->BlankRecord();
      if (!nextRow(r)) {
        failed = true;
        break;
      }
      const bool deleted = table->RecordBuffer[0] == '*';
      const bool withMemos = builder.MemoCount() > 0;
      if (withMemos) memos.Begin();
      bool written = true;
      for (size_t m = 0; m < builder.MemoCount() && written; ++m) {
        const MemoValue& memo = builder.Memos()[m];
        memos.Before();
        written = table->MemoWrite(memo.Field, memo.Bytes.data(), uint32_t(memo.Bytes.size()));
        if (written) memos.Wrote(table->MemoBlock(memo.Field));
      }
      if (withMemos) memos.Written();
      // Append writes the deletion flag as present; a deleted row is marked afterwards.
      const bool appended = written && table->Append();
      if (withMemos) {
        if (appended)
          memos.Keep();
        else
          memos.GiveBack();
      }
      failed = !appended || (deleted && !table->DeleteRecord()) || HasEngineErrors();
      if (!failed) ++done;
    }
    if (!failed && rows > 0) failed = !sameBytes();
  }
  table->Close();
  if (failed || HasEngineErrors()) {
    const std::string what =
        !shared ? "the table is unchanged"
        : done == size_t(rows)
            ? "appended " + std::to_string(done) + " records as read the second time"
            : "appended " + std::to_string(done) + " of " + std::to_string(rows) + " records before the failure";
    if (refused != 0 && !HasEngineErrors()) return CvdbfFail(refused, path + ": " + what);
    return EngineFailure(path + ": " + what, "the engine refused");
  }
  std::printf("appended %ld record%s\n", rows, rows == 1 ? "" : "s");
  if (replaced > 0) std::printf("replaced %zu unmappable character%s with '?'\n", replaced, replaced == 1 ? "" : "s");
  return kExitOk;
}

const CvdbfRegistration registration({"append", "records from a CSV file", kUsage, Run});

}  // namespace
