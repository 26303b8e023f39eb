// The bulk operations of the table handler: packing and the field scan.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/progress.h"
#include "engine/base/strings.h"
#include "engine/expr/evaluator.h"
#include "engine/storage/dates.h"
#include "engine/storage/fileservices.h"
#include "engine/table/indexfactory.h"
#include "engine/table/indexstage.h"
#include "engine/table/tablehandler.h"

// The search text as ScanForValue compares it.
struct TcvScanPattern {
  std::string Text;  // stars removed; upper case when case-insensitive
  bool CaseInsensitive = false;
  bool WholeField = false;
  bool LeadingStar = false;   // the match may start anywhere
  bool TrailingStar = false;  // anything may follow the match
  bool Wildcards = false;     // '?' matches any one character
};

namespace {

constexpr size_t kMaxPattern = 255;

TcvScanPattern PreparePattern(std::string_view text, uint16_t flags) {
  TcvScanPattern p;
  p.Text.assign(text.substr(0, kMaxPattern));
  p.CaseInsensitive = (flags & sfCaseInsensitive) != 0;
  if (p.CaseInsensitive) AnsiUpperBuff(p.Text.data(), p.Text.size());
  p.WholeField = (flags & sfWholeField) != 0;
  if ((flags & sfPattern) != 0) {
    p.LeadingStar = !p.Text.empty() && p.Text.front() == '*';
    if (p.LeadingStar) p.Text.erase(0, 1);
    p.TrailingStar = !p.Text.empty() && p.Text.back() == '*';
    if (p.TrailingStar) p.Text.pop_back();
    p.Wildcards = !p.LeadingStar && p.Text.find('?') != std::string::npos;
    if (p.LeadingStar || p.TrailingStar || p.Wildcards) p.WholeField = false;
  } else {
    p.LeadingStar = (flags & sfAnchored) == 0;
    p.TrailingStar = (flags & sfWholeField) == 0;
  }
  return p;
}

// Position (1-based) of the pattern in the field text, 0 when it does not match.
//
// A leading star without a trailing one asks for a field that ends with the
// text; the first occurrence need not be the one at the end ("sonson" ends
// with "son"), so that case looks at the end of the field directly.
size_t MatchText(std::string f, const TcvScanPattern& p) {
  const std::string& pat = p.Text;
  if (f.size() < pat.size()) return 0;
  if (p.CaseInsensitive) AnsiUpperBuff(f.data(), f.size());
  if (p.Wildcards) {
    for (size_t i = 0; i < pat.size(); ++i)
      if (pat[i] == '?') f[i] = '?';
  }
  if (p.WholeField) return f == pat ? 1 : 0;
  if (p.LeadingStar && !p.TrailingStar) {
    const std::string_view trimmed = TrimRight(f);
    if (trimmed.size() < pat.size()) return 0;
    const size_t at = trimmed.size() - pat.size();
    return trimmed.substr(at) == pat ? at + 1 : 0;
  }
  const size_t found = f.find(pat);
  if (found == std::string::npos) return 0;
  size_t a = found + 1;
  if (a >= 2 && !p.LeadingStar) return 0;
  if (!p.TrailingStar) {
    const size_t trimmed = TrimRight(f).size();
    if (a + pat.size() - 1 < trimmed) a = 0;
  }
  return a;
}

// A value as the platform's 6-byte real holds it: 40 significant bits, and
// nothing below its smallest magnitude.
double AsReal48(long double value) {
  if (value == 0 || !std::isfinite(value)) return double(value);
  int exponent = 0;
  const long double mantissa = std::frexp(value, &exponent);  // 0.5 <= |m| < 1
  if (exponent < -128) return 0.0;
  return double(std::ldexp(std::round(std::ldexp(mantissa, 40)), exponent - 40));
}

}  // namespace

// ---------------------------------------------------------------------------
// Memo access of the bulk operations

std::unique_ptr<TcvMemoFile> TcvTableHandler::OpenMemoObject() {
  if (!HasMemo) return nullptr;
  std::unique_ptr<TcvMemoFile> memo = cvmemo::MakeMemoFile(this, Mode, Version, Path);
  if (!memo || (memo->ObjType != otDBTMemo && memo->ObjType != otFPTMemo)) return nullptr;
  memo->SetLockProtocol(Protocol);
  return memo;
}

