/*
 * Runs one tag of an index file: evaluates its key and FOR expressions, moves and seeks through
 * its tree of pages, and builds it from the table's records. Root and its chain of Child nodes are
 * the current path; moves and seeks leave their result in CurKey, AtBOF and AtEOF. ResetPath
 * settles Root before a search, and ReleasePath writes the path back and offers its nodes to a
 * cache that lasts only while the file is held and its counters stand still. Build drops the path,
 * feeds a TcvIndexBuilder through WalkTable and finishes with the tag header.
 */
#include "engine/index/indextag.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/progress.h"
#include "engine/base/strings.h"
#include "engine/index/indexfile.h"
#include "engine/index/indextable.h"
#include "engine/index/keyforms.h"
#include "engine/storage/dates.h"

TcvIndexTag::TcvIndexTag(TcvIndexFile* file, std::string_view tagName, int32_t headerRef, const TcvTagTraits& traits)
    : FormatName(traits.FormatName),
      TagName(tagName),
      StrWidth(traits.StrWidth),
      IndexFile(file),
      HeaderRef(headerRef),
      EntriesKeepRecNo(traits.EntriesKeepRecNo),
      KeepsPagesKeyed(traits.KeepsPagesKeyed),
      LeavesEndInParentKey(traits.LeavesEndInParentKey),
      IndexesEveryRecord(traits.IndexesEveryRecord),
      MarksMissingDates(traits.MarksMissingDates) {
  ObjType = otIndexTag;
}

TcvIndexTag::~TcvIndexTag() {
  // The format's destructor has released the path through Close; what is
  // left here can no longer be written.
  Root.reset();
  keptNodes_.clear();
  spareNodes_.clear();
  spareKeys_.clear();
}

namespace {
// Bounds of what a tag keeps: every interior page of a tag of millions of
// keys, and a share of its leaves.
constexpr size_t kMaxKeptNodes = 8192;
// Leaves share the map with interior pages and count towards kMaxKeptNodes: with 2048 leaves kept,
// interior pages are taken in until there are 6144 of them.
constexpr size_t kMaxKeptLeaves = 2048;
constexpr size_t kMaxSpareKeys = 4096;
constexpr size_t kMaxSpareNodes = 64;
}  // namespace

// A recycled key still carries its last use, so its length and both record numbers are zeroed
// before it is handed out.
std::unique_ptr<TcvIndexKey> TcvIndexTag::TakeKey() {
  if (spareKeys_.empty()) return std::make_unique<TcvIndexKey>();
  std::unique_ptr<TcvIndexKey> key = std::move(spareKeys_.back());
  spareKeys_.pop_back();
  key->Length = 0;
  key->Ref = 0;
  key->KeyRecNo = 0;
  return key;
}

// Takes ownership in every case: a key beyond the limit is deleted when owned goes out of scope,
// and null is ignored. The caller must not use the pointer afterwards.
void TcvIndexTag::GiveKey(TcvIndexKey* key) {
  std::unique_ptr<TcvIndexKey> owned(key);
  if (owned && spareKeys_.size() < kMaxSpareKeys) spareKeys_.push_back(std::move(owned));
}

// The map, the leaf queue, its start and the leaf count describe one another and must be cleared
// together. keepings_ runs on, so that no keeping number is given out twice.
void TcvIndexTag::ForgetKeptNodes() {
  keptNodes_.clear();
  keptLeaves_.clear();
  oldestLeaf_ = 0;
  keptLeafCount_ = 0;
}

// Tells whether the kept nodes may be used, and empties the cache when they may not. Without a
// hold on the file the answer is false. A new hold or a changed write count means that pages may
// differ from the nodes, so the cache starts again empty and the answer is still true.
bool TcvIndexTag::KeptNodesTrue() {
  if (!IndexFile->Held()) {
    if (!keptNodes_.empty()) ForgetKeptNodes();
    return false;
  }
  if (keptGeneration_ != IndexFile->HoldGeneration || keptWrites_ != IndexFile->WriteCount) {
    ForgetKeptNodes();
    keptGeneration_ = IndexFile->HoldGeneration;
    keptWrites_ = IndexFile->WriteCount;
  }
  return true;
}

