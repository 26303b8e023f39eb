#include "engine/index/indexnode.h"

#include <algorithm>

#include "engine/index/indexfile.h"
#include "engine/index/indextag.h"

namespace {
// Deeper paths than this only come from damaged files; real trees of
// 512-byte pages stay below ten levels.
constexpr int kMaxDepth = 64;

int CompareRecNo(int32_t a, int32_t b) { return a > b ? 1 : (a < b ? -1 : 0); }
}  // namespace

TcvIndexNode::TcvIndexNode(TcvIndexTag* tag, int32_t pageNo, TcvIndexNode* parent)
    : TcvCollection(16, 16), PageNo(pageNo), Parent(parent), Tag(tag) {
  ReadPage();
}

void TcvIndexNode::ReadPage() {
  if (ObjType != otCollection) return;
  if (PageNo >= 1 && !Tag->PageRead(PageNo, *this)) return;
  Stamp();
  ObjType = otIndexList;
}

void TcvIndexNode::Reuse(int32_t pageNo, TcvIndexNode* parent) {
  Child.reset();
  FreeAll();
  view_ = nullptr;
  slots_ = keyed_ = 0;
  repeatedRefs_ = -1;
  keeping_ = 0;
  PageNo = pageNo;
  LeftPage = RightPage = -1;
  Parent = parent;
  NodeType = ntLeaf;
  Current = -1;
  Changed = Stale = false;
  ReadHeld = false;
  ReadGeneration = 0;
  ReadWrites = 0;
  ObjType = otCollection;
  ReadPage();
}

TcvIndexNode::~TcvIndexNode() {
  Child.reset();
  // The collection's own destructor could only delete the entries.
  FreeAll();
}

std::unique_ptr<TcvIndexKey> TcvIndexNode::NewKey() { return Tag->TakeKey(); }

void TcvIndexNode::FreeItem(TcvObject* item) { Tag->GiveKey(static_cast<TcvIndexKey*>(item)); }

void TcvIndexNode::Stamp() {
  const TcvIndexFile* file = Tag->IndexFile;
  ReadHeld = file->Held();
  ReadGeneration = file->HoldGeneration;
  ReadWrites = file->WriteCount;
}

bool TcvIndexNode::StillTrue() const {
  const TcvIndexFile* file = Tag->IndexFile;
  if (!file->Held()) return false;
  for (const TcvIndexNode* n = this; n; n = n->Child.get()) {
    if (!n->ReadHeld || n->Changed || n->Stale || n->ReadGeneration != file->HoldGeneration ||
        n->ReadWrites != file->WriteCount)
      return false;
  }
  return true;
}

bool TcvIndexNode::AppendKey(std::unique_ptr<TcvIndexKey> key) {
  if (!AtInsert(Count(), key.get())) return false;
  key.release();
  return true;
}

uint8_t* TcvIndexNode::PageBuffer(size_t n) {
  page_.resize(n);
  return page_.data();
}

uint8_t* TcvIndexNode::KeptLeafPage(size_t first, size_t stride, size_t size) {
  const size_t end = first + size_t(slots_) * stride;
  if (!view_ || !IsLeaf() || page_.size() < size || end > size) return nullptr;
  std::fill(page_.begin() + long(end), page_.begin() + long(size), uint8_t(0));
  return page_.data();
}

void TcvIndexNode::KeepSlots(const TcvSlotView* view, int32_t slots, int32_t keyed) {
  FreeAll();
  view_ = view;
  repeatedRefs_ = -1;
  slots_ = std::max(slots, 0);
  keyed_ = std::clamp(keyed, 0, slots_);
}

void TcvIndexNode::Decode() {
  if (!view_) return;
  const TcvSlotView* view = view_;
  view_ = nullptr;
  uint8_t scratch[TcvSlotView::kScratch];
  for (int32_t i = 0; i < slots_; ++i) {
    std::unique_ptr<TcvIndexKey> key = NewKey();
    key->Ref = view->SlotRef(page_.data(), i);
    key->KeyRecNo = view->SlotRecNo(page_.data(), i);
    if (i < keyed_) {
      const std::string_view bytes = view->SlotKey(page_.data(), i, scratch);
      key->SetKeyBytes(bytes.data(), bytes.size());
    }
    if (!AppendKey(std::move(key))) break;
  }
}

