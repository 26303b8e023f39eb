#include "engine/index/ntxfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/bytes.h"
#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/expr/evaluator.h"
#include "engine/index/indextable.h"
#include "engine/storage/dates.h"
#include "engine/storage/fileservices.h"

using cvbytes::GetFieldText;
using cvbytes::GetU16LE;
using cvbytes::GetU32LE;
using cvbytes::PutFieldText;
using cvbytes::PutU16LE;
using cvbytes::PutU32LE;

namespace {

// Header.
constexpr size_t kHdrSignature = 0, kHdrCounter = 2, kHdrRoot = 4, kHdrEntrySize = 12, kHdrKeyLength = 14,
                 kHdrDecimals = 16, kHdrMaxKeys = 18, kHdrHalf = 20, kHdrKeyExpr = 22, kHdrUnique = 278,
                 kHdrDescending = 279, kHdrForExpr = 282;
constexpr uint16_t kSignature = 6;
constexpr uint16_t kSignatureFor = 1;
// Flag bits other programs set beside the signature (partial, locking and
// custom indexes) that leave the layout as it is.
constexpr uint16_t kHarmlessFlags = 0x08 | 0x10 | 0x20;
// Item.
constexpr size_t kItemLeft = 0, kItemRecNo = 4, kItemKey = 8;
constexpr int32_t kMaxKeyLength = 256;  // the key work buffer
constexpr size_t kPage = size_t(cvntx::kPageSize);

bool ReadWholeNumber(std::string_view text, long& n) {
  const std::string s(TrimRight(TrimLeft(text)));
  if (s.empty()) return false;
  char* end = nullptr;
  n = std::strtol(s.c_str(), &end, 10);
  return end != s.c_str() && *end == '\0';
}

bool ReadReal(std::string_view text, double& v) {
  const std::string s(TrimRight(TrimLeft(text)));
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end != s.c_str() && *end == '\0';
}

// The tag a header defines; the root and the counter aside.
TcvTagDefinition DefinitionIn(const uint8_t* b) {
  TcvTagDefinition d;
  d.Form = GetU16LE(&b[kHdrSignature]);
  d.EntrySize = GetU16LE(&b[kHdrEntrySize]);
  d.KeyLength = GetU16LE(&b[kHdrKeyLength]);
  d.Decimals = int16_t(GetU16LE(&b[kHdrDecimals]));
  d.MaxKeys = GetU16LE(&b[kHdrMaxKeys]);
  d.Unique = (b[kHdrUnique] & 1) != 0;
  d.KeyExpr = GetFieldText(&b[kHdrKeyExpr], cvntx::kMaxKeyExpr + 1);
  if ((d.Form & kSignatureFor) != 0) d.ForExpr = GetFieldText(&b[kHdrForExpr], cvntx::kMaxForExpr + 1);
  return d;
}

// A negative number's digits d become 92 - d: '0' is ',' and '9' is '#'.
constexpr char kComplement = 92;

// The position of the parent's entry for the page, or -1.
int32_t EntryIndex(const TcvIndexNode& parent, int32_t page) {
  if (parent.Current >= 0 && parent.Current < parent.Count() && parent.RefAt(parent.Current) == page)
    return parent.Current;
  return parent.FindChild(page);
}

// Every node above stands with this page on its last entry: the page lies on
// the tree's right edge, where no parent key follows it.
bool OnRightEdge(const TcvIndexNode& node, int32_t page) {
  int32_t child = page;
  for (const TcvIndexNode* a = node.Parent; a; child = a->PageNo, a = a->Parent) {
    const int32_t i = EntryIndex(*a, child);
    if (i < 0 || i != a->Count() - 1) return false;
  }
  return true;
}

// A leaf off the right edge shows its parent's key as its last entry.
bool HoldsParentKey(const TcvIndexNode& node, int32_t page) {
  return node.Parent != nullptr && !OnRightEdge(node, page);
}

}  // namespace

// =================================================================== Key forms

