// TcvIndexNode: the in-memory copy of one index page, one level of a tag's
// loaded root-to-leaf path.
//
// The node owns its entries (TcvIndexKey, in key order) and the node one level
// down (Child); Parent is a plain back-link. A node is written back only by
// WriteBack, which the tag runs when it releases the path and which a parent
// runs before it replaces a child; destroying a node never writes. ObjType is
// otIndexList once the page has been read; a node whose page could not be read
// keeps the collection's code and must not be used.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/collection.h"
#include "engine/index/indexkey.h"

class TcvIndexTag;

enum : uint8_t { ntNewRoot = 1, ntInterior = 2, ntLeaf = 3 };

// A format's reading of the entries of a page that a node keeps as it was
// read: the key of slot i in the in-memory form, so that a search compares it
// where it lies and only the entries somebody takes are decoded.
class TcvSlotView {
 public:
  // Room for a key form that differs from the file's bytes.
  static constexpr size_t kScratch = 32;
  virtual ~TcvSlotView() = default;
  // The in-memory form of the key of slot i: bytes of the page, or written
  // to scratch (kScratch bytes).
  virtual std::string_view SlotKey(const uint8_t* page, int32_t i, uint8_t* scratch) const = 0;
  virtual int32_t SlotRef(const uint8_t* page, int32_t i) const = 0;
  // The first of slots [0, count) whose Ref is ref; -1 when none.
  virtual int32_t FindRef(const uint8_t* page, int32_t count, int32_t ref) const = 0;
  virtual int32_t SlotRecNo(const uint8_t*, int32_t) const { return 0; }
  // Text forms: the key of slot i as the page holds it, with the trailing
  // blanks the in-memory form leaves off; false when the slot's form is not
  // that. A comparison with blank padding reads no further than it must.
  virtual bool SlotPadded(const uint8_t*, int32_t, std::string_view&) const { return false; }
  // Makes room at slot i of a page of size bytes holding n entries (the
  // slots from i on move up one place) and writes key there in the file's
  // form; false, with the page untouched, when the format cannot or the page
  // has no room: the node then decodes its entries instead.
  virtual bool InsertSlot(uint8_t*, size_t, int32_t, int32_t, const TcvIndexKey&) const { return false; }
};

// The slot view of pages of fixed-size entries: entry i at First + i * Stride,
// its Ref the 32-bit word at RefOffset, its record number (when the entries
// keep one) at RecNoOffset, its key at KeyOffset in the file form that the
// tag's FileForm(src, scratch) turns into the in-memory one (PaddedForm(src,
// bytes) as SlotPadded).
template <class Tag>
class TcvFixedSlots final : public TcvSlotView {
 public:
  explicit TcvFixedSlots(const Tag& tag) : tag_(tag) {}
  std::string_view SlotKey(const uint8_t* page, int32_t i, uint8_t* scratch) const override {
    return tag_.FileForm(Entry(page, i) + KeyOffset, scratch);
  }
  int32_t SlotRef(const uint8_t* page, int32_t i) const override { return Word(Entry(page, i) + RefOffset); }
  int32_t FindRef(const uint8_t* page, int32_t count, int32_t ref) const override {
    const uint8_t* p = page + First + RefOffset;
    for (int32_t i = 0; i < count; ++i, p += Stride)
      if (Word(p) == ref) return i;
    return -1;
  }
  int32_t SlotRecNo(const uint8_t* page, int32_t i) const override {
    return KeepsRecNo ? Word(Entry(page, i) + RecNoOffset) : 0;
  }
  bool SlotPadded(const uint8_t* page, int32_t i, std::string_view& bytes) const override {
    return tag_.PaddedForm(Entry(page, i) + KeyOffset, bytes);
  }
  // For tags that can write a key's file form (KeyToFileForm); the new slot
  // is zero but for its words and key, as a page written whole has it.
  bool InsertSlot(uint8_t* page, size_t size, int32_t n, int32_t i, const TcvIndexKey& key) const override {
    if constexpr (requires(uint8_t * p) { tag_.KeyToFileForm(key, p); }) {
      if (i < 0 || i > n || First + (size_t(n) + 1) * Stride > size || KeyOffset >= Stride) return false;
      uint8_t* at = page + First + size_t(i) * Stride;
      std::memmove(at + Stride, at, size_t(n - i) * Stride);
      std::memset(at, 0, Stride);
      PutWord(at + RefOffset, key.Ref);
      if (KeepsRecNo) PutWord(at + RecNoOffset, key.KeyRecNo);
      tag_.KeyToFileForm(key, at + KeyOffset);
      return true;
    } else {
      return false;
    }
  }

