// MemDataSet: a small in-memory dataset for the framework's tests, and a data
// link that writes down what it hears.
//
// Rows live in a vector; a record's bookmark is its index (4 bytes, big-endian,
// so bytewise order is row order); the cursor is an index with -1 before the
// first and rows.size() after the last row. Stored text is Latin-1, so a
// character above U+00FF cannot be stored. New records go to the end. Log
// receives the Internal* calls and, through Record(), the dataset's events.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/datasource.h"
#include "platform/db/dberrors.h"

namespace cvdb::test {

struct Row {
  std::string name;             // NAME   string, 10 stored bytes
  std::optional<int32_t> qty;   // QTY    integer
  std::optional<double> price;  // PRICE  float
  std::optional<bool> ok;       // OK     Boolean
  std::optional<int32_t> born;  // BORN   date (day count)
  std::optional<double> seen;   // SEEN   date-time
  std::string notes;            // NOTES  memo
};

// One buffered record: its row, its index in rows, its flag and its calculated
// fields; live counts the buffers alive.
struct MemBuffer : TRecordBuffer {
  explicit MemBuffer(int* live = nullptr) : live(live) {
    if (live != nullptr) ++*live;
  }
  ~MemBuffer() override {
    if (live != nullptr) --*live;
  }
  int* live;
  Row row;
  int32_t index = -1;
  TBookmarkFlag flag = TBookmarkFlag::Current;
  std::vector<uint8_t> calc;
};

class MemDataSet : public TDataSet {
 public:
  explicit MemDataSet(int rowCount = 0) {
    for (int i = 0; i < rowCount; ++i) rows.push_back(Row{"R" + std::to_string(i), i, i * 1.5, i % 2 == 0, {}, {}, {}});
  }
  ~MemDataSet() override { Close(); }

  std::vector<Row> rows;
  std::vector<std::string> log;
  bool readOnly = false;
  bool failOpen = false;
  int failPost = 0;  // so many InternalPost calls throw first
  int liveBuffers = 0;

  std::string Name() { return FieldByName("NAME").AsString(); }
  int32_t Qty() { return FieldByName("QTY").AsInteger(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Row& r : rows) names.push_back(r.name);
    return names;
  }
  static TBookmark MarkOf(int32_t index) {
    return {uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8), uint8_t(index)};
  }
  // Every before/after event, OnNewRecord included, goes to the log by name.
  void Record() {
    auto to = [this](const char* name) { return [this, name](TDataSet&) { log.emplace_back(name); }; };
    BeforeOpen = to("BeforeOpen"), AfterOpen = to("AfterOpen"), BeforeClose = to("BeforeClose");
    AfterClose = to("AfterClose"), BeforeInsert = to("BeforeInsert"), AfterInsert = to("AfterInsert");
    BeforeEdit = to("BeforeEdit"), AfterEdit = to("AfterEdit"), BeforePost = to("BeforePost");
    AfterPost = to("AfterPost"), BeforeCancel = to("BeforeCancel"), AfterCancel = to("AfterCancel");
    BeforeDelete = to("BeforeDelete"), AfterDelete = to("AfterDelete"), BeforeScroll = to("BeforeScroll");
    AfterScroll = to("AfterScroll"), OnNewRecord = to("OnNewRecord");
  }

  bool GetFieldData(const TField& field, void* buffer) override {
    const MemBuffer* b = StateBuffer();
    if (b == nullptr) return false;
    if (field.FieldNo() <= 0) {
      const uint8_t* slot = b->calc.data() + field.Offset();
      if (slot[0] != 0 && buffer != nullptr) std::memcpy(buffer, slot + 1, size_t(field.DataSize()));
      return slot[0] != 0;
    }
    const Row& r = b->row;
    auto put = [&](const auto& v) {
      if (!v) return false;
      if (buffer != nullptr) std::memcpy(buffer, &*v, sizeof *v);
      return true;
    };
    switch (field.FieldNo()) {
      case 1:
        if (buffer != nullptr) {
          std::memset(buffer, 0, size_t(field.DataSize()));
          std::memcpy(buffer, r.name.data(), r.name.size());
        }
        return !r.name.empty();
      case 2: return put(r.qty);
      case 3: return put(r.price);
      case 4: {
        const std::optional<uint8_t> byte = r.ok ? std::optional<uint8_t>(*r.ok ? 1 : 0) : std::nullopt;
        return put(byte);
      }
      case 5: return put(r.born);
      case 6: return put(r.seen);
      default: return true;
    }
  }