namespace cvntx {

std::string NumberForm(std::string_view text, int32_t width, int32_t decimals) {
  double v = 0;
  if (!ReadReal(text, v)) v = 0;
  decimals = std::clamp(decimals, 0, kMaxKeyLength);
  width = std::clamp(width, 1, kMaxKeyLength);
  const bool negative = v < 0;
  char buffer[kMaxKeyLength + 400];
  std::snprintf(buffer, sizeof buffer, "%*.*f", int(width), int(decimals), negative ? -v : v);
  std::string form(buffer);
  if (form.size() > size_t(width)) form.resize(size_t(width));
  std::replace(form.begin(), form.end(), ' ', '0');
  // A value that rounds to zero is no negative number.
  if (negative && form.find_first_not_of("0.") != std::string::npos)
    for (char& c : form)
      if (c >= '0' && c <= '9') c = char(kComplement - c);
  return form;
}

std::string DateForm(std::string_view text) {
  long n = 0;
  if (!ReadWholeNumber(text, n) || n <= 0 || n > INT32_MAX) return std::string(8, '0');
  return DayNumberToStorage(int32_t(n));
}

std::string FormToNumberText(std::string_view form) {
  std::string digits(form);
  bool negative = false;
  for (char& c : digits)
    if (c != '.' && c < '0') {
      negative = true;
      c = char(kComplement - c);
    }
  size_t start = 0;
  while (start + 1 < digits.size() && digits[start] == '0' && digits[start + 1] != '.') ++start;
  std::string text = digits.substr(start);
  if (negative) text.insert(0, 1, '-');
  return text;
}

int16_t HalfPage(int32_t keyLength) {
  if (keyLength < 1 || keyLength > kMaxKeyLength) return 0;
  const int32_t entry = keyLength + 8;
  return int16_t(std::max((1020 / (entry + 2) - 1) / 2, 0));
}

}  // namespace cvntx

// =================================================================== Tag

// Interior items carry the record of their key: every entry keeps it.
TcvNTXTag::TcvNTXTag(TcvNTXFile* file, std::string_view tagName, int32_t headerOffset)
    : TcvIndexTag(
          file, tagName, headerOffset,
          {.FormatName = "NTX", .EntriesKeepRecNo = true, .KeepsPagesKeyed = true, .LeavesEndInParentKey = true}) {
  OpenHeader();
}

TcvNTXTag::~TcvNTXTag() { Close(); }

TcvNTXFile* TcvNTXTag::NTX() const { return static_cast<TcvNTXFile*>(IndexFile); }

namespace {
// The decimals of a numeric key: the digits behind its point.
int32_t KeyDecimalsOf(std::string_view text, char keyType) {
  if (keyType != 'N' && keyType != 'F') return 0;
  const size_t dot = text.find('.');
  return dot == std::string_view::npos ? 0 : int32_t(text.size() - dot - 1);
}
}  // namespace

void TcvNTXTag::KeyShape(std::string_view text, char type, char& keyType, int32_t& keyLength) const {
  keyType = type != 0 ? type : 'C';
  const int32_t decimals = KeyDecimalsOf(text, keyType);
  keyLength = int32_t(text.size()) + (decimals > 0 ? decimals + 1 : 0);
}

int32_t TcvNTXTag::EntrySizeFor(int32_t keyLength) const { return keyLength + 8; }

bool TcvNTXTag::SetSizes(int32_t keyLength) {
  const int16_t half = cvntx::HalfPage(keyLength);
  if (half < 1) return false;
  KeyLength = int16_t(keyLength);
  EntrySize = int16_t(EntrySizeFor(keyLength));
  FormatWord = half;
  MaxKeys = int16_t(2 * half);
  return true;
}

size_t TcvNTXTag::ItemOffset(int32_t i) const { return size_t(i - 1) * size_t(EntrySize) + size_t(MaxKeys + 2) * 2; }

void TcvNTXTag::LayOutPage(std::vector<uint8_t>& page) const {
  page.assign(kPage, 0);
  for (int32_t i = 1; i <= MaxKeys + 1; ++i) PutU16LE(&page[size_t(2 * i)], uint16_t(ItemOffset(i)));
}

void TcvNTXTag::PutKey(uint8_t* dest, std::string_view key) const {
  const size_t n = size_t(std::max<int16_t>(KeyLength, 0));
  std::memset(dest, ' ', n);
  if (!key.empty()) std::memcpy(dest, key.data(), std::min(key.size(), n));
}

