/*
 * Stores index tags in the MDX layout: a header area with a tag table, then a header block for
 * each tag and node blocks whose entries hold a 4-byte Ref followed by the key. The tag class
 * gives the framework its page, header and key-form operations, the builder packs sorted keys into
 * blocks from the leaves up, and the file class keeps the tag table and hands out block numbers.
 * Block numbers count units of kPageSize, so consecutive blocks lie PagesPerBlock apart. Blocks
 * written by a split, a build or an empty root pass through RecordWritten, whose LastPage becomes
 * the link of the next one. Tags must close before the file header is finished, since closing them
 * may still add blocks.
 */
#include "engine/index/mdxfile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/base/bytes.h"
#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/expr/evaluator.h"
#include "engine/index/indextable.h"
#include "engine/index/mdxkeys.h"
#include "engine/storage/dates.h"
#include "engine/storage/fileservices.h"

using cvbytes::GetF64LE;
using cvbytes::GetFieldText;
using cvbytes::GetU16LE;
using cvbytes::GetU32LE;
using cvbytes::PutF64LE;
using cvbytes::PutFieldText;
using cvbytes::PutU16LE;
using cvbytes::PutU32LE;

namespace {

// File header area.
constexpr size_t kHdrVersion = 0, kHdrDate = 1, kHdrTableName = 4, kHdrPagesPerBlock = 20, kHdrBlockBytes = 22,
                 kHdrProduction = 24, kHdrCapacity = 25, kHdrEntrySize = 26, kHdrTagCount = 28, kHdrPageCount = 32,
                 kHdrCreated = 44, kTagTable = 512, kTagEntrySize = 32;
// Tag table entry.
constexpr size_t kEntHeaderPage = 0, kEntName = 4, kEntNext = 17, kEntMark = 19, kEntKeyType = 20;

// Whether the tag table holds a tag behind the count: the count was damaged,
// and the tags it hides would go without upkeep. Only an entry that a counted
// entry (or entry 0) still links to, with a tag name and a header block inside
// the file, counts: a table cleared behind its last tag, or stale bytes no
// entry leads to, leave the file sound.
bool HoldsUncountedTag(const std::vector<uint8_t>& area, uint16_t tags, uint32_t firstPage, int32_t pages) {
  // The area must hold entry 0 and at least one tag entry. For an area of 2048 bytes the last
  // entry index is (2048 - 512) / 32 - 1 = 47.
  if (area.size() < kTagTable + 2 * kTagEntrySize || pages <= 0) return false;
  const size_t last = std::min<size_t>(cvmdx::kMaxTags, (area.size() - kTagTable) / kTagEntrySize - 1);
  for (size_t j = 0; j <= tags && j <= last; ++j) {
    const uint8_t* from = &area[kTagTable + kTagEntrySize * j];
    // Bytes 16 to 18 link the entries, as a list or as a tree by name.
    for (size_t link = 16; link <= 18; ++link) {
      const size_t k = from[link];
      // An unset link is 0 and so falls under k <= tags, together with the links between counted
      // entries.
      if (k <= tags || k > last) continue;
      const uint8_t* entry = &area[kTagTable + kTagEntrySize * k];
      const std::string name = GetFieldText(&entry[kEntName], 11);
      const bool named =
          !name.empty() && std::isalpha(uint8_t(name[0])) &&
          std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(uint8_t(c)) || c == '_'; });
      const uint32_t page = GetU32LE(&entry[kEntHeaderPage]);
      // A header block can lie neither in the header area, which ends at firstPage, nor behind the
      // end of the file.
      if (named && page >= firstPage && page < uint32_t(pages)) return true;
    }
  }
  return false;
}
// Tag header block.
constexpr size_t kThRoot = 0, kThFlags = 8, kThKeyType = 9, kThKeyLength = 12, kThMaxKeys = 14, kThEntrySize = 18,
                 kThUnique = 23, kThKeyExpr = 24, kThHasFor = 245, kThOne = 246, kThFirst = 248, kThLast = 252,
                 kThForExpr = 762, kThSize = 1024;
// Node page.
constexpr size_t kNodeCount = 0, kNodeLink = 4, kNodeEntries = 8;

// Tag names are held in upper case, so names from callers and from the file go through here before
// they are compared or stored.
std::string UpperCopy(std::string_view s) {
  std::string u(s);
  AnsiUpperBuff(u.data(), u.size());
  return u;
}

// Three bytes: year modulo 100, month, day. 2031 is stored as 31.
void PutDate(uint8_t* p) {
  const cvfs::Date today = cvfs::Today();
  p[0] = uint8_t(today.Year % 100);
  p[1] = uint8_t(today.Month);
  p[2] = uint8_t(today.Day);
}

// 0 for a type an MDX tag cannot hold.
char IndexKeyType(char evaluated) { return evaluated == 'C' ? 'C' : cvkeys::NumberOrDateKeyType(evaluated); }

}  // namespace

// =================================================================== Tag