TcvObject* TcvIndexNode::At(int32_t i) {
  Decode();
  return TcvCollection::At(i);
}

bool TcvIndexNode::AtInsert(int32_t i, TcvObject* item) {
  Decode();
  return TcvCollection::AtInsert(i, item);
}

void TcvIndexNode::AtDelete(int32_t i) {
  Decode();
  TcvCollection::AtDelete(i);
}

int32_t TcvIndexNode::RefAt(int32_t i) const {
  if (view_) return view_->SlotRef(page_.data(), i);
  return static_cast<const TcvIndexKey*>(TcvCollection::At(i))->Ref;
}

std::string_view TcvIndexNode::EntryKey(int32_t i, uint8_t* scratch) {
  if (!view_) return KeyAt(i)->View();
  return i < keyed_ ? view_->SlotKey(page_.data(), i, scratch) : std::string_view();
}

int TcvIndexNode::CompareEntry(std::string_view key, int32_t i, int32_t& pos) {
  uint8_t scratch[TcvSlotView::kScratch];
  std::string_view padded;
  // Text keys compare padded with blanks, so the blanks the page holds
  // behind a key change nothing up to the first difference; without one
  // the lengths decide, and only then is the key itself needed.
  if (view_ && i < keyed_ && Tag->KeyType == 'C' && view_->SlotPadded(page_.data(), i, padded)) {
    const int r = Tag->CompareKeys(key, padded, pos);
    if (size_t(pos) <= std::max(key.size(), padded.size())) return r;
  }
  return Tag->CompareKeys(key, EntryKey(i, scratch), pos);
}

int32_t TcvIndexNode::EntryRecNo(int32_t i) { return view_ ? view_->SlotRecNo(page_.data(), i) : KeyAt(i)->KeyRecNo; }

void TcvIndexNode::CopyEntry(int32_t i, TcvIndexKey& key) {
  if (!view_) return key.AssignKey(*KeyAt(i));
  uint8_t scratch[TcvSlotView::kScratch];
  const std::string_view bytes = EntryKey(i, scratch);
  key.SetKeyBytes(bytes.data(), bytes.size());
  key.Ref = RefAt(i);
  key.KeyRecNo = EntryRecNo(i);
}

bool TcvIndexNode::RefsMayRepeat() {
  // Entries that were taken may have changed; a page read without the lock
  // is searched once, and looking through it costs more than it saves.
  if (!view_ || !ReadHeld) return true;
  if (repeatedRefs_ < 0) {
    std::vector<int32_t> refs(static_cast<size_t>(slots_));
    for (int32_t i = 0; i < slots_; ++i) refs[size_t(i)] = RefAt(i);
    std::sort(refs.begin(), refs.end());
    repeatedRefs_ = std::adjacent_find(refs.begin(), refs.end()) != refs.end() ? 1 : 0;
  }
  return repeatedRefs_ != 0;
}

int32_t TcvIndexNode::FindChild(int32_t page) const {
  if (view_) return view_->FindRef(page_.data(), slots_, page);
  for (int32_t i = 0; i < Count(); ++i)
    if (RefAt(i) == page) return i;
  return -1;
}

// ---------------------------------------------------------------- Parents

int32_t TcvPageParents::Enter(int32_t page, int32_t parent) {
  if (2 * (used_ + 1) > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  uint32_t hash = uint32_t(page) * 0x9E3779B1u;
  hash ^= hash >> 16;  // the high bits mixed in: pages may all be even
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.round != round_) {
      s = {page, parent, round_};
      ++used_;
      return parent;
    }
    if (s.page == page) return s.parent;
  }
}

void TcvPageParents::clear() {
  if (used_ == 0) return;
  used_ = 0;
  if (++round_ != 0) return;
  // Rounds went all the way round: no slot may look taken.
  for (Slot& s : slots_) s.round = 0;
  round_ = 1;
}

void TcvPageParents::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<size_t>(16, 2 * old.size()), Slot{});
  const uint32_t round = round_;
  used_ = 0;
  round_ = 1;
  for (const Slot& s : old)
    if (s.round == round) Enter(s.page, s.parent);
}

// ---------------------------------------------------------------- Search