void TcvNTXTag::KeyToIndexForm(TcvIndexKey& key) {
  std::string_view text = TrimRight(key.View());
  switch (KeyType) {
    case 'C': {
      // Cut to the stored length, so that a search compares what the pages hold.
      if (KeyLength > 0 && text.size() > size_t(KeyLength)) text = TrimRight(text.substr(0, size_t(KeyLength)));
      key.Length = uint16_t(text.size());
      if (IndexFile->CollateGeneral && key.Length > 0)
        AnsiUpperBuff(reinterpret_cast<char*>(key.Data.get()), key.Length);
      break;
    }
    case 'D': key.SetKeyText(cvntx::DateForm(text)); break;
    case 'F':
    case 'N': key.SetKeyText(cvntx::NumberForm(text, KeyLength, KeyDecimals)); break;
    default: key.Length = uint16_t(text.size()); break;
  }
}

std::string TcvNTXTag::DateToKeyText(std::string_view source, char& keyType) {
  std::string text = TcvIndexTag::DateToKeyText(source, keyType);
  long day = 0;
  if (text.size() >= 8 && text[7] != ' ' && ReadWholeNumber(text, day) && day > 0 && day <= INT32_MAX)
    text = DayNumberToStorage(int32_t(day));
  keyType = 'C';
  return text;
}

std::string TcvNTXTag::KeyDisplayText(const TcvIndexKey& key) const {
  if (KeyType == 'N' || KeyType == 'F') return cvntx::FormToNumberText(key.View());
  return std::string(key.View());
}

// ------------------------------------------------------------- Header

int32_t TcvNTXTag::ReadRootPage() {
  return HeaderRef < 0 ? 0 : RootPageAt(HeaderRef + int32_t(kHdrRoot), uint32_t(kPage));
}

bool TcvNTXTag::ReadHeader() {
  HeaderChanged = false;
  std::vector<uint8_t> b(kPage, 0);
  if (HeaderRef < 0 || !NTX()->ReadPage(HeaderRef, b.data(), uint32_t(kPage))) return false;
  const uint16_t signature = GetU16LE(&b[kHdrSignature]);
  const uint16_t counter = GetU16LE(&b[kHdrCounter]);
  const uint32_t root = GetU32LE(&b[kHdrRoot]);
  const int32_t entrySize = GetU16LE(&b[kHdrEntrySize]);
  const int32_t keyLength = GetU16LE(&b[kHdrKeyLength]);
  const int32_t decimals = int16_t(GetU16LE(&b[kHdrDecimals]));
  const int32_t maxKeys = GetU16LE(&b[kHdrMaxKeys]);
  if ((signature & ~(kSignatureFor | kHarmlessFlags)) != kSignature) return false;
  if (keyLength < 1 || keyLength > kMaxKeyLength || entrySize < keyLength + 8) return false;
  // Pages are written with the offset table and MaxKeys + 1 items: all must fit.
  if (maxKeys < 2 || 2 * (maxKeys + 2) + (maxKeys + 1) * entrySize > cvntx::kPageSize) return false;
  if (root < kPage || root > uint32_t(INT32_MAX)) return false;
  NTX()->UpdateCounter = counter;
  RootPage = int32_t(root);
  KeyLength = int16_t(keyLength);
  EntrySize = int16_t(entrySize);
  MaxKeys = int16_t(maxKeys);
  FormatWord = int16_t(GetU16LE(&b[kHdrHalf]));
  KeyDecimals = std::clamp(decimals, 0, keyLength);
  Unique = (b[kHdrUnique] & 1) != 0;
  Ascending = b[kHdrDescending] == 0;
  Descending = false;  // the keys are always stored ascending
  KeyExpr = GetFieldText(&b[kHdrKeyExpr], cvntx::kMaxKeyExpr + 1);
  NormalizeExpression(KeyExpr);
  HasFor = (signature & kSignatureFor) != 0;
  ForExpr = HasFor ? GetFieldText(&b[kHdrForExpr], cvntx::kMaxForExpr + 1) : std::string();
  NormalizeExpression(ForExpr);
  // The header has no key type: the expression tells it.
  if (Table()) {
    std::string text;
    char type = 0;
    bool changed = false;
    if (EvaluateExpression(KeyExpr, text, type, changed) && type != 0) KeyType = type;
  }
  Definition = DefinitionIn(b.data());
  return true;
}