TcvMDXTag::TcvMDXTag(TcvMDXFile* file, std::string_view tagName, int32_t headerPage)
    : TcvIndexTag(file, tagName, headerPage, {.FormatName = "MDX", .StrWidth = 10, .MarksMissingDates = true}) {
  // BlockSize must be set before OpenHeader, because ReadHeader sizes its buffer by it and refuses
  // a block smaller than a tag header.
  BlockSize = file->BlockBytes;
  OpenHeader();
}

TcvMDXTag::~TcvMDXTag() { Close(); }

// The cast holds because the constructor takes no other kind of file.
TcvMDXFile* TcvMDXTag::MDX() const { return static_cast<TcvMDXFile*>(IndexFile); }

// Text keys are as long as the evaluated text, dates take the 8 bytes of a double and numbers 12
// bytes. For a type that MDX cannot hold, only keyType 0 says so; the length is then meaningless.
void TcvMDXTag::KeyShape(std::string_view text, char type, char& keyType, int32_t& keyLength) const {
  keyType = IndexKeyType(type);
  keyLength = keyType == 'C' ? int32_t(text.size()) : keyType == 'D' ? 8 : 12;
}

// The Ref's 4 bytes plus the key, rounded up to a multiple of 4: key length 10 gives 16, 8 gives
// 12 and 12 gives 16.
int32_t TcvMDXTag::EntrySizeFor(int32_t keyLength) const { return (keyLength + 4 + 3) / 4 * 4; }

void TcvMDXTag::SetSizes(int16_t keyLength) {
  KeyLength = keyLength;
  EntrySize = int16_t(EntrySizeFor(keyLength));
  // One slot stays free, so that a full leaf still has a zero Ref behind its entries for PageRead
  // to recognise. With blocks of 1024 bytes and entries of 16, (1024 - 8) / 16 - 1 = 62.
  MaxKeys = int16_t((BlockSize - int32_t(kNodeEntries)) / EntrySize - 1);
}

// Text is cut to KeyLength and loses its trailing blanks; dates and numbers are parsed and
// replaced by their comparable byte form. KeyType and KeyLength must therefore be known before any
// key is converted.
void TcvMDXTag::KeyToIndexForm(TcvIndexKey& key) {
  std::string_view text = key.View();
  if (KeyType == 'C') {
    if (KeyLength > 0 && text.size() > size_t(KeyLength)) text = text.substr(0, size_t(KeyLength));
    // The text still starts at the key's first byte, so shortening Length is enough and no bytes
    // move.
    key.Length = uint16_t(TrimRight(text).size());
    return;
  }
  text = TrimRight(text);
  if (KeyType == 'D')
    key.SetKeyText(cvmdx::DoubleToForm(cvmdx::DateTextToValue(text)));
  else
    key.SetKeyText(cvmdx::NumberTextToForm(text));
}

// The reverse of FileForm. dest must have room for KeyLength bytes, and all of them are written:
// text is padded with blanks, other types with zeros.
void TcvMDXTag::KeyToFileForm(const TcvIndexKey& key, uint8_t* dest) const {
  const size_t n = size_t(KeyLength);
  if (KeyType == 'C') {
    std::memset(dest, ' ', n);
    if (key.Length > 0) std::memcpy(dest, key.Bytes(), std::min<size_t>(key.Length, n));
    return;
  }
  std::memset(dest, 0, n);
  if (key.Length == 0) return;  // the extra pointer of an interior page: its key is not read
  if (KeyType == 'D') {
    // The file holds a plain little-endian double; the big-endian, sign-adjusted form exists only
    // in memory.
    if (n >= 8) PutF64LE(dest, cvmdx::FormToDouble(key.View()));
  } else if (n >= cvmdx::kBcdSize) {
    const cvmdx::Bcd bcd = cvmdx::FormToBcd(key.View());
    std::memcpy(dest, bcd.data(), bcd.size());
  }
}

// A text key is answered as a view into the page itself and lasts only as long as the page bytes.
// Dates and numbers are built in scratch, so their view ends when scratch is used again.
std::string_view TcvMDXTag::FileForm(const uint8_t* src, uint8_t* scratch) const {
  static_assert(TcvSlotView::kScratch >= cvmdx::kLongestForm);
  const char* text = reinterpret_cast<const char*>(src);
  if (KeyType == 'C') return {text, LengthWithoutTrailingSpaces(src, size_t(KeyLength))};
  const char* form = reinterpret_cast<const char*>(scratch);
  if (KeyType == 'D') {
    cvkeys::PutDoubleForm(GetF64LE(src), scratch);
    return {form, 8};
  }
  return {form, cvmdx::BcdToForm(src, scratch)};
}

bool TcvMDXTag::PaddedForm(const uint8_t* src, std::string_view& bytes) const {
  // Only text can be compared straight from the page, blanks included; the file bytes of dates and
  // numbers do not sort in key order.
  if (KeyType != 'C') return false;
  bytes = {reinterpret_cast<const char*>(src), size_t(KeyLength)};
  return true;
}

std::string TcvMDXTag::KeyDisplayText(const TcvIndexKey& key) const {
  if (KeyType == 'N') return cvmdx::FormToNumberText(key.View());
  if (KeyType != 'D') return TcvIndexTag::KeyDisplayText(key);
  return cvkeys::DateValueText(cvmdx::FormToDouble(key.View()));
}