std::unique_ptr<TcvIndexNode> TcvIndexTag::NewNode(int32_t page, TcvIndexNode* parent) {
  if (spareNodes_.empty()) return std::make_unique<TcvIndexNode>(this, page, parent);
  std::unique_ptr<TcvIndexNode> node = std::move(spareNodes_.back());
  spareNodes_.pop_back();
  node->Reuse(page, parent);
  return node;
}

// The child goes first, so a spare node never holds on to a subtree. With 63 spares and a path of
// three nodes, the deepest becomes spare 64 and the two above it are freed.
void TcvIndexTag::DropNode(std::unique_ptr<TcvIndexNode> node) {
  if (!node) return;
  if (node->Child) DropNode(std::move(node->Child));
  if (spareNodes_.size() < kMaxSpareNodes) spareNodes_.push_back(std::move(node));
}

// Takes a path apart and files each node under its page number. A node that is no longer true, or
// has no valid page number, goes to the spares instead.
void TcvIndexTag::KeepNode(std::unique_ptr<TcvIndexNode> node) {
  if (!node) return;
  if (!KeptNodesTrue()) return DropNode(std::move(node));
  if (node->Child) KeepNode(std::move(node->Child));
  if (!node->StillTrue() || node->PageNo < 1) return DropNode(std::move(node));
  // The parent is filed or freed on its own, so a pointer to it could dangle.
  node->Parent = nullptr;
  // The kept leaf of page from that keeping, or the end.
  auto keptLeafAt = [this](int32_t page, uint64_t keeping) {
    // A queue entry counts only while its page is kept as a leaf under the same keeping number. If
    // page 7 was kept as number 3, taken out and kept again as number 9, the entry (7, 3) matches
    // nothing.
    const auto it = keptNodes_.find(page);
    const bool kept = it != keptNodes_.end() && it->second->IsLeaf() && it->second->keeping_ == keeping;
    return kept ? it : keptNodes_.end();
  };
  if (node->IsLeaf()) {
    // The leaf kept the longest time ago makes room.
    while (keptLeafCount_ >= kMaxKeptLeaves && oldestLeaf_ < keptLeaves_.size()) {
      const auto [page, keeping] = keptLeaves_[oldestLeaf_++];
      const auto it = keptLeafAt(page, keeping);
      if (it == keptNodes_.end()) continue;
      DropNode(std::move(it->second));
      keptNodes_.erase(it);
      --keptLeafCount_;
    }
    // Leaves that are taken and kept again add an entry each time without ever filling the cache,
    // so eviction alone would not bound the queue. Past 8192 waiting entries it is cut down to the
    // ones that still count.
    if (keptLeaves_.size() - oldestLeaf_ > 4 * kMaxKeptLeaves) {
      // Most entries stand for nothing: only those of kept leaves stay.
      std::erase_if(keptLeaves_, [&](const std::pair<int32_t, uint64_t>& e) {
        return keptLeafAt(e.first, e.second) == keptNodes_.end();
      });
      oldestLeaf_ = 0;
    } else if (oldestLeaf_ > kMaxKeptLeaves) {
      // The used-up front is cut off only once it exceeds 2048 entries, which avoids shifting the
      // vector at each eviction.
      keptLeaves_.erase(keptLeaves_.begin(), keptLeaves_.begin() + long(oldestLeaf_));
      oldestLeaf_ = 0;
    }
    node->keeping_ = ++keepings_;
    keptLeaves_.emplace_back(node->PageNo, node->keeping_);
    ++keptLeafCount_;
  } else if (keptNodes_.size() >= kMaxKeptNodes) {
    // A full cache turns a further interior page away; nothing is evicted for it.
    return DropNode(std::move(node));
  }
  std::unique_ptr<TcvIndexNode>& slot = keptNodes_[node->PageNo];
  // An older leaf of the same page is about to be overwritten and must leave the count; a new leaf
  // has already been counted above.
  if (slot && slot->IsLeaf()) --keptLeafCount_;
  slot = std::move(node);
}