bool TcvNTXTag::WriteTagHeader() {
  if (!HeaderChanged) return true;
  HeaderChanged = false;
  std::vector<uint8_t> b(kPage, 0);
  PutU16LE(&b[kHdrSignature], uint16_t(kSignature | (HasFor ? kSignatureFor : 0)));
  PutU16LE(&b[kHdrCounter], NTX()->UpdateCounter);
  PutU32LE(&b[kHdrRoot], uint32_t(RootPage));
  PutU16LE(&b[kHdrEntrySize], uint16_t(EntrySize));
  PutU16LE(&b[kHdrKeyLength], uint16_t(KeyLength));
  PutU16LE(&b[kHdrDecimals], uint16_t(int16_t(KeyDecimals)));
  PutU16LE(&b[kHdrMaxKeys], uint16_t(MaxKeys));
  PutU16LE(&b[kHdrHalf], uint16_t(FormatWord));
  PutFieldText(&b[kHdrKeyExpr], cvntx::kMaxKeyExpr + 1, KeyExpr);
  b[kHdrUnique] = Unique ? 1 : 0;
  b[kHdrDescending] = Ascending ? 0 : 1;
  if (HasFor) PutFieldText(&b[kHdrForExpr], cvntx::kMaxForExpr + 1, ForExpr);
  Definition = DefinitionIn(b.data());
  return NTX()->WritePage(HeaderRef, b.data(), uint32_t(kPage));
}

// ------------------------------------------------------------- Pages

bool TcvNTXTag::PageRead(int32_t page, TcvIndexNode& node) {
  if (page < cvntx::kPageSize || KeyLength < 1) return false;
  std::vector<uint8_t>& b = pageBuffer_;
  b.assign(kPage, 0);
  if (!NTX()->ReadPage(page, b.data(), uint32_t(kPage))) return false;
  const int32_t count = int16_t(GetU16LE(&b[0]));
  const size_t itemBytes = kItemKey + size_t(KeyLength);
  // The count word, count + 1 offsets and as many items must fit the page.
  const int32_t fit = int32_t((kPage - 2) / (2 + itemBytes)) - 1;
  if (count < 0 || count > fit) return false;
  auto item = [&](int32_t i) -> const uint8_t* {
    const size_t offset = GetU16LE(&b[size_t(2 * i)]);
    return offset < 2 || offset + itemBytes > kPage ? nullptr : &b[offset];
  };
  const uint8_t* first = item(1);
  if (!first) {
    // An all-zero page (a new or emptied index) is an empty leaf.
    node.NodeType = ntLeaf;
    return count == 0;
  }
  const bool leaf = GetU32LE(first + kItemLeft) == 0;
  node.NodeType = leaf ? ntLeaf : ntInterior;
  for (int32_t i = 1; i <= count; ++i) {
    const uint8_t* p = item(i);
    if (!p) return false;
    const uint32_t left = GetU32LE(p + kItemLeft);
    const uint32_t recNo = GetU32LE(p + kItemRecNo);
    if (left > uint32_t(INT32_MAX) || recNo > uint32_t(INT32_MAX) || (!leaf && left == 0)) return false;
    std::unique_ptr<TcvIndexKey> key = node.NewKey();
    size_t n = size_t(KeyLength);
    n = LengthWithoutTrailingSpaces(p + kItemKey, n);
    key->SetKeyBytes(p + kItemKey, n);
    key->Ref = int32_t(leaf ? recNo : left);
    key->KeyRecNo = int32_t(recNo);
    if (!node.AppendKey(std::move(key))) return false;
  }
  // The entry standing for the whole page: the parent's key that follows it.
  const int32_t at = node.Parent ? EntryIndex(*node.Parent, page) : -1;
  const TcvIndexKey* above = at >= 0 ? node.Parent->KeyAt(at) : nullptr;
  if (!leaf) {
    const uint8_t* p = item(count + 1);
    if (!p) return false;
    const uint32_t left = GetU32LE(p + kItemLeft);
    if (left == 0 || left > uint32_t(INT32_MAX)) return false;
    auto key = above ? above->Clone() : std::make_unique<TcvIndexKey>();
    key->Ref = int32_t(left);
    if (!above) key->KeyRecNo = 0;
    return node.AppendKey(std::move(key));
  }
  if (above && HoldsParentKey(node, page)) {
    auto key = above->Clone();
    key->Ref = above->KeyRecNo;
    return node.AppendKey(std::move(key));
  }
  return true;
}