// ------------------------------------------------------------- Header

int32_t TcvMDXTag::ReadRootPage() { return HeaderRef < 1 ? 0 : RootPageAt(HeaderRef); }

// Everything is checked before the tag's layout and expression members are set, so a refused
// header leaves their earlier values in place.
bool TcvMDXTag::ReadHeader() {
  HeaderChanged = false;
  if (HeaderRef < 1 || BlockSize < int32_t(kThSize)) return false;
  std::vector<uint8_t> b(size_t(BlockSize), 0);
  if (!MDX()->ReadPage(HeaderRef, b.data(), uint32_t(BlockSize))) return false;
  const uint32_t root = GetU32LE(&b[kThRoot]);
  const char type = char(b[kThKeyType]);
  const int32_t keyLength = GetU16LE(&b[kThKeyLength]);
  const int32_t entrySize = GetU16LE(&b[kThEntrySize]);
  // The stored key count is not relied on alone: it is capped at one less than the slots the block
  // really has, as in SetSizes. An entry size of 0 gives capacity 0 and ends in refusal instead of
  // a division by zero.
  const int32_t capacity = entrySize > 0 ? (BlockSize - int32_t(kNodeEntries)) / entrySize : 0;
  const int32_t maxKeys = std::min<int32_t>(GetU16LE(&b[kThMaxKeys]), capacity - 1);
  const bool lengthFits = (type == 'C' && keyLength >= 1 && keyLength <= 254) || (type == 'D' && keyLength == 8) ||
                          (type == 'N' && keyLength == 12);
  // A page of one key cannot branch: every split would add a level.
  if (root > uint32_t(INT32_MAX) || !lengthFits || entrySize < keyLength + 4 || maxKeys < 2) return false;
  RootPage = int32_t(root);
  KeyType = type;
  KeyLength = int16_t(keyLength);
  EntrySize = int16_t(entrySize);
  MaxKeys = int16_t(maxKeys);
  Descending = (b[kThFlags] & 0x08) != 0;
  Ascending = !Descending;
  Unique = b[kThUnique] != 0;
  KeyExpr = GetFieldText(&b[kThKeyExpr], cvmdx::kMaxKeyExpr + 1);
  NormalizeExpression(KeyExpr);
  HasFor = b[kThHasFor] != 0;
  ForExpr = HasFor ? GetFieldText(&b[kThForExpr], cvmdx::kMaxForExpr + 1) : std::string();
  NormalizeExpression(ForExpr);
  // The top bit is masked off so that the page number cannot turn negative as an int32_t.
  FirstPage = int32_t(GetU32LE(&b[kThFirst]) & 0x7FFFFFFF);
  LastPage = int32_t(GetU32LE(&b[kThLast]) & 0x7FFFFFFF);
  return true;
}

bool TcvMDXTag::WriteTagHeader() {
  if (!HeaderChanged) return true;
  HeaderChanged = false;
  // The block is composed from zeros, so header bytes not set below are zero on file. It is at
  // least kThSize long, which leaves room for the FOR expression near its end.
  std::vector<uint8_t> b(size_t(std::max<int32_t>(BlockSize, kThSize)), 0);
  PutU32LE(&b[kThRoot], uint32_t(RootPage));
  // Uniqueness is stored twice, here as bit 0x40 and again at kThUnique; ReadHeader looks only at
  // the latter. Bit 0x08 is the descending mark it reads back.
  b[kThFlags] = uint8_t(0x10 | (Unique ? 0x40 : 0) | (Descending ? 0x08 : 0));
  b[kThKeyType] = uint8_t(KeyType);
  PutU16LE(&b[kThKeyLength], uint16_t(KeyLength));
  PutU16LE(&b[kThMaxKeys], uint16_t(MaxKeys));
  PutU16LE(&b[kThEntrySize], uint16_t(EntrySize));
  b[kThUnique] = Unique ? 0x40 : 0;
  PutFieldText(&b[kThKeyExpr], cvmdx::kMaxKeyExpr + 1, KeyExpr);
  b[kThHasFor] = HasFor ? 1 : 0;
  b[kThOne] = 1;
  PutU32LE(&b[kThFirst], uint32_t(FirstPage));
  PutU32LE(&b[kThLast], uint32_t(LastPage));
  PutFieldText(&b[kThForExpr], cvmdx::kMaxForExpr + 1, ForExpr);
  return MDX()->WritePage(HeaderRef, b.data(), uint32_t(b.size()));
}

// ------------------------------------------------------------- Pages