// Moves the node out, so that path and cache never share one. Null tells the caller to make a node
// for the page. The leaf's queue entry stays behind and is later passed over by its keeping
// number.
std::unique_ptr<TcvIndexNode> TcvIndexTag::TakeKeptNode(int32_t page) {
  if (keptNodes_.empty() || !KeptNodesTrue()) return nullptr;
  const auto it = keptNodes_.find(page);
  if (it == keptNodes_.end()) return nullptr;
  std::unique_ptr<TcvIndexNode> node = std::move(it->second);
  keptNodes_.erase(it);
  if (node->IsLeaf()) --keptLeafCount_;
  node->Current = -1;
  node->Stamp();
  return node;
}

void TcvIndexTag::OpenHeader() {
  // A HeaderRef of -1 stands for a tag without a header page: one is taken now, and the header is
  // written later by ReleasePath or Close.
  if (HeaderRef == -1) {
    HeaderRef = IndexFile->NewPage();
    HeaderChanged = true;
  } else {
    HeaderValid = ReadHeader();
  }
}

bool TcvIndexTag::EvaluateKey(std::string& text, char& type) {
  bool changed = false;
  return EvaluateExpression(KeyExpr, text, type, changed);
}

// Sets KeyType and length from the key expression. When KeyShape leaves KeyType at 0, a refusal
// text turns this into an error with KeyType set to 'C'; without such a text the answer is true
// and the caller has to look at KeyType itself.
bool TcvIndexTag::ShapeNewKey(std::string& text, int32_t& length, const char* refusal) {
  char type = 0;
  if (!EvaluateKey(text, type)) return false;
  KeyShape(text, type, KeyType, length);
  if (KeyType != 0 || !refusal) return true;
  KeyType = 'C';
  return RefuseKey(refusal);
}

bool TcvIndexTag::RefuseKey(const char* why) {
  IndexFile->Error(ecBadIndexFile, scCreateTag, why);
  return false;
}

void TcvIndexTag::Close() {
  ReleasePath();
  if (HeaderChanged) WriteTagHeader();
}

// Raises the file's OwnPageWrites for as long as the object lives, if the tag's writes stay on its
// own pages; otherwise file_ is null and nothing is counted. Being a counter, it can be nested.
TcvIndexTag::OwnWrites::OwnWrites(const TcvIndexTag& tag)
    : file_(tag.WritesStayOnOwnPages() ? tag.IndexFile : nullptr) {
  if (file_) ++file_->OwnPageWrites;
}

TcvIndexTag::OwnWrites::~OwnWrites() {
  if (file_) --file_->OwnPageWrites;
}

TcvDBFFile* TcvIndexTag::Table() const { return IndexFile ? IndexFile->OwnerTable : nullptr; }

void TcvIndexTag::ReportBadPage(int32_t) const {
  if (IndexFile) IndexFile->ReportBadIndex();
}

// Compiled expressions are not reset here: Program compares them with the new texts at their next
// use.
void TcvIndexTag::SetTagInfo(std::string_view keyExpr, std::string_view forText, bool ascending, bool unique) {
  KeyExpr = keyExpr;
  ForExpr = forText;
  Ascending = ascending;
  Unique = unique;
  HasFor = !forText.empty();
}

bool TcvIndexTag::EvaluateExpression(std::string_view expr, std::string& text, char& type, bool& changed) {
  text.clear();
  type = 0;
  changed = false;
  std::unique_ptr<TcvExpression> scratch;
  return Program(expr, scratch).Evaluate(TagName, changed, type, text);
}

// Returns the compiled expression, compiling it when the slot is empty or no longer matches. Text
// that is neither KeyExpr nor ForExpr goes into the caller's scratch, so the reference then lives
// only as long as scratch does.
TcvExpression& TcvIndexTag::Program(std::string_view expr, std::unique_ptr<TcvExpression>& scratch) {
  TcvDBFFile* table = Table();
  std::unique_ptr<TcvExpression>* slot = expr == KeyExpr ? &KeyProgram : expr == ForExpr ? &ForProgram : &scratch;
  if (!*slot || !(*slot)->Matches(table, this, expr)) *slot = std::make_unique<TcvExpression>(table, this, expr);
  return **slot;
}

// The FOR expression is looked at only when the key expression has no problem; an empty text means
// that none was found.
std::string TcvIndexTag::ExpressionProblem() {
  std::unique_ptr<TcvExpression> scratch;
  const std::string& key = Program(KeyExpr, scratch).Problem();
  if (!key.empty() || !HasFor || ForExpr.empty()) return key;
  return Program(ForExpr, scratch).Problem();
}