int TcvIndexNode::Search(const TcvIndexKey& key, int32_t recArg, bool exact) {
  if (Tag->KeyType != 'C') exact = true;
  const bool recNoOrdered = Tag->IndexFile->RecNoOrdered;
  Current = 0;
  if (Count() == 0) return 1;
  const std::string_view sought = key.View();
  // Whether the search passes entry i by: the key (at recArg) lies behind it.
  // The entry's key is compared where the page holds it.
  auto order = [&](int32_t i, int32_t& m) {
    int r = CompareEntry(sought, i, m);
    // In a descending tag the entries that begin with a partial key come
    // before the key itself; the key then stands for the top of its group so
    // that the search stops at the first of them.
    if (!exact && Tag->Descending && r > 0 && key.Length < m) r = -1;
    if (r == 0 && recArg == cvindex::kBehindEqualKeys) r = 1;
    if (r == 0 && recArg != -1 && recNoOrdered) r = CompareRecNo(recArg, EntryRecNo(i));
    return r;
  };
  // The entries passed by form the front of a page in key order, so halving
  // finds the first that is not; the last entry is always looked into. The
  // halving's last answer for the entry it ends on is taken over.
  int32_t low = 0;
  int32_t high = Count() - 1;
  int32_t known = -1;
  int knownOrder = 0;
  int32_t knownPos = 0;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    int32_t m = 0;
    const int r = order(mid, m);
    if (r > 0) {
      low = mid + 1;
    } else {
      high = mid;
      known = mid;
      knownOrder = r;
      knownPos = m;
    }
  }
  Current = low;
  int r = 0;
  do {
    const int32_t entryRef = RefAt(Current);
    int32_t m = 0;
    if (Current == known) {
      r = knownOrder;
      m = knownPos;
    } else {
      r = order(Current, m);
    }
    if (!(r > 0 && Current != Count() - 1)) {
      if (!IsLeaf()) {
        // A subtree that cannot be loaded holds nothing for the search.
        r = LoadChild(entryRef) ? Child->Search(key, recArg, exact) : 1;
      } else if (r == 0 && recArg != -1) {
        r = recNoOrdered ? CompareRecNo(recArg, entryRef) : (recArg != entryRef ? 1 : 0);
      }
      if (r < 0 && !exact && key.Length < m) r = 0;
    }
    if (r > 0) ++Current;
  } while (r > 0 && Current < Count());
  return r;
}

// ---------------------------------------------------------------- Children

bool TcvIndexNode::RefuseChild(int32_t page) {
  if (page < 1) return true;
  TcvIndexFile* file = Tag->IndexFile;
  if (file->PageCount > 0 && page > file->PageCount) {
    // Another program may have grown the file since we counted; a count of
    // our own that runs ahead of the file (pages handed out, not yet
    // written) stays.
    const int32_t counted = file->PageCount;
    if (file->RefreshPageCount() < counted) file->PageCount = counted;
    if (page > file->PageCount) return true;
  }
  // A page that is already on the path above would make the walk endless.
  int depth = 0;
  for (const TcvIndexNode* n = this; n; n = n->Parent, ++depth) {
    if (n->PageNo == page || depth > kMaxDepth) return true;
  }
  // Two entries of one page naming the same child would visit it, and all
  // below it, twice; only the first of them leads down.
  if (Current >= 0 && Current < Count() && RefAt(Current) == page && RefsMayRepeat() && FindChild(page) < Current)
    return true;
  return Tag->PathParents.Enter(page, PageNo) != PageNo;
}

void TcvIndexNode::DropChild() {
  if (!Child) return;
  Child->WriteBack();
  Tag->KeepNode(std::move(Child));
}

bool TcvIndexNode::LoadChild(int32_t page) {
  if (IsLeaf()) return Child != nullptr;
  if (Child && Child->PageNo == page && !Child->Stale) return true;
  if (RefuseChild(page)) {
    DropChild();
    Tag->ReportBadPage(page);
    return false;
  }
  DropChild();
  // Writing the old child may have split it into this node; stay on the entry of the page.
  if (Current < 0 || Current >= Count() || RefAt(Current) != page) {
    const int32_t i = FindChild(page);
    if (i >= 0) Current = i;
  }
  std::unique_ptr<TcvIndexNode> node = Tag->TakeKeptNode(page);
  if (node)
    node->Parent = this;
  else
    node = Tag->NewNode(page, this);
  if (node->ObjType != otIndexList) {
    Tag->ReportBadPage(page);
    return false;
  }
  Child = std::move(node);
  return true;
}