bool TcvNTXTag::PageWrite(int32_t page, TcvIndexNode& node) {
  if (page < cvntx::kPageSize || MaxKeys < 2 || KeyLength < 1) return false;
  const bool interior = node.NodeType < ntLeaf;
  // The last entry of an interior page, and of a leaf off the right edge,
  // is the uncounted item n + 1.
  const int32_t spare = interior || HoldsParentKey(node, page) ? 1 : 0;
  std::vector<uint8_t> b;
  auto fill = [&](int32_t from, int32_t to, int32_t count, bool isInterior) {
    LayOutPage(b);
    PutU16LE(&b[0], uint16_t(int16_t(count)));
    for (int32_t i = from; i < to; ++i) {
      uint8_t* e = &b[ItemOffset(i - from + 1)];
      const TcvIndexKey& key = *node.KeyAt(i);
      // Items past the count stay zero but for an interior page's rightmost
      // child: readers that take a record number there see one entry more.
      if (i - from >= count) {
        if (isInterior) PutU32LE(e + kItemLeft, uint32_t(key.Ref));
        continue;
      }
      PutU32LE(e + kItemLeft, isInterior ? uint32_t(key.Ref) : 0);
      PutU32LE(e + kItemRecNo, uint32_t(isInterior ? key.KeyRecNo : key.Ref));
      PutKey(e + kItemKey, key.View());
    }
  };
  const int32_t total = node.Count();
  int32_t from = 0;
  // Normally one key too many; a node read with more keys than this tag's
  // pages take is cut into as many pages as it needs.
  while (total - from - spare > MaxKeys) {
    const int32_t rest = total - from;
    const int32_t part = std::min<int32_t>(rest - rest / 2, MaxKeys + 1);
    fill(from, from + part, part - 1, interior);
    const int32_t newPage = IndexFile->NewPage();
    if (!NTX()->WritePage(newPage, b.data(), uint32_t(kPage))) return false;
    const TcvIndexKey& last = *node.KeyAt(from + part - 1);
    TcvIndexKey separator;
    separator.AssignKey(last);
    separator.KeyRecNo = interior ? last.KeyRecNo : last.Ref;
    separator.Ref = newPage;
    node.InsertSplitKey(separator);
    if (node.NodeType == ntNewRoot) node.NodeType = ntInterior;
    from += part;
  }
  const int32_t items = total - from;
  // An interior page whose entries were all removed is written as an empty leaf.
  fill(from, total, std::max(items - spare, 0), interior && items > 0);
  return NTX()->WritePage(page, b.data(), uint32_t(kPage));
}

// ------------------------------------------------------------- Definition and build

void TcvNTXTag::MakeEmptyRoot() {
  RootPage = IndexFile->NewPage();
  IndexFile->WriteZeroPage(RootPage, uint32_t(kPage));
  HeaderChanged = true;
  WriteTagHeader();
}

bool TcvNTXTag::DefineTag(std::string_view, std::string_view keyExpr, std::string_view forText, bool ascending,
                          bool unique) {
  SetTagInfo(keyExpr, forText, ascending, unique);
  Descending = false;
  std::string text;
  int32_t keyLength = 0;
  if (!ShapeNewKey(text, keyLength, nullptr)) return false;
  const int32_t decimals = KeyDecimalsOf(text, KeyType);
  if (!SetSizes(keyLength)) return RefuseKey("Key longer than 256 characters");
  KeyDecimals = decimals;
  IndexFile->WriteZeroPage(HeaderRef, uint32_t(kPage));
  return Build();
}

std::unique_ptr<TcvIndexBuilder> TcvNTXTag::MakeBuilder() {
  return std::make_unique<TcvNTXBuilder>(this, NTX()->TempDirectory());
}

std::string_view TcvNTXTag::SortKey(std::string_view text) {
  // The keys are sorted in their stored form, so that a conversion that
  // changes their order (upper case) still gives pages in key order.
  return SortForm(text);
}