bool TcvIndexTag::ExpressionsUsable() {
  std::unique_ptr<TcvExpression> scratch;
  if (!Program(KeyExpr, scratch).Check(TagName)) return false;
  return !HasFor || ForExpr.empty() || Program(ForExpr, scratch).Check(TagName);
}

// Gives a day number right-aligned in eight characters. Text longer than seven characters is read
// as a date, shorter text as the number itself: "12345" becomes three blanks and 12345, while
// "12x" counts as 0 and gives eight blanks.
std::string TcvIndexTag::DateToKeyText(std::string_view source, char&) {
  std::string_view s = TrimLeft(source).substr(0, 15);
  long n = 0;
  if (s.size() > 7) {
    n = TextToDayNumber(s);
    if (n < 0) n = 0;
  } else if (!s.empty()) {
    // A whole number, all of the text; anything else counts as 0.
    std::string digits(s);
    char* end = nullptr;
    n = std::strtol(digits.c_str(), &end, 10);
    if (end == digits.c_str() || *end != '\0') n = 0;
  }
  std::string text(8, ' ');
  if (n != 0) {
    char out[32];
    std::snprintf(out, sizeof out, "%8ld", n);
    text = out;
  }
  return MarksMissingDates ? cvkeys::MarkMissingDate(std::move(text)) : text;
}

void TcvIndexTag::KeyShape(std::string_view text, char type, char& keyType, int32_t& keyLength) const {
  keyType = type != 0 ? type : 'C';
  keyLength = int32_t(text.size());
}

// This answers the header's own value, with which the last check of HeaderAgrees cannot fail.
int32_t TcvIndexTag::EntrySizeFor(int32_t) const { return EntrySize; }

// Compares the header with the key that the expression gives for the current record. Without an
// expression or a table, or when evaluation fails, only the entry size is checked. why names the
// first difference and is empty when the answer is true.
bool TcvIndexTag::HeaderAgrees(std::string& why) {
  why.clear();
  std::string text;
  char type = 0;
  if (!KeyExpr.empty() && Table() && EvaluateKey(text, type)) {
    char keyType = 0;
    int32_t keyLength = 0;
    KeyShape(text, type, keyType, keyLength);
    if (keyType != KeyType) {
      why = std::string("the header gives key type ") + KeyType + ", the key expression gives " +
            (keyType != 0 ? std::string(1, keyType) : std::string("a type the format cannot hold"));
      return false;
    }
    if (keyLength != KeyLength) {
      why = "the header gives key length " + std::to_string(KeyLength) + ", the key expression gives " +
            std::to_string(keyLength);
      return false;
    }
  }
  if (EntrySize != EntrySizeFor(KeyLength)) {
    why = "the header gives entries of " + std::to_string(EntrySize) + " bytes, its key length " +
          std::to_string(KeyLength) + " lays them out in " + std::to_string(EntrySizeFor(KeyLength));
    return false;
  }
  return true;
}

std::string TcvIndexTag::KeyDisplayText(const TcvIndexKey& key) const {
  if (KeyType == 'C') return std::string(key.View());
  return cvkeys::ToHex(key.View());
}

// ---------------------------------------------------------------- Path

void TcvIndexTag::ReleasePath() {
  // A root that splits while it is written gets a new root above it, which
  // is then written in its turn.
  while (Root) {
    TcvIndexNode* top = Root.get();
    top->WriteBack();
    if (Root.get() == top) break;
  }
  // Root is null from here on, whether its nodes were kept or dropped.
  KeepNode(std::move(Root));
  PathParents.clear();
  if (HeaderChanged) {
    OwnWrites own(*this);
    WriteTagHeader();
  }
}

// Bit 1 is the beginning and bit 2 the end in the tree's own order. Under Reverse the two change
// places, so bits of 2 set AtBOF.
void TcvIndexTag::PlaceOnFlags(int bits) {
  AtBOF = (bits & 1) != 0;
  AtEOF = (bits & 2) != 0;
  if (Reverse) std::swap(AtBOF, AtEOF);
}