bool TcvMDXTag::PageRead(int32_t page, TcvIndexNode& node) {
  // These checks protect the division by EntrySize below and ensure that a Ref and a whole key fit
  // in each slot.
  if (EntrySize < KeyLength + 4 || EntrySize <= 0 || BlockSize < int32_t(kNodeEntries)) return false;
  uint8_t* b = node.PageBuffer(size_t(BlockSize));
  if (!MDX()->ReadPage(page, b, uint32_t(BlockSize))) return false;
  const uint32_t count = GetU32LE(&b[kNodeCount]);
  node.LeftPage = int32_t(GetU32LE(&b[kNodeLink]));
  const uint32_t capacity = uint32_t((BlockSize - int32_t(kNodeEntries)) / EntrySize);
  // A larger count would make the slot reads below run past the block.
  if (count > capacity) return false;
  auto refAt = [&](uint32_t i) { return GetU32LE(&b[kNodeEntries + size_t(i) * size_t(EntrySize)]); };
  // The Ref slot behind the counted entries is 0 in a leaf.
  const bool leaf = count == capacity || refAt(count) == 0;
  // When the count fills the block there is no slot behind it to look at, and the page is taken as
  // a leaf.
  node.NodeType = leaf ? ntLeaf : ntInterior;
  // An interior page holds one child more than its count: a count of 3 with a non-zero Ref in slot
  // 3 means 4 entries, of which the first 3 have keys.
  const uint32_t entries = leaf ? count : count + 1;
  if (entries > capacity) return false;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t ref = refAt(i);
    // Refs are kept as int32_t, so larger values are refused. A child page 0 would lead into the
    // file header; a leaf's Ref of 0 is let through here.
    if (ref > uint32_t(INT32_MAX) || (!leaf && ref == 0)) return false;
  }
  // The keys stay in the page until they are taken; the last entry of an
  // interior page has none.
  slots_.First = kNodeEntries;
  // The node gets a pointer to this member, which describes where each slot's Ref and key lie in
  // the page buffer filled above.
  slots_.Stride = size_t(EntrySize);
  slots_.KeyOffset = 4;
  slots_.RefOffset = 0;
  node.KeepSlots(&slots_, int32_t(entries), int32_t(leaf ? entries : entries - 1));
  return true;
}

// Called after a block is written. FirstPage is set only once, LastPage moves on every call, and
// the changed header must follow through WriteTagHeader.
void TcvMDXTag::RecordWritten(int32_t page) {
  if (FirstPage == 0) FirstPage = page;
  LastPage = page;
  HeaderChanged = true;
}

// Entries that fit go back to the same page. Otherwise leading parts move to new pages and the
// rest, with the highest keys, stays on page, so that whatever already points to page still leads
// to the end of its keys.
bool TcvMDXTag::PageWrite(int32_t page, TcvIndexNode& node) {
  // Decided once, before the loop below may change NodeType.
  const bool interior = node.NodeType < ntLeaf;
  const int32_t total = node.Count();
  // A leaf that took its inserts in its page bytes goes out as it stands.
  if (uint8_t* kept =
          total <= MaxKeys ? node.KeptLeafPage(kNodeEntries, size_t(EntrySize), size_t(BlockSize)) : nullptr) {
    // Only the count and the link need refreshing, since the entries already stand in file form in
    // this buffer.
    PutU32LE(&kept[kNodeCount], uint32_t(total));
    PutU32LE(&kept[kNodeLink], uint32_t(std::max(node.LeftPage, 0)));
    return MDX()->WritePage(page, kept, uint32_t(BlockSize));
  }
  std::vector<uint8_t> b(size_t(BlockSize), 0);
  auto fill = [&](int32_t from, int32_t to, bool isInterior) {
    // Clearing matters beyond tidiness: the zero Ref behind the last entry is what marks a leaf
    // when the page is read, and a previous part's entries must not remain there.
    std::fill(b.begin(), b.end(), 0);
    for (int32_t i = from; i < to; ++i) {
      uint8_t* e = &b[kNodeEntries + size_t(i - from) * size_t(EntrySize)];
      const TcvIndexKey& key = *node.KeyAt(i);
      PutU32LE(e, uint32_t(key.Ref));
      KeyToFileForm(key, e + 4);
    }
    const int32_t n = to - from;
    // The last child of an interior page is left out of the count, matching how PageRead adds it
    // back.
    PutU32LE(&b[kNodeCount], uint32_t(isInterior ? std::max(n - 1, 0) : n));
  };
  int32_t from = 0;
  // Every insertion is written before the next, so one split normally
  // suffices; a node read with a larger count than this tag allows is cut
  // into as many pages as it needs.
  while (total - from > MaxKeys) {
    // With MaxKeys 62, 63 entries split into 32 on the new page and 31 staying. 200 entries go out
    // as 62, 62 and 38, leaving 38.
    const int32_t part = std::min<int32_t>((total - from + 1) / 2, MaxKeys);
    fill(from, from + part, interior);
    // The link is taken before RecordWritten makes the new page the last one; otherwise the page
    // would link to itself.
    PutU32LE(&b[kNodeLink], uint32_t(LastPage));
    const int32_t newPage = IndexFile->NewPage();
    if (!MDX()->WritePage(newPage, b.data(), uint32_t(BlockSize))) return false;
    RecordWritten(newPage);
    TcvIndexKey separator;
    // The separator is the highest key of the part that moved, with the new page as its child.
    separator.AssignKey(*node.KeyAt(from + part - 1));
    separator.Ref = newPage;
    node.InsertSplitKey(separator);
    if (node.NodeType == ntNewRoot) node.NodeType = ntInterior;
    from += part;
  }
  // An interior page whose entries were all removed is written as an empty leaf.
  fill(from, total, interior && total > from);
  // A negative LeftPage is stored as 0.
  PutU32LE(&b[kNodeLink], uint32_t(std::max(node.LeftPage, 0)));
  return MDX()->WritePage(page, b.data(), uint32_t(BlockSize));
}

