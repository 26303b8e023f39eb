// The bulk operations of the table handler: packing and the field scan.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/expr/dates.h"
#include "engine/expr/evaluator.h"
#include "engine/index/cdxfile.h"
#include "engine/storage/fileservices.h"
#include "engine/table/indexfactory.h"
#include "engine/table/tablehandler.h"

// The search text as ScanForValue compares it.
struct TcvScanPattern {
  std::string Text;          // stars removed; upper case when case-insensitive
  bool CaseInsensitive = false;
  bool WholeField = false;
  bool LeadingStar = false;  // the match may start anywhere
  bool TrailingStar = false; // anything may follow the match
  bool Wildcards = false;    // '?' matches any one character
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
  std::unique_ptr<TcvMemoFile> memo = cvMakeMemoFile(this, Mode, Version, Name);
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
  TcvIndexTag* const master = MasterTag;
  const bool cacheWas = ReadAheadOn;
  std::unique_ptr<TcvMemoFile> memo = HasMemo ? OpenMemoObject() : nullptr;
  MasterTag = nullptr;
  SetReadAhead(true);
  const int32_t total = RecordCount;
  StatusHook(-1, 11, total);

  // Records are moved with plain writes: the indexes are rebuilt afterwards
  // whenever a record moved, so upkeep per record would be wasted work.
  int32_t kept = 0;
  int32_t untouched = 0;  // after a failure: the first record still in its place
  for (int32_t j = 1; j <= total; ++j) {
    const int64_t from = int64_t(HeaderLength) + int64_t(j - 1) * RecordLength;
    if (!Read(from, RecordBuffer.data(), RecordLength)) {
      untouched = j;
      break;
    }
    CurrentRecord = j;
    if (!IsDeleted()) {
      if (j != kept + 1) {
        State = fsModified;
        const int64_t to = int64_t(HeaderLength) + int64_t(kept) * RecordLength;
        if (!Write(to, RecordBuffer.data(), RecordLength)) {
          untouched = j;
          break;
        }
      }
      ++kept;
    } else if (memo) {
      // The memo blocks of a removed record go back to the file's free list
      // (dBase IV; the other flavours never reuse blocks).
      for (const TcvFieldDescriptor& f : Fields) {
        if (f.Type != 'M' && f.Type != 'B' && f.Type != 'G') continue;
        const uint32_t block = MemoBlock(f.Number);
        if (block == 0) continue;
        memo->CurrentBlock = block;
        memo->FreeBlocks();
      }
    }
    StatusHook(11, j, 0);
  }
  // A read or write that failed has been reported. Nothing is cut off then:
  // the records not yet moved stay where they are, and the places between the
  // moved ones and them (deleted records, or old copies of moved ones) become
  // blank deleted records so that no record shows twice; a later pack
  // finishes. Blank, because an old copy names the memo blocks of its moved
  // twin and a deleted one names blocks already released: a later pack must
  // not release either again.
  if (untouched != 0) {
    std::vector<uint8_t> hole(RecordLength, ' ');
    hole[0] = '*';
    for (int32_t k = kept + 1; k < untouched; ++k)
      Write(int64_t(HeaderLength) + int64_t(k - 1) * RecordLength, hole.data(), RecordLength);
    kept = total;
  }

  if (kept < total) {
    RecordCount = kept;
    const int64_t end = int64_t(HeaderLength) + int64_t(kept) * RecordLength;
    const uint8_t mark = cvEOFMark;
    if (Write(end, &mark, 1)) Truncate(end + 1);
    CacheStart = -1;
  }
  State = fsModified;
  StatusHook(0, 0, 0);
  memo.reset();
  if (kept < total) RebuildAllIndexes();
  ReleaseLock();
  MasterTag = master;
  SetReadAhead(cacheWas);
  if (MasterTag) MasterTag->ResetPath(0);
  return GoTo(RecFirst);
}

void TcvTableHandler::RebuildAllIndexes() {
  TcvIndexTag* const master = MasterTag;
  const bool cacheWas = ReadAheadOn;
  // The builds walk the table in file order: through the cache.
  MasterTag = nullptr;
  SetReadAhead(true);
  building_ = true;
  for (auto& file : IndexFiles)
    if (file) file->Reindex();
  building_ = false;
  SetReadAhead(cacheWas);
  MasterTag = master;
  if (MasterTag) MasterTag->ResetPath(0);
  GoTo(RecFirst);
}

// ---------------------------------------------------------------------------
// Creating an index

int32_t TcvTableHandler::CreateIndex(std::string_view fileName, std::string_view tagName, std::string_view keyExpr,
                                     std::string_view forExpr, int32_t duplicates, int32_t sortCode) {
  const bool cacheWas = ReadAheadOn;
  CloseIndexFiles();
  SetReadAhead(true);
  const std::string given = NormalizeFileName(fileName, " \"");
  const std::string full = IndexFileName(given);
  std::string tag = tagName.size() >= 1 && tagName.size() <= 31 ? std::string(tagName) : std::string();
  std::string format = cvIndexFormat(given);
  if (format.empty()) format = ".NDX";
  std::string key(keyExpr);
  std::string condition(forExpr);
  NormalizeExpression(key);
  NormalizeExpression(condition);
  const bool general = sortCode == 7 || sortCode == 8;

  std::unique_ptr<TcvIndexFile> file;
  bool attempted = true;
  if (format == ".CDX" || format == ".MDX") {
    if (tag.empty()) {
      Report(ecTagFieldEmpty, scCreateTag, "Tag Field is Empty");
      attempted = false;
    } else {
      file = cvMakeIndexFile(format, this, full, cvCreateMode);
      if (file && format == ".CDX") {
        if (general) Report(ecGeneralCollateInvalid, scCreateTag, "General Collate Invalid");
        cvNewTagCollation = general ? 2 : 1;
      }
    }
  } else if (format == ".NTX" || format == ".NDX") {
    tag = cvfs::BaseName(full);
    file = cvMakeIndexFile(format, this, full, cvCreateMode);
  }
  if (attempted) {
    if (file && file->Opened) {
      file->CollateGeneral = general;
      const int32_t mapped = sortCode == 7 ? 0 : sortCode == 8 ? 1 : sortCode;
      building_ = true;
      file->CreateTag(tag, key, condition, mapped == 0, duplicates == 0);
      building_ = false;
    } else {
      Report(file && file->BadIndex ? ecBadIndexFile : ecFileNotFound, scInform, full);
    }
  }
  file.reset();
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
  const bool isNumber = !trimmed.empty() && cvParseNumber(trimmed, number);
  const double number48 = AsReal48(number);
  const bool logical = std::strchr(cvTrueLetters, text.front()) != nullptr;

  StatusHook(-1, 21, RecordCount);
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
        case 'C':
          position = MatchText(GetText(k), pattern);
          break;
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
        case 'M':
          position = MatchMemo(k, pattern);
          break;
        default:
          break;
      }
    }
    if (position != 0) break;
    StatusHook(21, examined, 0);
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
  StatusHook(0, examined, 0);
  return uint16_t(std::min<size_t>(position, 0xFFFF));
}