  size_t First = 0;
  size_t Stride = 0;
  size_t KeyOffset = 0;
  size_t RefOffset = 0;
  bool KeepsRecNo = false;
  size_t RecNoOffset = 0;
  bool BigEndian = false;  // of the words

 private:
  const uint8_t* Entry(const uint8_t* page, int32_t i) const { return page + First + size_t(i) * Stride; }
  int32_t Word(const uint8_t* p) const { return int32_t(BigEndian ? cvbytes::GetU32BE(p) : cvbytes::GetU32LE(p)); }
  void PutWord(uint8_t* p, int32_t v) const {
    if (BigEndian)
      cvbytes::PutU32BE(p, uint32_t(v));
    else
      cvbytes::PutU32LE(p, uint32_t(v));
  }
  const Tag& tag_;
};

// Page -> the page it was reached from, for the pages that walks reached
// since the last clear: a table open by address whose clearing is one step
// and keeps its room, since every seek clears it.
class TcvPageParents {
 public:
  // The parent on record for page (1 or more), which gets parent when it
  // has none yet.
  int32_t Enter(int32_t page, int32_t parent);
  void clear();

 private:
  struct Slot {
    int32_t page = 0;
    int32_t parent = 0;
    uint32_t round = 0;  // the slot is taken only in the round it was set
  };
  void Grow();
  std::vector<Slot> slots_;
  size_t used_ = 0;
  uint32_t round_ = 1;
};

// The entries are a collection only to the node itself: while it keeps its
// page undecoded, every way to the entries goes through the node.
class TcvIndexNode : protected TcvCollection {
 public:
  using TcvObject::ObjType;
  // A page of 1 or more is read at once through the tag's PageRead; a page
  // below 1 gives an empty node (a page that has still to be allocated).
  TcvIndexNode(TcvIndexTag* tag, int32_t pageNo, TcvIndexNode* parent);
  ~TcvIndexNode() override;

  bool IsLeaf() const { return NodeType >= ntLeaf; }
  int32_t Count() const { return view_ ? slots_ : TcvCollection::Count(); }
  // Entry i; the caller keeps 0 <= i < Count(). Decodes a kept page.
  TcvIndexKey* KeyAt(int32_t i) { return static_cast<TcvIndexKey*>(At(i)); }
  // Ref of entry i, without decoding a kept page.
  int32_t RefAt(int32_t i) const;
  // Appends an entry (the formats' PageRead uses it).
  bool AppendKey(std::unique_ptr<TcvIndexKey> key);
  // PageRead of a format whose pages hold entries of fixed slots: a buffer of
  // n bytes to read the page into, kept with the node...
  uint8_t* PageBuffer(size_t n);
  // ...which then stands for its slots entries, decoded through view when
  // they are taken; slots from keyed on have an empty key.
  void KeepSlots(const TcvSlotView* view, int32_t slots, int32_t keyed);
  // The page as read, with the inserts made in it since, while its entries
  // are not decoded; else null.
  uint8_t* KeptPage() { return view_ ? page_.data() : nullptr; }
  // For PageWrite: a leaf's kept page of size bytes whose entries (Count()
  // of stride bytes from first) fit in it, the bytes behind them zeroed as a
  // page written whole has them; the format then sets its count and links
  // and writes it as it stands. Null for any other node.
  uint8_t* KeptLeafPage(size_t first, size_t stride, size_t size);
  // An empty entry for PageRead, from the keys the tag's released nodes left:
  // reading a page then allocates nothing.
  std::unique_ptr<TcvIndexKey> NewKey();
  // Entries go back to the tag for the next page read.
  void FreeItem(TcvObject* item) override;
  // Whether this node and those below it are still what their pages hold:
  // read during the lock hold that is still on, with no write to the file
  // since, and not changed here.
  bool StillTrue() const;
  // Position of the first entry whose Ref is page; -1 when none.
  int32_t FindChild(int32_t page) const;