void TcvIndexTag::ResetPath(int mode) {
  // The path survives only if its root node is still true and the file still names the same root
  // page. Otherwise 0 sends it to ReleasePath. Mode 2 ends once Root is settled, mode 1 looks for
  // the table's current record, and anything else, a failed mode 1 included, goes to the first
  // key.
  const int32_t stillRoot = Root && Root->StillTrue() ? ReadRootPage() : 0;
  if (stillRoot > 0 && stillRoot == Root->PageNo) {
    RootPage = stillRoot;
  } else {
    ReleasePath();
    RootPage = ReadRootPage();
  }
  if (!Root && RootPage > 0) {
    std::unique_ptr<TcvIndexNode> root = TakeKeptNode(RootPage);
    if (!root) root = NewNode(RootPage, nullptr);
    // Another kind of page is reported and Root stays null, which moves and seeks treat as a tag
    // without keys.
    if (root->ObjType == otIndexList)
      Root = std::move(root);
    else
      ReportBadPage(RootPage);
  }
  if (mode == 2) return;
  TcvDBFFile* table = Table();
  if (mode == 1 && !KeyExpr.empty() && table && Root && Root->Count() > 0) {
    const int32_t recNo = cvindextable::RecNo(*table);
    if (recNo >= 1 && recNo <= cvindextable::RecordCount(*table)) {
      std::string text;
      char type = 0;
      bool changed = false;
      if (EvaluateExpression(KeyExpr, text, type, changed)) {
        TcvIndexKey key;
        key.SetKeyText(text);
        KeyToIndexForm(key);
        // The record number is part of the search because several records can share one key.
        if (Root->Search(key, recNo, true) == 0) {
          PlaceOnFlags(Root->CurrentKey(CurKey));
          return;
        }
      }
    }
  }
  Move(RecFirst);
}

// ---------------------------------------------------------------- Moving

void TcvIndexTag::CheckRange() {
  // Turns a step out of the range into an end flag, in tree order and before Move swaps the flags
  // for Reverse. With bounds 10 and 20, a step from 20 to 21 sets AtEOF; a key equal to a bound
  // stays inside.
  if ((RangeLow.Length == 0 && RangeHigh.Length == 0) || AtBOF || AtEOF) return;
  // Only a bound that is set limits the walk.
  if (RangeHigh.Length > 0) AtEOF = CompareKeys(CurKey, RangeHigh) > 0;
  if (!AtEOF && RangeLow.Length > 0) AtBOF = CompareKeys(RangeLow, CurKey) > 0;
}

bool TcvIndexTag::InRange() const {
  if (RangeLow.Length == 0 && RangeHigh.Length == 0) return true;
  if (AtBOF || AtEOF) return false;
  if (RangeHigh.Length > 0) {
    // A key equal to the high bound is inside at once, unless HighCheckLow sends it on to the low
    // bound as well. With both bounds at 20 and LowInclusive off, key 20 is inside without
    // HighCheckLow and outside with it.
    int r = CompareKeys(CurKey, RangeHigh);
    if (r == 0 && HighCheckLow) r = -1;
    if (r > 0) return false;
    if (r == 0) return true;
  }
  if (RangeLow.Length == 0) return true;
  int r = CompareKeys(RangeLow, CurKey);
  if (r == 0 && LowInclusive) r = -1;
  return r == -1;
}

void TcvIndexTag::ReadTop() {
  if (!Root) {
    AtBOF = AtEOF = true;
    return;
  }
  if (RangeLow.Length > 0) {
    // A result of 1 means that no key lies at or after the low bound.
    const int r = Root->Search(RangeLow, -1, false);
    AtEOF = r == 1;
    if (!AtEOF) Root->CurrentKey(CurKey);
  } else {
    AtBOF = !Root->GoFirst();
  }
  CheckRange();
  // With no first key to show, the range is at its beginning and its end at once, so both flags
  // are set.
  AtBOF = AtEOF = AtBOF || AtEOF;
}

void TcvIndexTag::ReadBottom() {
  if (!Root) {
    AtBOF = AtEOF = true;
    return;
  }
  if (RangeHigh.Length > 0) {
    // The search lands behind all entries equal to the bound, so that one step back reaches the
    // last of them. With keys 10, 20, 20, 30 and a high bound of 20 it stops on 30, and GoPrior
    // gives the second 20. A result above 0 means that all keys are lower, so the last one is
    // taken.
    const int r = Root->Search(RangeHigh, cvindex::kBehindEqualKeys, true);
    if (r < 0)
      AtBOF = !Root->GoPrior();
    else if (r == 0)
      Root->CurrentKey(CurKey);
    else
      AtEOF = !Root->GoLast();
  } else {
    AtEOF = !Root->GoLast();
  }
  CheckRange();
  AtBOF = AtEOF = AtBOF || AtEOF;
}