// ------------------------------------------------------------- Definition and build

void TcvMDXTag::MakeEmptyRoot() {
  // Both are reset so that RecordWritten takes the new root as the first page as well as the last.
  // A block of zeros reads back as a leaf: its count is 0 and so is the Ref slot behind it.
  FirstPage = LastPage = 0;
  RootPage = IndexFile->NewPage();
  IndexFile->WriteZeroPage(RootPage, uint32_t(BlockSize));
  RecordWritten(RootPage);
  WriteTagHeader();
}

bool TcvMDXTag::DefineTag(std::string_view, std::string_view keyExpr, std::string_view forText, bool ascending,
                          bool unique) {
  // The order matters: ShapeNewKey evaluates the expression set here and settles KeyType, SetSizes
  // needs the resulting length, and Build needs the entry size and MaxKeys.
  SetTagInfo(keyExpr, forText, ascending, unique);
  Descending = !Ascending;
  std::string text;
  int32_t length = 0;
  if (!ShapeNewKey(text, length, "Key type not allowed in an MDX tag")) return false;
  if (KeyType == 'C' && (text.empty() || text.size() > size_t(cvmdx::kMaxKeyLength)))
    return RefuseKey("Key longer than 100 characters");
  SetSizes(int16_t(length));
  // The header block is put on file as zeros first; Build writes its real content once the pages
  // exist.
  IndexFile->WriteZeroPage(HeaderRef, uint32_t(BlockSize));
  return Build();
}

std::unique_ptr<TcvIndexBuilder> TcvMDXTag::MakeBuilder() {
  // A build starts a new chain of blocks: its first block links to 0 and becomes FirstPage.
  FirstPage = LastPage = 0;
  return std::make_unique<TcvMDXBuilder>(this, MDX()->TempDirectory());
}

std::string_view TcvMDXTag::SortKey(std::string_view text) {
  // Text keys go to the sorter as the evaluator gives them; the builder
  // pads them to the key length.
  return KeyType == 'C' ? text : TcvIndexTag::SortKey(text);
}

// =================================================================== Builder

TcvMDXBuilder::TcvMDXBuilder(TcvMDXTag* tag, std::string_view tempDir)
    : TcvIndexBuilder(tag, tempDir, tag->Ascending),
      tag_(tag),
      keyBuffer_(size_t(std::max<int16_t>(tag->KeyLength, 1)), 0) {}

TcvMDXBuilder::~TcvMDXBuilder() = default;

// Keys must arrive in the tag's order, because AddToLevel only appends. Each one is brought into
// file form in keyBuffer_, which is reused for the next key.
bool TcvMDXBuilder::Consume(int32_t recNo, const char* key) {
  CountKey();
  if (tag_->KeyType == 'C') {
    // Without the refill, a short key would keep the tail of the longer key before it.
    std::fill(keyBuffer_.begin(), keyBuffer_.end(), ' ');
    const size_t n = std::min(std::strlen(key), size_t(tag_->KeyLength));
    std::memcpy(keyBuffer_.data(), key, n);
  } else {
    TcvIndexKey form;
    // Dates and numbers come from the sorter as the hexadecimal digits that SortKey made; they go
    // back to the in-memory form first and from there to the file form.
    form.SetKeyText(cvkeys::FromHex(key));
    tag_->KeyToFileForm(form, keyBuffer_.data());
  }
  AddToLevel(0, recNo, keyBuffer_.data());
  return true;
}

// An interior block counts one entry less than it holds, so the key of its last child is on file
// but is not read as a key. LastPage must be used as the link before RecordWritten replaces it.
void TcvMDXBuilder::WriteLevel(size_t level, int32_t page, bool interior) {
  Level& l = levels_[level];
  PutU32LE(&l.block[kNodeCount], uint32_t(interior ? l.count - 1 : l.count));
  PutU32LE(&l.block[kNodeLink], uint32_t(tag_->LastPage));
  tag_->MDX()->WritePage(page, l.block.data(), uint32_t(l.block.size()));
  tag_->RecordWritten(page);
}

// Appends an entry to the open block of a level. value is a record number at level 0 and a child
// page above it.
void TcvMDXBuilder::AddToLevel(size_t level, int32_t value, const uint8_t* key) {
  if (level >= levels_.size()) return;
  Level& l = levels_[level];
  const size_t entrySize = size_t(tag_->EntrySize);
  if (l.block.empty()) {
    l.block.assign(size_t(tag_->BlockSize), 0);
    l.count = 0;
  }
  // A full block is written only when a further entry arrives, so an open block holds at least one
  // entry once this returns. With MaxKeys 62, the 63rd key writes the first 62, passes that page
  // and the 62nd key up, and then starts the emptied block.
  if (l.count >= tag_->MaxKeys) {
    const int32_t page = tag_->IndexFile->NewPage();
    WriteLevel(level, page, level > 0);
    // The last key is copied out before the block is cleared, because the parent level needs it.
    std::vector<uint8_t> last(size_t(tag_->KeyLength));
    std::memcpy(last.data(), &l.block[kNodeEntries + size_t(l.count - 1) * entrySize + 4], last.size());
    std::fill(l.block.begin(), l.block.end(), 0);
    l.count = 0;
    AddToLevel(level + 1, page, last.data());
  }
  uint8_t* e = &levels_[level].block[kNodeEntries + size_t(levels_[level].count) * entrySize];
  PutU32LE(e, uint32_t(value));
  std::memcpy(e + 4, key, size_t(tag_->KeyLength));
  ++levels_[level].count;
}