// ---------------------------------------------------------------- Moving

void TcvIndexNode::CopyToCurKey(int32_t i) { CopyEntry(i, Tag->CurKey); }

bool TcvIndexNode::GoFirst() {
  if (Count() == 0) return false;
  Current = 0;
  if (IsLeaf()) {
    CopyToCurKey(0);
    return true;
  }
  // An empty or unreadable subtree is passed over.
  for (; Current < Count(); ++Current) {
    if (LoadChild(RefAt(Current)) && Child->GoFirst()) return true;
  }
  Current = Count() - 1;
  return false;
}

bool TcvIndexNode::GoLast() {
  if (Count() == 0) return false;
  Current = Count() - 1;
  if (IsLeaf()) {
    CopyToCurKey(Current);
    return true;
  }
  for (; Current >= 0; --Current) {
    if (LoadChild(RefAt(Current)) && Child->GoLast()) return true;
  }
  Current = 0;
  return false;
}

bool TcvIndexNode::GoNext() {
  if (Count() == 0) return false;
  if (IsLeaf()) {
    if (Current < Count()) ++Current;
    if (Current >= Count()) return false;
    CopyToCurKey(Current);
    return true;
  }
  if (Current < 0) Current = 0;
  for (; Current < Count(); ++Current) {
    if (!LoadChild(RefAt(Current))) continue;
    if (!Child->IsLeaf() && Child->Current == -1) Child->Current = 0;
    if (Child->GoNext()) return true;
  }
  Current = Count() - 1;
  return false;
}

bool TcvIndexNode::GoPrior() {
  if (Count() == 0) return false;
  if (IsLeaf()) {
    if (Current >= 0) --Current;
    if (Current < 0) return false;
    if (Current >= Count()) Current = Count() - 1;
    CopyToCurKey(Current);
    return true;
  }
  if (Current >= Count()) return false;
  for (; Current >= 0; --Current) {
    if (!LoadChild(RefAt(Current))) continue;
    if (Child->Current == -1) Child->Current = Child->IsLeaf() ? Child->Count() : Child->Count() - 1;
    if (Child->GoPrior()) return true;
  }
  Current = 0;
  return false;
}

bool TcvIndexNode::GoCurrent() {
  if (Current < 0 || Current >= Count()) return false;
  if (IsLeaf()) {
    CopyToCurKey(Current);
    return true;
  }
  return LoadChild(RefAt(Current)) && Child->GoCurrent();
}

int TcvIndexNode::CurrentKey(TcvIndexKey& key) {
  int bits = 3;
  for (TcvIndexNode* n = this; n; n = n->Child.get()) {
    if (n->Current != 0) bits &= ~1;
    if (n->Current != n->Count() - 1) bits &= ~2;
    if (n->IsLeaf()) {
      if (n->Current >= 0 && n->Current < n->Count()) {
        n->CopyEntry(n->Current, key);
        return bits;
      }
      break;
    }
  }
  key.Length = 0;
  key.Ref = 0;
  return bits;
}

bool TcvIndexNode::OnEntry() const {
  const TcvIndexNode* n = this;
  while (!n->IsLeaf() && n->Child) n = n->Child.get();
  return n->IsLeaf() && n->Current >= 0 && n->Current < n->Count();
}

// ---------------------------------------------------------------- Updates

TcvIndexNode* TcvIndexNode::Leaf() {
  TcvIndexNode* n = this;
  while (n->Child) n = n->Child.get();
  return n;
}

void TcvIndexNode::InsertAt(const TcvIndexKey& key, bool advance) { Leaf()->InsertHere(key, advance); }

void TcvIndexNode::InsertHere(const TcvIndexKey& key, bool advance) {
  if (advance) ++Current;
  Current = std::clamp(Current, 0, Count());
  if (Parent && Current >= Count()) {
    // The new entry becomes the page's last: the parent's entry follows it.
    TcvIndexKey up;
    up.AssignKey(key);
    up.Ref = PageNo;
    ReplaceParentKey(up);
  }
  if (!InsertInPage(key)) {
    auto entry = key.Clone();
    if (AtInsert(Current, entry.get())) entry.release();
  }
  Changed = true;
}