// Turns the request round for Reverse, walks in tree order and turns the flags back at the end.
// The answer is the record number, or 0 at either end and for an unknown request.
int32_t TcvIndexTag::Move(int32_t request) {
  CurKey.Ref = 0;
  if (Reverse) {
    if (request == RecFirst)
      request = RecLast;
    else if (request == RecLast)
      request = RecFirst;
    else if (request == RecNext)
      request = RecPrevious;
    else if (request == RecPrevious)
      request = RecNext;
  }
  for (;;) {
    AtBOF = AtEOF = false;
    switch (request) {
      case RecNext:
        AtEOF = !Root || !Root->GoNext();
        CheckRange();
        break;
      case RecPrevious:
        AtBOF = !Root || !Root->GoPrior();
        CheckRange();
        break;
      case RecFirst: ReadTop(); break;
      case RecLast: ReadBottom(); break;
      case RecCurrent:
        AtEOF = AtBOF = !Root || !Root->GoCurrent();
        CheckRange();
        break;
      default: return 0;
    }
    if (AtBOF || AtEOF || CurKey.Ref >= 1) break;
    // An entry that names no record is damage; answering 0 for it would read
    // as the end of the tag to some callers and as "start again" to others.
    ReportBadPage(0);
    // The walk goes on in its own direction, forward after RecFirst and RecCurrent and backward
    // after RecLast, until an entry names a record or an end is reached.
    request = request == RecLast || request == RecPrevious ? RecPrevious : RecNext;
  }
  if (AtBOF || AtEOF) {
    CurKey.Ref = 0;
    if (Reverse) std::swap(AtBOF, AtEOF);
  }
  return CurKey.Ref;
}

int32_t TcvIndexTag::KeyRead(int32_t request) {
  // Top and bottom read the root page again: another program may have changed the tag.
  if (request == RecFirst || request == RecLast) ResetPath(2);
  return Move(request);
}

// Copies both bounds and brings them into index form; a null or empty one leaves that side open.
// Date bounds pass through DateToKeyText first, to match the stored keys. The answer is the first
// record of the new range, or 0 when it has none.
int32_t TcvIndexTag::SetRange(const TcvIndexKey* low, bool lowInclusive, const TcvIndexKey* high, bool highCheckLow) {
  RangeLow.SetKeyBytes(nullptr, 0);
  RangeHigh.SetKeyBytes(nullptr, 0);
  LowInclusive = lowInclusive;
  HighCheckLow = highCheckLow;
  auto setBound = [this](TcvIndexKey& bound, const TcvIndexKey* given) {
    if (!given || given->Length == 0) return;
    bound.AssignKey(*given);
    if (KeyType == 'D') {
      char type = KeyType;
      bound.SetKeyText(DateToKeyText(given->View(), type));
    }
    KeyToIndexForm(bound);
  };
  setBound(RangeLow, low);
  setBound(RangeHigh, high);
  return KeyRead(RecFirst);
}

// ---------------------------------------------------------------- Seeking