// Closes the open blocks from the leaves up, each handing its page and last key to the level
// above. Such a hand-over may fill that level and open another one, which the loop then reaches in
// turn.
void TcvMDXBuilder::FinishPages() {
  // A second call would write the same blocks again.
  if (finished_) return;
  finished_ = true;
  for (size_t level = 0; level < levels_.size() && !levels_[level].block.empty(); ++level) {
    Level& l = levels_[level];
    const int32_t page = tag_->IndexFile->NewPage();
    const bool nextHasBuffer = level + 1 < levels_.size() && !levels_[level + 1].block.empty();
    // No open block above means this is the top level, so its page is the root. 62 keys with
    // MaxKeys 62 give a single leaf as root; 63 keys give two leaves below an interior root.
    if (!nextHasBuffer) tag_->RootPage = page;
    WriteLevel(level, page, level > 0);
    if (nextHasBuffer) {
      std::vector<uint8_t> last(size_t(tag_->KeyLength));
      std::memcpy(last.data(), &l.block[kNodeEntries + size_t(l.count - 1) * size_t(tag_->EntrySize) + 4], last.size());
      AddToLevel(level + 1, page, last.data());
    }
  }
}

// =================================================================== File

TcvMDXFile::TcvMDXFile(TcvDBFFile* ownerTable, std::string_view name, uint16_t mode) : TcvIndexFile(ownerTable) {
  // The base constructor has to have set the object type; otherwise nothing is opened.
  if (ObjType != otIndexFile) return;
  PageUnit = cvmdx::kPageSize;
  // While this is set TagsChanged answers false, since the tag list is still being filled.
  Constructing = true;
  Disk = OpenDisk(ownerTable, name, ".MDX", mode, false);
  if (Disk) {
    if (Disk->Existed ? OpenExisting() : CreateNew()) {
      CheckProductionIndex(!Disk->Existed);
      ObjType = otMDXFile;
      // Set only after success: the destructor writes the header area of an opened file only, so a
      // file that was refused is not touched by it.
      Opened = true;
    } else {
      BadIndex = Disk->Existed;
    }
  }
  Constructing = false;
}

TcvMDXFile::~TcvMDXFile() {
  // The tags write their pages first (a split may still add pages), then the
  // header records the final page count.
  const int32_t tags = TagCount();
  // The number of tags was taken beforehand, because the list need not hold them after this call.
  CloseTags();
  // The page count also follows when pages were only added, so that other
  // programs that place new blocks by it do not overwrite ours.
  if ((HeaderChanged || grown_) && Disk && Opened) {
    std::vector<uint8_t> area;
    if (ReadHeaderArea(area)) {
      if (HeaderChanged) {
        PutDate(&area[kHdrDate]);
        PutU16LE(&area[kHdrTagCount], uint16_t(tags));
      }
      const int32_t counted = PageCount;
      RefreshPageCount();
      // The larger count wins: page numbers handed out by NewPage may reach beyond the present end
      // of the file.
      PutU32LE(&area[kHdrPageCount], uint32_t(std::max(counted, PageCount)));
      WriteHeaderArea(area);
    }
  }
}

// Answers a full-sized area even for a short file, the part beyond its end being zeros. An empty
// file is a success; an unknown size or a failed read is not.
bool TcvMDXFile::ReadHeaderArea(std::vector<uint8_t>& area) {
  area.assign(HeaderAreaSize, 0);
  const int64_t size = FileSize();
  if (size < 0) return false;
  const uint32_t n = uint32_t(std::min<int64_t>(size, HeaderAreaSize));
  return n == 0 || ReadBytes(0, area.data(), n);
}

// Compares the tag table on file with the tags in memory, by number, header page and name in the
// same order. If the table cannot be read, the answer is no change.
bool TcvMDXFile::TagsChanged() {
  // A tag this object added or removed is in memory before it is in the file.
  if (HeaderChanged || Constructing || !Disk) return false;
  std::vector<uint8_t> area;
  if (!ReadHeaderArea(area)) return false;
  const int32_t n = GetU16LE(&area[kHdrTagCount]);
  if (n != TagCount()) return true;
  for (int32_t i = 1; i <= n && i <= cvmdx::kMaxTags; ++i) {
    const uint8_t* entry = &area[kTagTable + kTagEntrySize * size_t(i)];
    // Entry 0 is the head of the table, so file entry i belongs to tag i - 1 in memory.
    const TcvMDXTag* tag = MDXTag(i - 1);
    if (GetU32LE(&entry[kEntHeaderPage]) != uint32_t(tag->HeaderRef) ||
        UpperCopy(GetFieldText(&entry[kEntName], 11)) != tag->TagName)
      return true;
  }
  return false;
}