  void SetFieldData(TField& field, const void* buffer) override {
    const TDataSetState s = State();
    if (s == TDataSetState::Browse || s == TDataSetState::Inactive || s == TDataSetState::OldValue)
      DatabaseError(SNotEditing);
    MemBuffer* b = StateBuffer();
    if (field.FieldNo() <= 0) {
      uint8_t* slot = b->calc.data() + field.Offset();
      slot[0] = buffer != nullptr;
      if (buffer != nullptr) std::memcpy(slot + 1, buffer, size_t(field.DataSize()));
    } else {
      if (s == TDataSetState::CalcFields) DatabaseError(SNotEditing);
      field.Validate(buffer);
      Row& r = b->row;
      auto take = [&](auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        if (buffer == nullptr) {
          v.reset();
        } else {
          T x;
          std::memcpy(&x, buffer, sizeof x);
          v = x;
        }
      };
      switch (field.FieldNo()) {
        case 1: r.name = buffer != nullptr ? static_cast<const char*>(buffer) : ""; break;
        case 2: take(r.qty); break;
        case 3: take(r.price); break;
        case 4:
          if (buffer == nullptr)
            r.ok.reset();
          else
            r.ok = *static_cast<const uint8_t*>(buffer) != 0;
          break;
        case 5: take(r.born); break;
        case 6: take(r.seen); break;
      }
    }
    if (s != TDataSetState::CalcFields && s != TDataSetState::Filter && s != TDataSetState::NewValue)
      DataEvent(TDataEvent::FieldChange, reinterpret_cast<intptr_t>(&field));
  }

  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;

  // Latin-1: one stored byte per character up to U+00FF.
  size_t Translate(std::string_view src, std::string& dest, bool toStored) override {
    dest.clear();
    for (size_t i = 0; i < src.size(); ++i) {
      const auto c = uint8_t(src[i]);
      if (!toStored) {
        if (c < 0x80) {
          dest += char(c);
        } else {
          dest += char(0xC0 | (c >> 6));
          dest += char(0x80 | (c & 0x3F));
        }
      } else if (c < 0x80) {
        dest += char(c);
      } else if ((c == 0xC2 || c == 0xC3) && i + 1 < src.size()) {
        dest += char(((c & 0x1F) << 6) | (uint8_t(src[++i]) & 0x3F));
      } else {
        return i;
      }
    }
    return std::string::npos;
  }

  MemBuffer& Buf() { return static_cast<MemBuffer&>(*ActiveBuffer()); }