bool TcvIndexNode::InsertInPage(const TcvIndexKey& key) {
  // A full page splits when it is written, which needs its entries.
  if (!view_ || !IsLeaf() || keyed_ != slots_ || slots_ >= Tag->MaxKeys) return false;
  if (!view_->InsertSlot(page_.data(), page_.size(), slots_, Current, key)) return false;
  ++slots_;
  ++keyed_;
  repeatedRefs_ = -1;
  return true;
}

void TcvIndexNode::DeleteCurrent() {
  TcvIndexNode* n = this;
  for (;;) {
    n->Changed = true;
    if (!n->Child) break;
    n = n->Child.get();
  }
  n->DeleteHere();
}

void TcvIndexNode::DeleteHere() {
  if (Current < 0 || Current >= Count()) return;
  const bool wasLast = Current == Count() - 1;
  TcvObject* entry = At(Current);
  AtDelete(Current);
  Dispose(entry);
  Current = std::max(std::min(Current, Count() - 1), 0);
  Changed = true;
  if (wasLast && Parent && Count() > 0) {
    TcvIndexKey up;
    up.AssignKey(*KeyAt(Count() - 1));
    up.Ref = PageNo;
    ReplaceParentKey(up);
  }
  // This node may leave the path below; nothing of it is touched after.
  if (Tag->KeepsPagesKeyed) return KeepKeyed();
  if (wasLast && Parent && Count() == 0) RemoveFromParent();
}

void TcvIndexNode::RemoveFromParent() {
  TcvIndexNode* p = Parent;
  if (!p) return;
  // The emptied page stays in the file without a reference; pages are never reused.
  const int32_t saved = p->Current;
  const int32_t i = p->FindChild(PageNo);
  if (i >= 0) {
    p->Current = i;
    // The parent may merge or give way to a child: it is not touched after.
    if (Tag->KeepsPagesKeyed) return p->DeleteHere();
    p->DeleteHere();
  }
  p->Current = saved;
}

bool TcvIndexNode::OnRightEdge() const {
  int32_t page = PageNo;
  for (const TcvIndexNode* a = Parent; a; page = a->PageNo, a = a->Parent) {
    const bool onPage = a->Current >= 0 && a->Current < a->Count() && a->RefAt(a->Current) == page;
    if ((onPage ? a->Current : a->FindChild(page)) != a->Count() - 1) return false;
  }
  return true;
}

void TcvIndexNode::KeepKeyed() {
  if (!Parent) {
    if (!IsLeaf() && Count() == 1) GiveWayToChild();
    return;
  }
  const bool edge = OnRightEdge();
  // An emptied page off the right edge took its parent's key with its last
  // entry and simply leaves. On the right edge the parent's key in front of
  // it would go with it, so such a page merges with its left sibling, as
  // does any page left without a key on file.
  if (Count() == 0 && !edge) return RemoveFromParent();
  const bool keyless = Count() == 0 || (IsLeaf() ? Tag->LeavesEndInParentKey && !edge && Count() == 1 : Count() == 1);
  if (keyless) MergeWithSibling();
}