bool TcvMDXFile::WriteHeaderArea(const std::vector<uint8_t>& area) {
  return WriteBytes(0, area.data(), uint32_t(area.size()));
}

bool TcvMDXFile::OpenExisting() {
  const int64_t size = FileSize();
  // The file must at least reach the end of the page count field, 36 bytes.
  if (size < int64_t(kHdrPageCount + 4)) return false;
  uint8_t first[cvmdx::kPageSize] = {};
  if (!ReadBytes(0, first, uint32_t(std::min<int64_t>(size, cvmdx::kPageSize)))) return false;
  PagesPerBlock = GetU16LE(&first[kHdrPagesPerBlock]);
  BlockBytes = GetU16LE(&first[kHdrBlockBytes]);
  TagCapacity = first[kHdrCapacity];
  const uint32_t area = uint32_t(PagesPerBlock) * BlockBytes;
  // The block size must agree with the pages per block, and the header area must fit the 16-bit
  // HeaderAreaSize. 2 pages per block and 1024-byte blocks give an area of 2048; 16 blocks' pages
  // of 8192 bytes would give 131072 and are refused.
  if (PagesPerBlock < 2 || BlockBytes != PagesPerBlock * cvmdx::kPageSize || area < uint32_t(cvmdx::kHeaderSize) ||
      area > 0xFFFF)
    return false;
  HeaderAreaSize = uint16_t(area);
  const uint16_t tags = GetU16LE(&first[kHdrTagCount]);
  if (tags > cvmdx::kMaxTags) return false;
  // Every tag table entry must be in the file.
  if (tags > 0 && int64_t(kTagTable + kTagEntrySize * (size_t(tags) + 1)) > size) return false;
  std::vector<uint8_t> header;
  if (!ReadHeaderArea(header)) return false;
  // The page count has to be known first, as HoldsUncountedTag measures header pages against it.
  RefreshPageCount();
  if (HoldsUncountedTag(header, tags, uint32_t(HeaderAreaSize / cvmdx::kPageSize), PageCount)) return false;
  for (uint16_t i = 1; i <= tags; ++i) {
    const uint8_t* entry = &header[kTagTable + kTagEntrySize * i];
    const uint32_t headerPage = GetU32LE(&entry[kEntHeaderPage]);
    // A tag header inside the header area would overlap the tag table.
    if (headerPage < uint32_t(HeaderAreaSize / cvmdx::kPageSize) || headerPage > uint32_t(INT32_MAX)) return false;
    auto tag = std::make_unique<TcvMDXTag>(this, UpperCopy(GetFieldText(&entry[kEntName], 11)), int32_t(headerPage));
    // Read before release() empties the pointer. A tag with a bad header still enters the list,
    // which then owns it, and only afterwards does opening fail.
    const bool valid = tag->HeaderValid;
    if (!Tags.Insert(tag.get())) return false;
    tag.release();  // the tag list owns it
    if (!valid) return false;
  }
  return true;
}

bool TcvMDXFile::CreateNew() {
  BlockBytes = 1024;
  HeaderAreaSize = cvmdx::kHeaderSize;
  PagesPerBlock = 2;
  // 48 entries of 32 bytes behind offset 512 end at byte 2048. Entry 0 is the head, which leaves
  // 47 for tags.
  TagCapacity = 48;
  PageCount = HeaderAreaSize / cvmdx::kPageSize;
  std::vector<uint8_t> area(HeaderAreaSize, 0);
  area[kHdrVersion] = 2;
  PutDate(&area[kHdrDate]);
  if (OwnerTable) PutFieldText(&area[kHdrTableName], 16, cvfs::BaseName(cvindextable::FullName(*OwnerTable)));
  PutU16LE(&area[kHdrPagesPerBlock], PagesPerBlock);
  PutU16LE(&area[kHdrBlockBytes], BlockBytes);
  area[kHdrProduction] = 1;
  area[kHdrCapacity] = uint8_t(TagCapacity);
  PutU16LE(&area[kHdrEntrySize], uint16_t(kTagEntrySize));
  PutU16LE(&area[kHdrTagCount], 0);
  PutU32LE(&area[kHdrPageCount], uint32_t(PageCount));
  PutDate(&area[kHdrCreated]);
  return WriteHeaderArea(area);
}

// Answers -1 when the file size is unknown; NewPage takes that as a request to try again.
int32_t TcvMDXFile::RefreshPageCount() {
  const int64_t size = FileSize();
  // A partial page at the end counts, so that no new block overlaps it.
  PageCount = size < 0 ? -1 : int32_t(std::min<int64_t>((size + cvmdx::kPageSize - 1) / cvmdx::kPageSize, INT32_MAX));
  return PageCount;
}

// Reserves a block by number only; the caller writes it. With PageCount 4 and 2 pages per block it
// answers 4 and the next call 6.
int32_t TcvMDXFile::NewPage() {
  if (PageCount == -1) RefreshPageCount();
  // The lower bound keeps new blocks out of the header area, even when the page count is still
  // unknown.
  const int32_t page = std::max<int32_t>(PageCount, HeaderAreaSize / cvmdx::kPageSize);
  PageCount = page + PagesPerBlock;
  grown_ = true;
  return page;
}