 protected:
  void InternalOpen() override {
    InternalInitFieldDefs();
    if (failOpen) DatabaseError("cannot open");
    open_ = true;
    InternalFirst();
  }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    FieldDefs().Add("NAME", TFieldType::String, 11, false, 1);
    FieldDefs().Add("QTY", TFieldType::Integer, 0, false, 2);
    FieldDefs().Add("PRICE", TFieldType::Float, 0, false, 3);
    FieldDefs().Add("OK", TFieldType::Boolean, 0, false, 4);
    FieldDefs().Add("BORN", TFieldType::Date, 0, false, 5);
    FieldDefs().Add("SEEN", TFieldType::DateTime, 0, false, 6);
    FieldDefs().Add("NOTES", TFieldType::Memo, 0, false, 7);
  }
  void InternalClose() override { open_ = false; }
  bool IsCursorOpen() const override { return open_; }
  std::unique_ptr<TRecordBuffer> AllocRecordBuffer() override {
    auto b = std::make_unique<MemBuffer>(&liveBuffers);
    b->calc.assign(size_t(CalcFieldsSize()), 0);
    return b;
  }
  TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) override {
    const auto n = int32_t(rows.size());
    switch (mode) {
      case TGetMode::Next: {
        int32_t p = pos_ + 1;
        while (p < n && !Accept(p)) ++p;
        pos_ = std::min(p, n);
        if (p >= n) return TGetResult::Eof;
        break;
      }
      case TGetMode::Prior: {
        int32_t p = std::min(pos_, n) - 1;
        while (p >= 0 && !Accept(p)) --p;
        pos_ = std::max(p, -1);
        if (p < 0) return TGetResult::BOF;
        break;
      }
      case TGetMode::Current:
        if (pos_ < 0) return TGetResult::BOF;
        if (pos_ >= n) return TGetResult::Eof;
        if (!Accept(pos_)) {
          if (doCheck) DatabaseError("record not available");
          return TGetResult::Error;
        }
        break;
    }
    auto& b = static_cast<MemBuffer&>(buffer);
    b.row = rows[size_t(pos_)];
    b.index = pos_;
    b.flag = TBookmarkFlag::Current;
    GetCalcFields(b);
    return TGetResult::OK;
  }
  int32_t GetRecordSize() override { return 0; }
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = int32_t(rows.size()); }
  void InternalSetToRecord(TRecordBuffer& buffer) override { pos_ = static_cast<MemBuffer&>(buffer).index; }
  void InternalGotoBookmark(const TBookmark& bookmark) override {
    const int32_t i = (bookmark[0] << 24) | (bookmark[1] << 16) | (bookmark[2] << 8) | bookmark[3];
    if (i < 0 || i >= int32_t(rows.size())) DatabaseError("bad bookmark");
    pos_ = i;
  }
  int32_t GetBookmarkSize() override { return 4; }
  void GetBookmarkData(const TRecordBuffer& buffer, TBookmark& data) override {
    data = MarkOf(static_cast<const MemBuffer&>(buffer).index);
  }
  void SetBookmarkData(TRecordBuffer& buffer, const TBookmark& data) override {
    static_cast<MemBuffer&>(buffer).index = (data[0] << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
  }
  TBookmarkFlag GetBookmarkFlag(const TRecordBuffer& buffer) override {
    return static_cast<const MemBuffer&>(buffer).flag;
  }
  void SetBookmarkFlag(TRecordBuffer& buffer, TBookmarkFlag flag) override {
    static_cast<MemBuffer&>(buffer).flag = flag;
  }
  void InternalInitRecord(TRecordBuffer& buffer) override {
    auto& b = static_cast<MemBuffer&>(buffer);
    b.row = Row{};
    b.index = -1;
  }
  void InternalEdit() override {
    log.emplace_back("InternalEdit");
    old_.row = rows[size_t(pos_)];
  }
  void InternalInsert() override { log.emplace_back("InternalInsert"); }
  void InternalPost() override {
    log.emplace_back("InternalPost");
    if (failPost > 0) {
      --failPost;
      DatabaseError("disk full");
    }
    if (State() == TDataSetState::Edit) {
      rows[size_t(pos_)] = Buf().row;
    } else {
      rows.push_back(Buf().row);
      pos_ = int32_t(rows.size()) - 1;
    }
  }
  void InternalCancel() override { log.emplace_back("InternalCancel"); }
  void InternalDelete() override {
    log.emplace_back("InternalDelete");
    rows.erase(rows.begin() + pos_);
  }
  void InternalAddRecord(TRecordBuffer& buffer, bool) override { rows.push_back(static_cast<MemBuffer&>(buffer).row); }
  void ClearCalcFields(TRecordBuffer& buffer) override {
    auto& calc = static_cast<MemBuffer&>(buffer).calc;
    std::fill(calc.begin(), calc.end(), 0);
  }
  bool GetCanModify() override { return !readOnly; }
  int32_t GetRecordCount() override { return int32_t(rows.size()); }

 private:
  MemBuffer* StateBuffer() {
    switch (State()) {
      case TDataSetState::Browse:
      case TDataSetState::Edit:
      case TDataSetState::Insert:
      case TDataSetState::NewValue: return static_cast<MemBuffer*>(ActiveBuffer());
      case TDataSetState::CalcFields: return static_cast<MemBuffer*>(CalcBuffer());
      case TDataSetState::Filter: return &filter_;
      case TDataSetState::OldValue: return &old_;
      default: return nullptr;
    }
  }
  bool Accept(int32_t p) {
    if (!Filtered() || !OnFilterRecord) return true;
    filter_.row = rows[size_t(p)];
    const TDataSetState saved = SetTempState(TDataSetState::Filter);
    bool accept = true;
    OnFilterRecord(*this, accept);
    RestoreState(saved);
    return accept;
  }
  friend class MemoStream;

  bool open_ = false;
  int32_t pos_ = -1;
  MemBuffer filter_;
  MemBuffer old_;
};

