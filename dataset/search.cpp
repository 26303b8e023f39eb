// TCorvaneDataSet: index files and tags, Locate, Lookup and the maintenance
// operations.
#include <functional>
#include <string>

#include "dataset/corvanedataset.h"
#include "dataset/messages.h"
#include "engine/base/chartables.h"
#include "engine/base/strings.h"
#include "engine/storage/fileservices.h"
#include "platform/db/dberrors.h"

namespace {

std::string Upper(std::string_view s) {
  std::string u(TrimLeft(TrimRight(s)));
  AnsiUpperBuff(u.data(), u.size());
  return u;
}

// A regular file (a directory of that name is no index file).
bool FileExists(const std::string& name) {
  const int32_t attributes = cvfs::Attributes(name);
  return attributes >= 0 && (attributes & cvfs::faDirectory) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Index files and the master tag

void TCorvaneDataSet::SetIndexFiles(const std::vector<std::string>& files) {
  if (&files != &indexFiles_) indexFiles_ = files;
  // An empty list leaves the open files as they are.
  if (indexFiles_.empty() || !handler_) return;
  // A pending edit is written while the files it keeps up are still open.
  CheckBrowseMode();
  try {
    OpenIndexFiles();
  } catch (...) {
    try {
      First();
    } catch (...) {
    }
    throw;
  }
  // The table went to its first record in the new order: so does the dataset.
  First();
}

void TCorvaneDataSet::OpenIndexFiles() {
  handler_->CloseIndexFiles();
  for (const std::string& line : indexFiles_) {
    const std::string file = cvfs::DefaultExtension(line, ".NDX");
    // A line with a full path names its file already.
    const std::string full = !file.empty() && file.front() == '/' ? file : FullName(file);
    if (!FileExists(full)) cvdb::DatabaseErrorFmt(cvds::SCannotFindFile, full);
    const int32_t result = handler_->OpenIndexFile(full);
    RaisePending();
    // 1 is a file that is open already: the same file twice is an error too.
    if (result > 0) cvdb::DatabaseErrorFmt(cvds::SErrorGetting, full);
  }
  handler_->SelectTag(indexName_, false);
  RaisePending();
}

void TCorvaneDataSet::SetIndexName(std::string_view name) {
  if (name == indexName_) return;
  indexName_ = std::string(name);
  if (!handler_) return;
  // The handler may stand on another buffered record than the one shown (a
  // fetch reads ahead): the shown record is the one to keep.
  const cvdb::TRecordBuffer* shown = ActiveBuffer();
  if (shown && GetBookmarkFlag(*shown) == cvdb::TBookmarkFlag::Current) {
    CursorPosChanged();
    UpdateCursorPos();
  }
  handler_->SelectTag(indexName_, true);
  RaisePending();
  try {
    Resync(cvdb::rmExact | cvdb::rmCenter);
  } catch (const std::exception&) {
    // An empty table, or a record the new order leaves out: the next move settles it.
  }
  DoAfterScroll();
}

int32_t TCorvaneDataSet::IndexTagCount() {
  CheckActive();
  int32_t count = 0;
  for (const auto& file : handler_->IndexFiles)
    if (file) count += file->TagCount();
  return count;
}

std::string TCorvaneDataSet::IndexTagName(int32_t n) {
  CheckActive();
  const TcvIndexTag* tag = handler_->TagByOrdinal(n);
  return tag ? tag->TagName : std::string();
}

std::string TCorvaneDataSet::IndexTagKey(int32_t n) {
  CheckActive();
  const TcvIndexTag* tag = handler_->TagByOrdinal(n);
  return tag ? tag->KeyExpr : std::string();
}

std::string TCorvaneDataSet::IndexTagFor(int32_t n) {
  CheckActive();
  const TcvIndexTag* tag = handler_->TagByOrdinal(n);
  return tag ? tag->ForExpr : std::string();
}

std::string TCorvaneDataSet::CurrentTagName() {
  CheckActive();
  return handler_->MasterTag ? handler_->MasterTagName : std::string();
}

int32_t TCorvaneDataSet::TagForFields(std::string_view fields) {
  CheckActive();
  const std::string wanted = Upper(fields);
  for (int32_t n = 1;; ++n) {
    const TcvIndexTag* tag = handler_->TagByOrdinal(n);
    if (!tag) return 0;
    // Files of other programs may pad their expressions with blanks.
    if (Upper(tag->KeyExpr) == wanted && TrimLeft(TrimRight(tag->ForExpr)).empty()) return n;
  }
}

void TCorvaneDataSet::SelectIndexTag(std::string_view name) {
  CheckActive();
  SetIndexName(name);
}

// ---------------------------------------------------------------------------
// Search

uint16_t TCorvaneDataSet::ScanFor(std::string_view text, uint16_t& field, int32_t limit, int32_t& recNo) {
  CheckActive();
  CheckBrowseMode();
  DisableControls();
  uint16_t position = 0;
  try {
    DoBeforeScroll();
    position = handler_->ScanForValue(text, field, limit, recNo);
    RaisePending();
    if (position > 0) {
      Resync(cvdb::rmExact | cvdb::rmCenter);
      DoAfterScroll();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return position;
}

namespace {

// The key as the table stores text; false when the table's code page cannot
// hold it, so no stored text can match it.
bool StoredKey(TCorvaneDataSet& dataSet, const cvdb::TVariant& value, std::string& key) {
  const std::string text = cvdb::VarToStr(value);
  return dataSet.Translate(text, key, true) == std::string::npos;
}

}  // namespace

bool TCorvaneDataSet::Locate(std::string_view keyFields, const cvdb::TVariant& keyValues,
                             cvdb::TLocateOptions options) {
  CheckActive();
  CheckBrowseMode();
  const std::string masterTag = CurrentTagName();
  std::string key;
  if (!StoredKey(*this, keyValues, key)) return false;
  const int32_t tagNo = TagForFields(keyFields);
  if (tagNo == 0) {
    handler_->ScanFlags = sfAnchored;
    if (options & cvdb::loPartialKey) {
      handler_->ScanFlags |= sfPattern;
      key += '*';
    }
    if (options & cvdb::loCaseInsensitive) handler_->ScanFlags |= sfCaseInsensitive;
    uint16_t field = uint16_t(handler_->FieldIndex(keyFields));
    int32_t recNo = 0;
    return ScanFor(key, field, 0, recNo) > 0;
  }

  SelectIndexTag(handler_->TagByOrdinal(tagNo)->TagName);
  bool found = false;
  try {
    DoBeforeScroll();
    CursorPosChanged();
    handler_->ExactMatch = (options & cvdb::loPartialKey) == 0;
    handler_->StayOnMiss = false;
    const int32_t recNo = GetRecNo();
    found = handler_->FindKey(key);
    RaisePending();
    if (found) {
      Resync(cvdb::rmExact | cvdb::rmCenter);
      DoAfterScroll();
    } else if (recNo > 0) {
      // 0: nothing was shown; asking for record 0 would be an error report.
      handler_->GoTo(recNo);
      RaisePending();
    }
  } catch (...) {
    // Back to the order the caller had, whatever went wrong.
    try {
      SelectIndexTag(masterTag);
    } catch (...) {
    }
    throw;
  }
  SelectIndexTag(masterTag);
  return found;
}

cvdb::TVariant TCorvaneDataSet::Lookup(std::string_view keyFields, const cvdb::TVariant& keyValues,
                                       std::string_view resultFields) {
  CheckActive();
  const int32_t recNo = GetRecNo();
  const std::string masterTag = CurrentTagName();
  std::string key;
  if (!StoredKey(*this, keyValues, key)) return {};
  const int32_t tagNo = TagForFields(keyFields);
  bool found = false;
  std::string result;
  bool tagChanged = false;
  try {
    if (tagNo > 0) {
      // FindKey places the tag and the table by itself: the master tag need
      // not be selected again (nor its first record read) on either side.
      TcvIndexTag* tag = handler_->TagByOrdinal(tagNo);
      if (handler_->MasterTag != tag) {
        tagChanged = true;
        handler_->SelectTag(tag->TagName, false);
        RaisePending();
      }
      handler_->ExactMatch = false;
      handler_->StayOnMiss = false;
      found = handler_->FindKey(key);
      RaisePending();
      if (found) {
        result = handler_->GetDisplayTextByName(resultFields);
        RaisePending();
      }
      if (tagChanged) {
        tagChanged = false;
        handler_->SelectTag(masterTag, false);
        RaisePending();
      }
    } else {
      handler_->ScanFlags = sfAnchored | sfPattern;
      uint16_t field = uint16_t(handler_->FieldIndex(keyFields));
      int32_t at = 0;
      found = handler_->ScanForValue(key, field, 0, at) > 0;
      RaisePending();
      if (found) {
        result = handler_->GetDisplayTextByName(resultFields);
        RaisePending();
      }
    }
  } catch (...) {
    // The caller's order and record come back before the error goes on.
    if (tagChanged) handler_->SelectTag(masterTag, false);
    if (recNo > 0) handler_->GoTo(recNo);
    throw;
  }
  if (recNo > 0) {
    handler_->GoTo(recNo);
    RaisePending();
  }
  if (!found) return {};
  std::string text;
  Translate(result, text, false);
  return text;
}

// ---------------------------------------------------------------------------
// Maintenance

namespace {

// The buffered records carry record numbers that packing made stale, and the
// handler has left the record they show: the dataset starts again at its
// first record, also when the engine reported a failure (raise raises it).
void SettleAfterMaintenance(TCorvaneDataSet& dataSet, const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    try {
      dataSet.First();
    } catch (...) {
    }
    throw;
  }
  dataSet.First();
}

}  // namespace

void TCorvaneDataSet::CreateIndexTag(std::string_view fileName, std::string_view tagName, std::string_view keyExpr,
                                     std::string_view forExpr, int32_t duplicates, int32_t sortCode) {
  CheckActive();
  CheckBrowseMode();
  busy_ = 1;
  DisableControls();
  try {
    handler_->CreateIndex(fileName, tagName, keyExpr, forExpr, duplicates, sortCode);
  } catch (...) {
    // An event the build ran (OnFormula) threw: the dataset must not stay busy.
    busy_ = 0;
    EnableControls();
    try {
      First();
    } catch (...) {
    }
    throw;
  }
  busy_ = 0;
  EnableControls();
  SettleAfterMaintenance(*this, [this] { RaisePending(); });
}

void TCorvaneDataSet::PackTable() {
  CheckActive();
  CheckBrowseMode();
  handler_->PackRecords();
  SettleAfterMaintenance(*this, [this] { RaisePending(); });
}

void TCorvaneDataSet::RebuildIndexes() {
  CheckActive();
  CheckBrowseMode();
  handler_->RebuildAllIndexes();
  SettleAfterMaintenance(*this, [this] { RaisePending(); });
}