// =================================================================== Builder

TcvNTXBuilder::TcvNTXBuilder(TcvNTXTag* tag, std::string_view tempDir)
    : TcvIndexBuilder(tag, tempDir, true), tag_(tag), keyBuffer_(size_t(std::max<int16_t>(tag->KeyLength, 1)), ' ') {}

TcvNTXBuilder::~TcvNTXBuilder() = default;

bool TcvNTXBuilder::Consume(int32_t recNo, const char* key) {
  CountKey();
  tag_->PutKey(keyBuffer_.data(), key);
  AddToLevel(0, recNo, keyBuffer_.data(), 0);
  return true;
}

uint8_t* TcvNTXBuilder::Item(Level& l, int32_t item) const { return &l.page[tag_->ItemOffset(item)]; }

void TcvNTXBuilder::Store(Level& l, int32_t item, int32_t recNo, const uint8_t* key, int32_t leftPage) const {
  uint8_t* e = Item(l, item);
  PutU32LE(e + kItemLeft, uint32_t(leftPage));
  PutU32LE(e + kItemRecNo, uint32_t(recNo));
  std::memcpy(e + kItemKey, key, size_t(tag_->KeyLength));
}

void TcvNTXBuilder::WriteLevel(Level& l, int32_t page, int32_t count) {
  PutU16LE(&l.page[0], uint16_t(count));
  tag_->IndexFile->WritePage(page, l.page.data(), uint32_t(l.page.size()));
}

void TcvNTXBuilder::ClearItem(Level& l, int32_t item, bool keepLeft) const {
  uint8_t* e = Item(l, item);
  const size_t from = keepLeft ? kItemRecNo : kItemLeft;
  std::memset(e + from, 0, kItemKey + size_t(tag_->KeyLength) - from);
}

void TcvNTXBuilder::Flush(Level& l, int32_t page, int32_t count) {
  WriteLevel(l, page, count);
  l.previous = l.page;
  l.previousPage = page;
  tag_->LayOutPage(l.page);
  l.count = 0;
}

void TcvNTXBuilder::AddToLevel(size_t level, int32_t recNo, const uint8_t* key, int32_t leftPage) {
  if (level >= levels_.size()) return;
  Level& l = levels_[level];
  if (l.page.empty()) {
    tag_->LayOutPage(l.page);
    l.count = 0;
  }
  if (l.count >= tag_->MaxKeys) {
    const int32_t page = tag_->IndexFile->NewPage();
    const size_t keyLength = size_t(tag_->KeyLength);
    if (level == 0) {
      // The full leaf goes out; the key that follows it goes up.
      Flush(l, page, l.count);
      AddToLevel(1, recNo, key, page);
      return;
    }
    // The last keyed item goes up; what stays of it is the page's extra
    // item, which only names the page's rightmost child.
    uint8_t* last = Item(l, l.count);
    const int32_t upRecNo = int32_t(GetU32LE(last + kItemRecNo));
    std::vector<uint8_t> upKey(last + kItemKey, last + kItemKey + keyLength);
    ClearItem(l, l.count, true);
    Flush(l, page, l.count - 1);
    AddToLevel(level + 1, upRecNo, upKey.data(), page);
  }
  Level& here = levels_[level];
  Store(here, here.count + 1, recNo, key, leftPage);
  ++here.count;
}