// The memo of the active record; a written stream stores its bytes when destroyed.
class MemoStream : public TStream {
 public:
  MemoStream(MemDataSet& ds, TField& field, std::string bytes, bool write)
      : ds_(ds), field_(field), bytes_(std::move(bytes)), write_(write) {}
  ~MemoStream() override {
    if (!write_) return;
    try {
      ds_.Buf().row.notes = bytes_;
      ds_.DataEvent(TDataEvent::FieldChange, reinterpret_cast<intptr_t>(&field_));
    } catch (...) {
    }
  }
  int32_t Read(void* buffer, int32_t count) override {
    const auto n = int32_t(std::max<int64_t>(0, std::min<int64_t>(count, int64_t(bytes_.size()) - pos_)));
    std::memcpy(buffer, bytes_.data() + pos_, size_t(n));
    pos_ += n;
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    bytes_.resize(size_t(pos_));
    bytes_.append(static_cast<const char*>(buffer), size_t(count));
    pos_ += count;
    write_ = true;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    pos_ = (origin == soBeginning ? 0 : origin == soCurrent ? pos_ : int64_t(bytes_.size())) + offset;
    return pos_;
  }

 private:
  MemDataSet& ds_;
  TField& field_;
  std::string bytes_;
  bool write_;
  int64_t pos_ = 0;
};

inline std::unique_ptr<TStream> MemDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (!field.IsBlob()) DatabaseErrorFmt(SNotBlobField, field.DisplayName());
  const bool write = mode != TBlobStreamMode::Read;
  if (write && State() != TDataSetState::Edit && State() != TDataSetState::Insert) DatabaseError(SNotEditing);
  const MemBuffer* b = StateBuffer();
  std::string bytes = b != nullptr && mode != TBlobStreamMode::Write ? b->row.notes : std::string();
  return std::make_unique<MemoStream>(*this, field, std::move(bytes), mode == TBlobStreamMode::Write);
}

// Writes every notification it gets to a log, as "link:<what>".
class RecordingLink : public TDataLink {
 public:
  explicit RecordingLink(std::vector<std::string>& log, int32_t rows = 1) : log_(log) { SetBufferCount(rows); }

 protected:
  void ActiveChanged() override { log_.emplace_back("link:ActiveChanged"); }
  void EditingChanged() override { log_.emplace_back("link:EditingChanged"); }
  void DataSetChanged() override { log_.emplace_back("link:DataSetChanged"); }
  void DataSetScrolled(int32_t distance) override {
    log_.push_back("link:DataSetScrolled(" + std::to_string(distance) + ")");
  }
  void LayoutChanged() override { log_.emplace_back("link:LayoutChanged"); }
  void RecordChanged(TField* field) override {
    log_.push_back("link:RecordChanged(" + (field != nullptr ? field->FieldName : std::string("*")) + ")");
  }
  void UpdateData() override { log_.emplace_back("link:UpdateData"); }
  void CheckBrowseMode() override { log_.emplace_back("link:CheckBrowseMode"); }

 private:
  std::vector<std::string>& log_;
};

inline std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : " ") + item;
  return text;
}

}  // namespace cvdb::test