  // Read side. Search answers 0 found, -1 standing on the first greater
  // entry, 1 behind every entry; recArg -1 is any record, cvindex::kBehindEqualKeys
  // behind the equal keys, anything else that record.
  int Search(const TcvIndexKey& key, int32_t recArg, bool exact);
  bool LoadChild(int32_t page);
  bool GoFirst();
  bool GoLast();
  bool GoNext();
  bool GoPrior();
  bool GoCurrent();
  // Copies the current leaf entry into key; bit 0: it is the first entry of
  // the whole index, bit 1: the last.
  int CurrentKey(TcvIndexKey& key);
  // Whether the path below stands on an entry of its leaf.
  bool OnEntry() const;

  // Write side: these work on the leaf at the end of the Child chain.
  void InsertAt(const TcvIndexKey& key, bool advance);
  void DeleteCurrent();
  // After a split: enters the page split off (key.Ref) into the parent in
  // front of this node's own entry, making a new root when this is the root.
  void InsertSplitKey(const TcvIndexKey& key);

  // Writes the loaded subtree below and then this node when it changed; a
  // node without a page first gets one. The format's PageWrite may split.
  void WriteBack();

  int32_t PageNo = 0;
  int32_t LeftPage = -1;
  int32_t RightPage = -1;
  TcvIndexNode* Parent = nullptr;
  std::unique_ptr<TcvIndexNode> Child;
  TcvIndexTag* Tag = nullptr;
  uint8_t NodeType = ntLeaf;
  int32_t Current = -1;
  bool Changed = false;
  bool Stale = false;
  // The file's lock hold and write count when the page was read; ReadHeld
  // tells whether the lock was held then.
  bool ReadHeld = false;
  uint32_t ReadGeneration = 0;
  uint64_t ReadWrites = 0;

 private:
  friend class TcvIndexTag;
  // The entries go through these, which first decode a kept page.
  TcvObject* At(int32_t i);
  bool AtInsert(int32_t i, TcvObject* item);
  void AtDelete(int32_t i);
  void Decode();
  // The key of entry i in its in-memory form; scratch as for TcvSlotView.
  std::string_view EntryKey(int32_t i, uint8_t* scratch);
  // The tag's comparison of key with the key of entry i.
  int CompareEntry(std::string_view key, int32_t i, int32_t& pos);
  int32_t EntryRecNo(int32_t i);
  // Copies entry i to key, without decoding a kept page.
  void CopyEntry(int32_t i, TcvIndexKey& key);
  // A node the tag had no more use for becomes that of pageNo below parent,
  // as a new one would be; every field above is set again.
  void Reuse(int32_t pageNo, TcvIndexNode* parent);
  void ReadPage();
  // Notes the file's hold and write count: the page was just read, or taken
  // back from the tag's kept nodes.
  void Stamp();
  TcvIndexNode* Leaf();
  void CopyToCurKey(int32_t i);
  void InsertHere(const TcvIndexKey& key, bool advance);
  // A leaf kept undecoded takes a new entry in its page bytes, while the
  // page has room: the other entries stay undecoded.
  bool InsertInPage(const TcvIndexKey& key);
  void DeleteHere();
  void RemoveFromParent();
  void ReplaceParentKey(const TcvIndexKey& key);
  // After a deletion, for tags that keep pages keyed: an emptied page
  // leaves the tree, a keyless one merges with a sibling, a root over one
  // child gives way to it. The node may be gone afterwards.
  void KeepKeyed();
  void MergeWithSibling();
  void GiveWayToChild();
  // Whether every node above stands with this page on its last entry.
  bool OnRightEdge() const;
  void NewRoot();
  bool RefuseChild(int32_t page);
  void DropChild();

  // Whether two entries of the kept page name the same child: -1 not yet
  // known, then 0 or 1. Found out once for a page read under the lock,
  // which is kept and searched again.
  int8_t repeatedRefs_ = -1;
  bool RefsMayRepeat();
  // The number of the tag's keeping of this node, while it is a kept leaf.
  uint64_t keeping_ = 0;
  // The page as read while its entries are not decoded (view_ set).
  std::vector<uint8_t> page_;
  const TcvSlotView* view_ = nullptr;
  int32_t slots_ = 0;
  int32_t keyed_ = 0;
};

namespace cvindex {

// Record argument of Search that places behind every equal key.
constexpr int32_t kBehindEqualKeys = 2147483647;

}  // namespace cvindex