void TcvNTXBuilder::FinishPages() {
  if (finished_) return;
  finished_ = true;
  const size_t keyLength = size_t(tag_->KeyLength);
  const size_t itemBytes = kItemKey + keyLength;
  for (size_t level = 0; level < levels_.size() && !levels_[level].page.empty(); ++level) {
    Level& l = levels_[level];
    const bool above = level + 1 < levels_.size() && !levels_[level + 1].page.empty();
    if (!above && level > 0 && l.count == 1) {
      // A top level over one child only: that child is the root.
      tag_->RootPage = int32_t(GetU32LE(Item(l, 1) + kItemLeft));
      break;
    }
    // A page that would hold no key takes keys over from the full page in
    // front of it; readers of the format expect no empty page in a tree.
    int32_t page = 0;
    Level* parent = above ? &levels_[level + 1] : nullptr;
    uint8_t* separator = parent ? Item(*parent, parent->count) : nullptr;
    const bool follows = parent && l.previousPage != 0 && GetU32LE(separator + kItemLeft) == uint32_t(l.previousPage);
    if (follows && level == 0 && l.count == 0) {
      // Half of the full leaf moves over; its middle key becomes the separator.
      const int32_t full = tag_->MaxKeys;
      const int32_t keep = full / 2;
      for (int32_t j = keep + 2; j <= full; ++j)
        std::memcpy(Item(l, ++l.count), &l.previous[tag_->ItemOffset(j)], itemBytes);
      std::memcpy(Item(l, ++l.count), separator, itemBytes);
      PutU32LE(Item(l, l.count) + kItemLeft, 0);
      std::memcpy(separator + kItemRecNo, &l.previous[tag_->ItemOffset(keep + 1) + kItemRecNo], itemBytes - kItemRecNo);
      std::swap(l.page, l.previous);
      for (int32_t j = keep + 1; j <= full; ++j) ClearItem(l, j, false);
      WriteLevel(l, l.previousPage, keep);
      std::swap(l.page, l.previous);
    } else if (follows && level > 0 && l.count == 1) {
      // The lone child joins the full page in front, which takes one key
      // more than the build leaves it: the separator that went up for it.
      const int32_t full = tag_->MaxKeys;
      std::memcpy(&l.previous[tag_->ItemOffset(full + 1)], Item(l, 1), itemBytes);
      std::memcpy(&l.previous[tag_->ItemOffset(full) + kItemRecNo], separator + kItemRecNo, itemBytes - kItemRecNo);
      std::swap(l.page, l.previous);
      l.count = full + 1;
      page = l.previousPage;
    }
    const bool merged = page != 0;
    if (!merged) page = tag_->IndexFile->NewPage();
    if (!above) tag_->RootPage = page;
    int32_t upRecNo = 0;
    std::vector<uint8_t> upKey(keyLength, ' ');
    if (l.count > 0) {
      uint8_t* last = Item(l, l.count);
      upRecNo = int32_t(GetU32LE(last + kItemRecNo));
      std::memcpy(upKey.data(), last + kItemKey, keyLength);
      if (level > 0) ClearItem(l, l.count, true);
    }
    // Above the leaves the last item only holds the rightmost child.
    WriteLevel(l, page, level > 0 ? std::max(l.count - 1, 0) : l.count);
    if (merged) {
      // The page keeps its entry above, now for the keys up to the new end.
      PutU32LE(separator + kItemRecNo, uint32_t(upRecNo));
      std::memcpy(separator + kItemKey, upKey.data(), keyLength);
    } else if (above) {
      AddToLevel(level + 1, upRecNo, upKey.data(), page);
    }
  }
  for (Level& l : levels_) {
    l.page.clear();
    l.previous.clear();
  }
}

// =================================================================== File

TcvNTXFile::TcvNTXFile(TcvDBFFile* ownerTable, std::string_view name, uint16_t mode) : TcvIndexFile(ownerTable) {
  if (ObjType != otIndexFile) return;
  Disk = OpenDisk(ownerTable, name, ".NTX", mode, false);
  if (!Disk) return;
  if (mode == cvindex::kCreateMode) {
    PageCount = 0;
    UpdateCounter = 1;
  } else if (!OpenExisting()) {
    BadIndex = true;
    return;
  }
  ObjType = otNTXFile;
  Opened = true;
}

TcvNTXFile::~TcvNTXFile() { CloseTags(); }

bool TcvNTXFile::OpenExisting() {
  if (FileSize() < int64_t(kPage)) return false;
  RefreshPageCount();
  std::string name = cvfs::BaseName(FileName);
  AnsiUpperBuff(name.data(), name.size());
  auto tag = std::make_unique<TcvNTXTag>(this, name, 0);
  const bool valid = tag->ObjType == otIndexTag && tag->HeaderValid;
  if (!Tags.Insert(tag.get())) return false;
  tag.release();  // the tag list owns it
  return valid;
}

bool TcvNTXFile::LockWhole() {
  if (Disk->LockAll()) return true;
  Disk->ReportIfError(Disk->ErrorCode, scLockRegion);
  return false;
}