void TcvIndexNode::MergeWithSibling() {
  TcvIndexNode* p = Parent;
  const int32_t at = p->FindChild(PageNo);
  if (at < 0) return;
  if (p->Count() < 2) {
    // A parent over this page alone first finds a sibling of its own, or
    // gives way to this page when it is the root.
    p->Current = at;
    p->KeepKeyed();
    if (Parent && Parent->Count() >= 2) KeepKeyed();
    return;
  }
  const int32_t sibling = at > 0 ? at - 1 : at + 1;
  const int32_t left = std::min(at, sibling);
  const int32_t siblingPage = p->RefAt(sibling);
  p->Current = sibling;
  const bool refused = p->RefuseChild(siblingPage);
  std::unique_ptr<TcvIndexNode> other = refused ? nullptr : std::make_unique<TcvIndexNode>(Tag, siblingPage, p);
  p->Current = at;
  if (!other || other->ObjType != otIndexList) {
    Tag->ReportBadPage(siblingPage);
    return;
  }
  // Leaves at other depths than their siblings come only from damaged files.
  if (other->IsLeaf() != IsLeaf()) return;
  TcvIndexNode& first = at > 0 ? *other : *this;
  if (!first.IsLeaf() && first.Count() > 0) {
    // Inside the merged page the left page's last child is followed by the
    // parent's key for that page.
    TcvIndexKey& last = *first.KeyAt(first.Count() - 1);
    const int32_t ref = last.Ref;
    last.AssignKey(*p->KeyAt(left));
    last.Ref = ref;
  }
  const int32_t moved = other->Count();
  for (int32_t j = 0; j < moved; ++j) {
    const int32_t from = at > 0 ? moved - 1 - j : 0;
    TcvObject* entry = other->At(from);
    other->AtDelete(from);
    if (!AtInsert(at > 0 ? 0 : Count(), entry)) FreeItem(entry);
  }
  if (at > 0) Current += moved;
  // A merged page holding more than a page takes is split again when it
  // is written, which shares the entries between two pages. The sibling's
  // page stays in the file unused.
  p->KeyAt(left + 1)->Ref = PageNo;
  TcvObject* gone = p->At(left);
  p->AtDelete(left);
  p->FreeItem(gone);
  p->Current = left;
  p->Changed = true;
  Changed = true;
  Tag->PathParents.clear();
  other.reset();
  p->KeepKeyed();
}

void TcvIndexNode::GiveWayToChild() {
  // The root over a single child: the child becomes the root, and the old
  // root's page stays in the file unused.
  if (Tag->Root.get() != this || Count() != 1) return;
  Current = 0;
  if (!LoadChild(KeyAt(0)->Ref)) return;
  TcvIndexTag* tag = Tag;
  std::unique_ptr<TcvIndexNode> child = std::move(Child);
  child->Parent = nullptr;
  tag->PathParents.clear();
  tag->RootPage = child->PageNo;
  tag->HeaderChanged = true;
  tag->Root = std::move(child);
  tag->Root->KeepKeyed();
}

void TcvIndexNode::ReplaceParentKey(const TcvIndexKey& key) {
  // The parent's entry for this page takes the page's new last key in place;
  // when that entry is the parent's last, the change goes on upward.
  TcvIndexNode* p = Parent;
  if (!p) return;
  const int32_t i = p->FindChild(PageNo);
  if (i < 0) return;
  TcvIndexKey& entry = *p->KeyAt(i);
  const int32_t ref = entry.Ref;
  entry.AssignKey(key);
  entry.Ref = ref;
  p->Changed = true;
  if (i == p->Count() - 1 && p->Parent) {
    TcvIndexKey up;
    up.AssignKey(key);
    up.Ref = p->PageNo;
    p->ReplaceParentKey(up);
  }
}

void TcvIndexNode::InsertSplitKey(const TcvIndexKey& key) {
  Tag->PathParents.clear();
  if (!Parent) NewRoot();
  TcvIndexNode* p = Parent;
  if (!p) return;
  p->Current = p->FindChild(PageNo);
  p->InsertHere(key, false);
  p->Current += 1;
  Stale = true;
}

void TcvIndexNode::NewRoot() {
  // Only the root of the tag's path has no parent; a node outside the path
  // cannot take a new root above it.
  if (Tag->Root.get() != this) {
    Tag->ReportBadPage(PageNo);
    return;
  }
  auto root = std::make_unique<TcvIndexNode>(Tag, 0, nullptr);
  root->PageNo = Tag->IndexFile->NewPage();
  root->NodeType = ntNewRoot;
  auto entry = Count() > 0 ? KeyAt(Count() - 1)->Clone() : std::make_unique<TcvIndexKey>();
  entry->Ref = PageNo;
  root->AppendKey(std::move(entry));
  root->Current = 0;
  root->Changed = true;
  Parent = root.get();
  root->Child = std::move(Tag->Root);
  Tag->Root = std::move(root);
  Tag->RootPage = Tag->Root->PageNo;
  Tag->HeaderChanged = true;
}

void TcvIndexNode::WriteBack() {
  if (Child) Child->WriteBack();
  if (!Changed) return;
  if (PageNo < 1) PageNo = Tag->IndexFile->NewPage();
  Changed = false;
  TcvIndexTag::OwnWrites own(*Tag);
  Tag->PageWrite(PageNo, *this);
}