// Lines are tested in order; the position counts each earlier line with its
// line end as two characters.
size_t TcvTableHandler::MatchMemo(int32_t k, const TcvScanPattern& pattern) {
  if (!MemoLoad(k)) return 0;
  size_t offset = 0;
  const int32_t lines = MemoLineCount(k);
  for (int32_t n = 1; n <= lines; ++n) {
    const std::string line = MemoLine(k, n);
    const size_t at = MatchText(line, pattern);
    if (at != 0) return offset + at;
    offset += line.size() + 2;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Whole-file rewrites of the index files

std::vector<std::string> TcvTableHandler::IndexFileNames() const {
  std::vector<std::string> names;
  for (const auto& file : IndexFiles)
    if (file && file->Disk) names.push_back(file->Disk->Path);
  return names;
}

bool TcvTableHandler::TagExpressionsEvaluate() {
  for (const auto& file : IndexFiles) {
    if (!file) continue;
    for (int32_t i = 0; i < file->TagCount(); ++i) {
      TcvIndexTag* tag = file->TagAt(i);
      // A tag left out for its expressions could not be kept up to date.
      if (!tag->ExpressionsUsable()) {
        Report(ecBadExpression, scEvaluate,
               (file->Disk ? file->Disk->Name : std::string()) + ": tag " + tag->TagName +
                   " cannot be kept up to date: " + tag->ExpressionProblem());
        return false;
      }
      std::string text;
      char type = 0;
      bool changed = false;
      if (!tag->EvaluateExpression(tag->KeyExpr, text, type, changed)) return false;
      if (tag->HasFor && !tag->ForExpr.empty() && !tag->EvaluateExpression(tag->ForExpr, text, type, changed))
        return false;
    }
  }
  return true;
}

void TcvTableHandler::ReopenIndexFiles(const std::vector<std::string>& names, const std::string& master) {
  CloseIndexFiles();
  for (const std::string& name : names) OpenIndexFile(name);
  if (master.empty()) return;
  for (const auto& file : IndexFiles) {
    TcvIndexTag* tag = file ? file->FindTag(master) : nullptr;
    if (!tag) continue;
    MasterTag = tag;
    MasterTagName = master;
    return;
  }
}

void TcvTableHandler::DiscardIndexFiles() {
  DropIndexLocks();
  MasterTag = nullptr;
  for (auto& file : IndexFiles) {
    if (!file) continue;
    // Writes through a closed disk file fail, and quietly: nothing stale
    // reaches the file that was just put back.
    if (file->Disk) {
      ++file->Disk->ErrorSuppression;
      file->Disk->Close();
    }
    file.reset();
  }
}

bool TcvTableHandler::StageRebuilds(const std::vector<std::string>& names,
                                    std::vector<std::unique_ptr<TcvIndexStage>>& stages) {
  for (const std::string& name : names) {
    stages.push_back(std::make_unique<TcvIndexStage>(*this, name, cvindexformat::FormatOf(name)));
    if (!stages.back()->Lock()) return false;
  }
  // The builds walk the table in file order: through the cache.
  building_ = true;
  bool built = true;
  for (auto& stage : stages) {
    built = stage->Build(true, [](TcvIndexFile& file) {
      file.Reindex();
      return true;
    });
    if (!built) break;
  }
  building_ = false;
  return built;
}

namespace {

// All stages into place, or none: a failed commit puts back those before it.
bool CommitAll(std::vector<std::unique_ptr<TcvIndexStage>>& stages) {
  for (size_t i = 0; i < stages.size(); ++i) {
    if (stages[i]->Commit()) continue;
    while (i-- > 0) stages[i]->RollBack();
    return false;
  }
  return true;
}

void RollBackAll(std::vector<std::unique_ptr<TcvIndexStage>>& stages) {
  for (auto& stage : stages) stage->RollBack();
}

}  // namespace

bool TcvTableHandler::RebuildAllIndexes() {
  const std::vector<std::string> names = IndexFileNames();
  const std::string master = MasterTag ? MasterTagName : std::string();
  const bool cacheWas = ReadAheadOn;
  // Closed first: what the open files still hold goes out now, into the
  // files that are about to be copied.
  CloseIndexFiles();
  SetReadAhead(true);
  std::vector<std::unique_ptr<TcvIndexStage>> stages;
  const bool ok = StageRebuilds(names, stages) && CommitAll(stages);
  if (ok)
    for (auto& stage : stages) stage->Keep();
  // The stages hold the whole-file locks until the files are open again.
  ReopenIndexFiles(names, master);
  stages.clear();
  SetReadAhead(cacheWas);
  if (MasterTag) MasterTag->ResetPath(0);
  GoTo(RecFirst);
  return ok;
}

// ---------------------------------------------------------------------------
// Packing

bool TcvTableHandler::PackRecords() {
  // One failure, one report: the lock's own 1112 report is held back.
  ++ErrorSuppression;
  bool locked = LockTableFull();
  --ErrorSuppression;
  // Under a table lock the caller already holds, LockTableFull only counts;
  // without the whole file the cut at the end would be refused after every
  // record had moved, so refuse before touching anything.
  if (locked && Sharing && !WholeFileLocked) {
    ReleaseLock();
    locked = false;
  }
  if (!locked) {
    cvfs::SetLastError(ecAccessDenied);
    Report(ecAccessDenied, scPackLock, Name);
    return false;
  }
  const bool cacheWas = ReadAheadOn;
  const std::string master = MasterTag ? MasterTagName : std::string();
  TcvIndexTag* const masterTag = MasterTag;
  MasterTag = nullptr;
  SetReadAhead(true);
  const int32_t total = RecordCount;
  StatusHook(cvprogress::kStart, ppPack, total);

  // First the whole plan: which records stay, which memo blocks go. A block
  // that a kept record names too (programs with other locking protocols
  // leave such cross-links) stays, or the kept memo would be overwritten.
  std::vector<uint32_t> release;
  std::vector<uint32_t> live;
  int32_t kept = 0;
  int32_t firstKept = 0;
  bool readAll = true;
  for (int32_t j = 1; j <= total && readAll; ++j) {
    readAll = Read(int64_t(HeaderLength) + int64_t(j - 1) * RecordLength, RecordBuffer.data(), RecordLength);
    if (!readAll) break;
    const bool deleted = IsDeleted();
    if (!deleted) {
      ++kept;
      if (firstKept == 0) firstKept = j;
    }
    if (!HasMemo) continue;
    for (const TcvFieldDescriptor& f : Fields) {
      if (f.Type != 'M' && f.Type != 'B' && f.Type != 'G') continue;
      const uint32_t block = MemoBlock(f.Number);
      if (block != 0) (deleted ? release : live).push_back(block);
    }
  }
  std::sort(live.begin(), live.end());
  std::sort(release.begin(), release.end());
  release.erase(std::unique(release.begin(), release.end()), release.end());
  std::erase_if(release, [&](uint32_t b) { return std::binary_search(live.begin(), live.end(), b); });

  bool ok = readAll;
  const bool removing = ok && kept < total;
  std::unique_ptr<TcvMemoFile> memo;
  std::vector<std::string> names;
  std::vector<std::unique_ptr<TcvIndexStage>> stages;
  if (removing) {
    // Checks before the first byte changes.
    if (!release.empty()) {
      memo = OpenMemoObject();
      ok = memo != nullptr;
      if (ok && memo->ReadOnly) {
        memo->ReportIfError(ecAccessDenied, scDiskOpen);
        ok = false;
      }
    }
    if (ok && firstKept > 0 && !IndexFiles.empty()) {
      ok = TcvDBFFile::GoTo(firstKept) && TagExpressionsEvaluate();
    }
    names = IndexFileNames();
    CloseIndexFiles();
    for (size_t i = 0; ok && i < names.size(); ++i) {
      stages.push_back(std::make_unique<TcvIndexStage>(*this, names[i], cvindexformat::FormatOf(names[i])));
      ok = stages.back()->Lock();
    }
  }
  if (removing && ok) {
    const std::array<uint8_t, cvdbf::kTableHeaderSize> headerWas = HeaderImage;
    const TcvFileState stateWas = State;
    BeginJournal();
    // Records are moved with plain writes: the indexes are built afterwards.
    int32_t to = 0;
    for (int32_t j = 1; j <= total && ok; ++j) {
      const int64_t from = int64_t(HeaderLength) + int64_t(j - 1) * RecordLength;
      ok = Read(from, RecordBuffer.data(), RecordLength);
      if (ok && !IsDeleted()) {
        if (j != to + 1)
          ok = Write(int64_t(HeaderLength) + int64_t(to) * RecordLength, RecordBuffer.data(), RecordLength);
        ++to;
      }
      StatusHook(ppPack, j, 0);
    }
    const int64_t end = int64_t(HeaderLength) + int64_t(kept) * RecordLength;
    const uint8_t mark = cvEOFMark;
    ok = ok && Write(end, &mark, 1) && Truncate(end + 1);
    CacheStart = -1;
    RecordCount = kept;
    if (ok) {
      building_ = true;
      for (auto& stage : stages) {
        ok = stage->Build(true, [](TcvIndexFile& file) {
          file.Reindex();
          return true;
        });
        if (!ok) break;
      }
      building_ = false;
    }
    ok = ok && CommitAll(stages);
    if (ok && memo) {
      memo->BeginJournal();
      for (const uint32_t block : release) {
        memo->ErrorCode = 0;
        memo->CurrentBlock = block;
        memo->FreeBlocks();
        if (memo->ErrorCode != 0 && memo->ErrorCode != ecShortRead) ok = false;
        if (!ok) break;
      }
    }
    // The header goes out now, not at the close: a failure to write it must
    // still find the old bytes kept.
    if (ok) {
      State = fsModified;
      ok = WriteHeader(false);
    }
    if (ok) {
      EndJournal();
      if (memo) memo->EndJournal();
      for (auto& stage : stages) stage->Keep();
    } else {
      if (memo) memo->RollBack();
      RollBackAll(stages);
      RollBack();
      RecordCount = total;
      HeaderImage = headerWas;
      State = stateWas;
      CacheStart = -1;
    }
  }
  StatusHook(cvprogress::kEnd, 0, 0);
  memo.reset();
  if (removing) {
    ReopenIndexFiles(names, master);
    stages.clear();
  } else {
    MasterTag = masterTag;
  }
  ReleaseLock();
  SetReadAhead(cacheWas);
  if (MasterTag) MasterTag->ResetPath(0);
  const bool moved = GoTo(RecFirst);
  return ok && moved;
}

// ---------------------------------------------------------------------------
// Creating an index

int32_t TcvTableHandler::CreateIndex(std::string_view fileName, std::string_view tagName, std::string_view keyExpr,
                                     std::string_view forExpr, int32_t duplicates, int32_t sortCode) {
  const bool cacheWas = ReadAheadOn;
  CloseIndexFiles();
  SetReadAhead(true);
  const std::string given = cvfs::TrimName(fileName);
  const std::string full = IndexFileName(given);
  std::string tag = tagName.size() >= 1 && tagName.size() <= 31 ? std::string(tagName) : std::string();
  std::string format = cvindexformat::FormatOf(given);
  if (format.empty()) format = ".NDX";
  const TcvIndexTraits* traits = cvindexformat::Traits(format);
  std::string key(keyExpr);
  std::string condition(forExpr);
  NormalizeExpression(key);
  NormalizeExpression(condition);
  const bool general = sortCode == sortGeneralAscending || sortCode == sortGeneralDescending;
  const bool ascending = sortCode == sortAscending || sortCode == sortGeneralAscending;

  bool attempted = traits != nullptr;
  if (!traits) {
    Report(ecFileNotFound, scInform, full);
  } else if (!traits->TagNameRequired) {
    tag = NormalizeFileName(cvfs::BaseName(full), "");
  } else if (tag.empty()) {
    Report(ecTagFieldEmpty, scCreateTag, "Tag Field is Empty");
    attempted = false;
  } else if (general && traits->General == TcvGeneralCollation::NamedInHeader) {
    Report(ecGeneralCollateInvalid, scCreateTag, "General Collate Invalid");
  }
  if (attempted) {
    // A file of several tags keeps the others; a single-order file is new.
    TcvIndexStage stage(*this, full, format);
    building_ = true;
    // Records appended between our open and the lock are in the file's other
    // tags already: the new tag is built from the count as it stands under the lock.
    const bool built = stage.Lock() && RefreshHeader() && stage.Build(traits->SeveralTags, [&](TcvIndexFile& file) {
      file.CollateGeneral = general;
      return file.CreateTag(tag, key, condition, ascending, duplicates == 0);
    });
    building_ = false;
    if (built && stage.Commit()) {
      // Only now may the table call the file its production index.
      const uint8_t flagsWere = HeaderFlags;
      cvindexformat::MakeIndexFile(format, this, full, Mode).reset();
      bool marked = true;
      if (HeaderFlags != flagsWere) {
        if (State == fsOpen) State = fsModified;
        marked = WriteHeader(false);
      }
      if (marked)
        stage.Keep();
      else
        stage.RollBack();
    }
  }
  SetReadAhead(cacheWas);
  return 0;
}

// ---------------------------------------------------------------------------
// Field scan

uint16_t TcvTableHandler::ScanForValue(std::string_view text, uint16_t& field, int32_t limit, int32_t& recNo) {
  if (field > FieldCount || text.empty()) return 0;
  const TcvScanPattern pattern = PreparePattern(text, ScanFlags);
  const std::string trimmed(TrimRight(TrimLeft(text)));
  const int32_t date = TextToDayNumber(trimmed);
  long double number = 0;
  const bool isNumber = !trimmed.empty() && cvdbf::ParseNumber(trimmed, number);
  const double number48 = AsReal48(number);
  const bool logical = std::strchr(cvTrueLetters, text.front()) != nullptr;

  StatusHook(cvprogress::kStart, ppScan, RecordCount);
  const int32_t returnTo = CurrentRecord;
  TcvIndexTag* const master = MasterTag;
  const bool cacheWas = ReadAheadOn;
  if ((ScanFlags & sfKeepOrder) == 0) MasterTag = nullptr;
  if (!MasterTag) SetReadAhead(true);

  if (recNo != 0) {
    GoTo(recNo);
    SkipBy(1);
  } else {
    GoTo(RecFirst);
  }

  const uint16_t only = field;
  const int32_t firstField = only == 0 ? 1 : only;
  const int32_t lastField = only == 0 ? FieldCount : only;
  int32_t examined = 0;
  size_t position = 0;
  while (!EndOfTable && (limit == 0 || CurrentRecord <= limit) && position == 0) {
    ++examined;
    for (int32_t k = firstField; k <= lastField && position == 0; ++k) {
      field = uint16_t(k);
      const TcvFieldDescriptor& f = Fields[size_t(k - 1)];
      switch (f.Type) {
        case 'C': position = MatchText(GetText(k), pattern); break;
        case 'N':
        case 'F':
          if (isNumber && AsReal48(GetNumber(k)) == number48) position = 1;
          break;
        case 'D':
          if (date > 0 && GetDate(k) == date) position = 1;
          break;
        case 'L':
          if (only != 0 && GetLogical(k) == logical) position = 1;
          break;
        case 'M': position = MatchMemo(k, pattern); break;
        default: break;
      }
    }
    if (position != 0) break;
    StatusHook(ppScan, examined, 0);
    GoTo(RecNext);
  }

  MasterTag = master;
  SetReadAhead(cacheWas);
  if (position != 0) {
    recNo = CurrentRecord;
    GoTo(CurrentRecord);
  } else if (returnTo >= 1) {
    GoTo(returnTo);
  }
  StatusHook(cvprogress::kEnd, examined, 0);
  return uint16_t(std::min<size_t>(position, 0xFFFF));
}