// Rebuilds the count and all tag entries from the tags in memory, keeping the other bytes of the
// header area. It must run after any change to the tag list or to a tag's HeaderRef.
void TcvMDXFile::WriteTagTable() {
  std::vector<uint8_t> area;
  if (!ReadHeaderArea(area)) return;
  const int32_t n = TagCount();
  PutU16LE(&area[kHdrTagCount], uint16_t(n));
  // Entries behind the last tag are cleared as well, so that a deleted tag leaves nothing.
  for (int32_t i = 1; i <= cvmdx::kMaxTags; ++i)
    std::memset(&area[kTagTable + kTagEntrySize * size_t(i)], 0, kTagEntrySize);
  // The entries form a list starting at entry 0: with three tags the links of entries 0 to 3 are
  // 1, 2, 3 and 0.
  area[kTagTable + kEntNext] = n > 0 ? 1 : 0;
  for (int32_t i = 1; i <= n; ++i) {
    const TcvMDXTag* tag = MDXTag(i - 1);
    uint8_t* entry = &area[kTagTable + kTagEntrySize * size_t(i)];
    if (i > 1) area[kTagTable + kTagEntrySize * size_t(i - 1) + kEntNext] = uint8_t(i);
    PutFieldText(&entry[kEntName], 11, tag->TagName);
    PutU32LE(&entry[kEntHeaderPage], uint32_t(tag->HeaderRef));
    entry[kEntKeyType] = uint8_t(tag->KeyType);
    entry[kEntMark] = 2;
  }
  WriteHeaderArea(area);
}

// Answers false in every case, so that callers can report and return in one statement.
bool TcvMDXFile::Refuse(const char* why) {
  Error(ecBadIndexFile, scCreateTag, why);
  return false;
}

bool TcvMDXFile::CreateTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                           bool unique) {
  const std::string upper = UpperCopy(name);
  if (upper.empty()) {
    Error(ecTagFieldEmpty, scCreateTag, "Tag Field is Empty");
    return false;
  }
  if (upper.size() > cvmdx::kMaxTagName) return Refuse("Tag name longer than 10 characters");
  if (keyExpr.size() > cvmdx::kMaxKeyExpr) return Refuse("Key expression longer than 220 characters");
  if (forText.size() > cvmdx::kMaxForExpr) return Refuse("FOR expression longer than 261 characters");
  // The tag of the same name goes before the limit is tested, so one of 47 tags can still be
  // replaced.
  if (TcvIndexTag* old = FindTag(upper)) Tags.Free(old);  // its blocks stay in the file
  if (TagCount() >= cvmdx::kMaxTags) return Refuse("An MDX file holds at most 47 tags");

  // A header reference of -1 makes OpenHeader take a new block for the tag.
  auto made = std::make_unique<TcvMDXTag>(this, upper, -1);
  int32_t at = 0;
  // Finds the place that keeps the tags sorted by name: with CITY and NAME present, DATE goes to
  // position 1.
  while (at < TagCount()) {
    int32_t pos = 0;
    if (CompareText(TagAt(at)->TagName.c_str(), upper.c_str(), cvUpperTable, pos) > 0) break;
    ++at;
  }
  const bool ok = EnterNewTag(std::move(made), at, upper, keyExpr, forText, ascending, unique) != nullptr;
  // Written even when the definition failed, because a replaced tag has already left the list and
  // the table must match it.
  WriteTagTable();
  HeaderChanged = true;
  return ok;
}

bool TcvMDXFile::DeleteTag(std::string_view name) {
  TcvIndexTag* tag = FindTag(name);
  if (!tag) return false;
  Tags.Free(tag);
  WriteTagTable();
  HeaderChanged = true;
  // Without tags, Reindex has nothing to build and just cuts the file back to its header area.
  if (TagCount() == 0) Reindex();
  return true;
}

// Rebuilds the file from the header area on, under a lock of the whole file. Every tag gets a new
// header block and new pages, which also drops the blocks left behind by deleted tags.
void TcvMDXFile::Reindex() {
  if (!Disk) return;
  if (!Disk->LockAll()) {
    Disk->ReportIfError(Disk->ErrorCode, scLockRegion);
    return;
  }
  // Paths are released before the cut, since a release writes changed pages; later it would put
  // old pages into the new layout.
  for (int32_t i = 0; i < TagCount(); ++i) TagAt(i)->ReleasePath();
  Disk->Truncate(HeaderAreaSize);
  // NewPage counts from here, so the first tag header lands directly behind the header area.
  PageCount = HeaderAreaSize / cvmdx::kPageSize;
  for (int32_t i = 0; i < TagCount(); ++i) {
    TcvMDXTag* tag = MDXTag(i);
    tag->HeaderRef = NewPage();
    tag->HeaderChanged = true;
    tag->WriteTagHeader();
    tag->Build();
  }
  // The header pages have moved, so the table must be written again to point to them.
  WriteTagTable();
  HeaderChanged = true;
  Disk->UnlockRange();
}