int32_t TcvIndexTag::KeyFind(const TcvIndexKey& key) {
  // Seeks a key and answers its record number, or 0 when it is absent or outside the range. After
  // a miss CurKey holds the entry where the search stopped, if there is one, and AtEOF is set when
  // that lies outside the range or there is none.
  if (TcvDBFFile* table = Table()) IndexFile->ExactSeek = cvindextable::ExactMatch(*table);
  CurKey.Ref = 0;
  // The search below places the path itself; going to the top first would
  // only read pages that the search then replaces.
  ResetPath(2);
  // A path kept across seeks would gather every page it ever reached; one
  // search needs only the pages it reaches itself to refuse a shared child.
  PathParents.clear();
  AtBOF = AtEOF = false;
  if (!Root) {
    AtEOF = true;
    return 0;
  }
  // KeyToIndexForm changes the key in place, so the search works on a copy and the caller's key
  // stays as given.
  TcvIndexKey* k = &seekKey_;
  k->AssignKey(key);
  KeyToIndexForm(*k);
  int r = Root->Search(*k, k->Ref, IndexFile->ExactSeek);
  // Once taken here, CurKey follows the path: the walk below moves both.
  const bool taken = r <= 0 && Root->OnEntry();
  if (taken) Root->CurrentKey(CurKey);
  if (taken && CurKey.Ref < 1) {
    // Standing on an entry that names no record: the search goes on behind it
    // and finds the key only when the entry it comes to holds it.
    ReportBadPage(0);
    do {
      if (!Root->GoNext()) {
        AtEOF = true;
        CurKey.Ref = 0;
        return 0;
      }
    } while (CurKey.Ref < 1);
    int32_t m = 0;
    // Works out for the entry now reached what Search would have answered. Without ExactSeek a
    // shorter character key can still match, and a Ref other than -1 must equal the entry's
    // record. A positive result becomes a miss, because the path does stand on an entry and not
    // past the end.
    r = CompareKeys(*k, CurKey, m);
    if (r < 0 && !IndexFile->ExactSeek && KeyType == 'C' && k->Length < m) r = 0;
    if (r == 0 && k->Ref != -1 && k->Ref != CurKey.Ref) r = -1;
    if (r > 0) r = -1;
  }
  if (r == 0) {
    if (!taken) Root->CurrentKey(CurKey);
    if (InRange()) return CurKey.Ref;
    AtEOF = true;
    return 0;
  }
  if (r < 0) {
    if (!taken) Root->CurrentKey(CurKey);
    if (!InRange()) AtEOF = true;
    return 0;
  }
  AtEOF = true;
  return 0;
}

// Seeks without moving the caller's position. The old path is set aside so that KeyFind opens its
// own, and ReleasePath must put that one away before the old path returns, or its changes would
// not be written back.
int32_t TcvIndexTag::KeyFindKeep(const TcvIndexKey& key) {
  std::unique_ptr<TcvIndexNode> savedRoot = std::move(Root);
  const int32_t savedRootPage = RootPage;
  TcvIndexKey savedKey;
  savedKey.AssignKey(CurKey);
  const bool savedBOF = AtBOF, savedEOF = AtEOF;
  const int32_t found = KeyFind(key);
  ReleasePath();
  Root = std::move(savedRoot);
  RootPage = savedRootPage;
  CurKey.AssignKey(savedKey);
  AtBOF = savedBOF;
  AtEOF = savedEOF;
  return found;
}

// The key is evaluated from the table's current record, so the table must already stand on recNo.
// If the record is not in the tag, ResetPath falls back to the first key and the mismatch is
// reported.
void TcvIndexTag::KeySync(int32_t recNo, bool force) {
  if (recNo == CurKey.Ref && !force) return;
  ResetPath(1);
  if (CurKey.Ref != recNo) IndexFile->Error(ecBadIndexFile, scTagSync, nullptr);
}

// ---------------------------------------------------------------- Building

void TcvIndexTag::Status(int32_t a, int32_t b, int32_t c) const {
  if (TcvDBFFile* table = Table()) cvindextable::Status(*table, a, b, c);
}

bool TcvIndexTag::ForHolds() {
  if (!HasFor || ForExpr.empty()) return true;
  std::string text;
  char type = 0;
  bool changed = false;
  // A failed evaluation is noted on the file, and the text still decides: only one that starts
  // with 'T' lets the record in.
  if (!EvaluateExpression(ForExpr, text, type, changed)) IndexFile->NoteFailure();
  return !text.empty() && text[0] == 'T';
}

// Gives 0 for a failed read, a number below lowest, or one too large for a signed page number, so
// callers have one value to test for.
int32_t TcvIndexTag::RootPageAt(int32_t page, uint32_t lowest) {
  uint32_t root = 0;
  if (!IndexFile->ReadWord(page, root)) return 0;
  return root < lowest || root > uint32_t(INT32_MAX) ? 0 : int32_t(root);
}