bool TcvNTXFile::CreateTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                           bool unique) {
  if (!Disk) return false;
  std::string upper = name.empty() ? cvfs::BaseName(FileName) : std::string(name);
  AnsiUpperBuff(upper.data(), upper.size());
  // The single tag is replaced; whatever the file held goes.
  while (TagCount() > 0) Tags.Free(TagAt(0));
  if (FileSize() > 0) {
    if (!LockWhole()) return false;
    const bool cut = Disk->Truncate(0);
    Disk->UnlockRange();
    if (!cut) return false;
  }
  PageCount = 0;
  UpdateCounter = 1;
  return EnterNewTag(std::make_unique<TcvNTXTag>(this, upper, -1), -1, upper, keyExpr, forText, ascending, unique) !=
         nullptr;
}

int32_t TcvNTXFile::RefreshPageCount() {
  const int64_t size = FileSize();
  // A partial page at the end counts, so that no new page overlaps it.
  PageCount = size < 0 ? -1
                       : int32_t(std::min<int64_t>((size + int64_t(kPage) - 1) / int64_t(kPage) * int64_t(kPage),
                                                   INT32_MAX - int64_t(kPage)));
  return PageCount;
}

int32_t TcvNTXFile::NewPage() {
  if (PageCount == -1) RefreshPageCount();
  const int32_t page = std::max(PageCount, 0);
  if (page <= INT32_MAX - 2 * cvntx::kPageSize) PageCount = page + cvntx::kPageSize;
  return page;
}

int32_t TcvNTXFile::ReadCounter() {
  uint8_t word[2];
  if (!ReadBytes(int64_t(kHdrCounter), word, sizeof word)) return -1;
  return GetU16LE(word);
}

bool TcvNTXFile::UpdateAllTags(int32_t recNo, bool appended) {
  if (TcvNTXTag* tag = NTXTag()) {
    // Raised from what the file holds, so that a program that watches the
    // counter sees every change, ours after its own.
    const int32_t onFile = ReadCounter();
    const uint16_t base = onFile >= 1 && onFile <= cvntx::kMaxCounter ? uint16_t(onFile) : UpdateCounter;
    UpdateCounter = base >= cvntx::kMaxCounter ? 1 : uint16_t(base + 1);
    if (tag->HeaderChanged) {
      tag->WriteTagHeader();
    } else {
      // Only the counter: the root another program may have moved stays.
      uint8_t word[2];
      PutU16LE(word, UpdateCounter);
      WriteBytes(int64_t(kHdrCounter), word, sizeof word);
    }
  }
  return TcvIndexFile::UpdateAllTags(recNo, appended);
}

bool TcvNTXFile::IndexChanged() {
  if (!Disk || !Disk->Sharing || !NTXTag()) return false;
  const int32_t onFile = ReadCounter();
  return onFile >= 0 && onFile != UpdateCounter;
}

bool TcvNTXFile::TagsChanged() {
  TcvNTXTag* tag = NTXTag();
  // A header this object has yet to write is newer than the file's.
  if (!tag || tag->HeaderChanged || !Disk || FileSize() < int64_t(kPage)) return false;
  std::vector<uint8_t> b(kPage, 0);
  if (!ReadPage(tag->HeaderRef, b.data(), uint32_t(kPage))) return false;
  return DefinitionIn(b.data()) != tag->Definition;
}

void TcvNTXFile::Zap() {
  TcvNTXTag* tag = NTXTag();
  if (!tag || !Disk || !LockWhole()) return;
  tag->ReleasePath();
  if (Disk->Truncate(2 * int64_t(kPage))) {
    tag->RootPage = cvntx::kPageSize;
    PageCount = 2 * cvntx::kPageSize;
    UpdateCounter = 1;
    tag->HeaderChanged = true;
    tag->WriteTagHeader();
    WriteZeroPage(cvntx::kPageSize, uint32_t(kPage));
  }
  Disk->UnlockRange();
}

void TcvNTXFile::Reindex() {
  TcvNTXTag* tag = NTXTag();
  if (!tag || !Disk) return;
  Zap();
  if (!LockWhole()) return;
  PageCount = cvntx::kPageSize;
  tag->Build();
  Disk->UnlockRange();
}