int32_t TcvIndexTag::WalkTable(const std::function<void(int32_t, std::string_view)>& add) {
  TcvDBFFile* table = Table();
  if (!table) return 0;
  Status(cvprogress::kStart, ppReadRecords, cvindextable::RecordCount(*table));
  // Asked record by record whether the table shows it; a table that is no
  // owner shows every record.
  TcvIndexOwner* owner = IndexesEveryRecord ? nullptr : cvindextable::Owner(*table);
  std::string text;
  int32_t keys = 0;
  // Blocks of about 64 KiB: few reads, and a block stays in the cache. A
  // failed read or move leaves the tag without the rest.
  const int32_t walked = cvindextable::WalkRecords(*table, 65536, [&](int32_t recNo, const uint8_t* bytes) {
    // The filter, the FOR condition and the key expression all work on the table's current record,
    // so it has to be taken before any of them is asked.
    if (!cvindextable::TakeRecord(*table, recNo, bytes)) return false;
    if ((!owner || owner->IndexWalkShows()) && ForHolds()) {
      char type = 0;
      bool changed = false;
      if (!EvaluateExpression(KeyExpr, text, type, changed)) IndexFile->NoteFailure();
      // text is used again for the next record, so add may not hold on to the view.
      add(recNo, text);
      ++keys;
    }
    Status(ppReadRecords, recNo, 0);
    return true;
  });
  // Stopping early (0) and a failed read (-1) both count as failures, since the tag then lacks
  // records.
  if (walked != 1) IndexFile->NoteFailure();
  Status(cvprogress::kEnd, 0, 0);
  return keys;
}

std::string_view TcvIndexTag::SortForm(std::string_view text) {
  sortForm_.SetKeyText(text);
  KeyToIndexForm(sortForm_);
  return sortForm_.View();
}

std::string_view TcvIndexTag::SortHex(std::string_view bytes) {
  sortText_ = cvkeys::ToHex(bytes);
  return sortText_;
}

// Character keys are sorted by their index form, others by its hex text. The view points into a
// member buffer and holds only until the next call.
std::string_view TcvIndexTag::SortKey(std::string_view text) {
  const std::string_view form = SortForm(text);
  return KeyType == 'C' ? form : SortHex(form);
}

bool TcvIndexTag::Build() {
  ReleasePath();
  RootPage = 0;
  TcvDBFFile* table = Table();
  const int32_t records = table ? cvindextable::RecordCount(*table) : 0;
  int32_t keys = 0;
  bool sorted = true;
  // An empty table needs no builder; sorted stays true, so the build succeeds with an empty root.
  std::unique_ptr<TcvIndexBuilder> builder = records > 0 ? MakeBuilder() : nullptr;
  if (builder) {
    sorted = builder->ObjType == otObject;
    if (sorted) {
      // Add stands before the && so that it is still called for later records after one has
      // failed, while sorted stays false from then on.
      WalkTable([&](int32_t recNo, std::string_view text) { sorted = builder->Add(recNo, SortKey(text)) && sorted; });
      sorted = builder->WritePages(records, sorted);
      keys = builder->Keys();
    }
    builder.reset();
  }
  // A failed sort, a table without matching records and a missing root page all end with an empty
  // tree for the header to name.
  if (!sorted || keys == 0 || RootPage == 0) MakeEmptyRoot();
  HeaderChanged = true;
  return WriteTagHeader() && sorted;
}

// =================================================================== Builder

TcvIndexBuilder::TcvIndexBuilder(TcvIndexTag* tag, std::string_view tempDir, bool ascending)
    : TcvSorter(tag->Unique, tempDir, ascending), indexTag_(tag) {}

void TcvIndexBuilder::Error(int32_t code, int32_t subCode, const char* info) {
  indexTag_->IndexFile->Error(code, subCode, info);
}

bool TcvIndexBuilder::WritePages(int32_t records, bool fed) {
  indexTag_->Status(cvprogress::kStart, ppWriteKeys, WritingTotal(records));
  // Finish runs even when feeding failed, but pages are completed only if both went well.
  const bool sorted = Finish() && fed;
  if (sorted) FinishPages();
  indexTag_->Status(cvprogress::kEnd, 0, 0);
  return sorted;
}

// Counts a key as written; Build takes the total from Keys() to tell whether the tag needs an
// empty root.
void TcvIndexBuilder::CountKey() {
  ++keys_;
  indexTag_->Status(ppWriteKeys, keys_, 0);
}
