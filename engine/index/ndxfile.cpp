#include "engine/index/ndxfile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "engine/base/bytes.h"
#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/expr/evaluator.h"
#include "engine/index/indextable.h"
#include "engine/index/keyforms.h"
#include "engine/storage/fileservices.h"

using cvbytes::GetF64LE;
using cvbytes::GetFieldText;
using cvbytes::GetU16LE;
using cvbytes::GetU32LE;
using cvbytes::PutF64LE;
using cvbytes::PutU16LE;
using cvbytes::PutU32LE;

namespace {

// Header page.
constexpr size_t kHdrRoot = 0, kHdrPages = 4, kHdrKeyLength = 12, kHdrMaxKeys = 14, kHdrNumeric = 16,
                 kHdrEntrySize = 18, kHdrUnique = 23, kHdrKeyExpr = 24;
// Entry: child page, record number, key.
constexpr size_t kEntChild = 0, kEntRecNo = 4, kEntKey = 8;
constexpr size_t kChildSize = 4;
constexpr int32_t kNumericKeyLength = 8;
// Entries a page has room for; interior pages hold as many keys.
constexpr int32_t PageCapacity(int32_t entrySize) {
  return entrySize > 0 ? int32_t(cvndx::kPageSize - cvndx::kNodeEntries) / entrySize : 0;
}

// The tag a header page defines; the root and the page count aside.
TcvTagDefinition DefinitionIn(const uint8_t* b) {
  TcvTagDefinition d;
  d.KeyLength = GetU16LE(&b[kHdrKeyLength]);
  d.MaxKeys = GetU16LE(&b[kHdrMaxKeys]);
  d.Form = GetU16LE(&b[kHdrNumeric]);
  d.EntrySize = GetU16LE(&b[kHdrEntrySize]);
  d.Unique = b[kHdrUnique] != 0;
  d.KeyExpr = GetFieldText(&b[kHdrKeyExpr], cvndx::kPageSize - kHdrKeyExpr);
  return d;
}

// The index key type of an evaluated expression type; 0 when an NDX file
// cannot hold it. Logical keys are stored as their letter.
char IndexKeyType(char evaluated) {
  switch (evaluated) {
    case 'C':
    case 'L': return 'C';
    case 'N':
    case 'F':
    case 'D': return evaluated;
    case 'I':
    case 'B':
    case 'Y': return 'N';
    default: return 0;
  }
}

// The in-memory form of a number: the double form without trailing zero
// bytes. Zero has one form whatever its sign.
size_t PutNumberForm(double value, uint8_t* out) {
  cvkeys::PutDoubleForm(value == 0 ? 0.0 : value, out);
  size_t n = 8;
  while (n > 0 && out[n - 1] == 0) --n;
  return n;
}

std::string NumberForm(double value) {
  uint8_t form[8];
  return std::string(reinterpret_cast<const char*>(form), PutNumberForm(value, form));
}

}  // namespace

// =================================================================== Tag

TcvNDXTag::TcvNDXTag(TcvNDXFile* file, std::string_view tagName, int32_t headerPage)
    : TcvIndexTag(file, tagName, headerPage,
                  {.FormatName = "NDX", .StrWidth = 1, .KeepsPagesKeyed = true, .MarksMissingDates = true}) {
  OpenHeader();
}

TcvNDXTag::~TcvNDXTag() { Close(); }

TcvNDXFile* TcvNDXTag::NDX() const { return static_cast<TcvNDXFile*>(IndexFile); }

void TcvNDXTag::KeyShape(std::string_view text, char type, char& keyType, int32_t& keyLength) const {
  keyType = IndexKeyType(type);
  keyLength = keyType == 'C' ? int32_t(text.size()) : kNumericKeyLength;
}

int32_t TcvNDXTag::EntrySizeFor(int32_t keyLength) const { return (keyLength + int32_t(kEntKey) + 3) / 4 * 4; }

int32_t TcvNDXTag::MaxChildren() const {
  const bool room = cvndx::kNodeEntries + size_t(std::max<int16_t>(MaxKeys, 0)) * size_t(EntrySize) + kChildSize <=
                    size_t(cvndx::kPageSize);
  return room ? MaxKeys + 1 : MaxKeys;
}

void TcvNDXTag::SetSizes(int16_t keyLength) {
  KeyLength = keyLength;
  EntrySize = int16_t(EntrySizeFor(keyLength));
  MaxKeys = int16_t((cvndx::kPageSize - 8) / EntrySize);
}

void TcvNDXTag::KeyToIndexForm(TcvIndexKey& key) {
  std::string_view text = TrimRight(key.View());
  if (!Numeric()) {
    if (KeyLength > 0 && text.size() > size_t(KeyLength)) text = TrimRight(text.substr(0, size_t(KeyLength)));
    if (IndexFile->CollateGeneral) {
      std::string upper(text);
      AnsiUpperBuff(upper.data(), upper.size());
      key.SetKeyText(upper);
    } else {
      key.Length = uint16_t(text.size());
    }
    return;
  }
  const double value = KeyType == 'D' ? cvkeys::DateTextToValue(text) : cvkeys::NumberTextToValue(text);
  key.SetKeyText(NumberForm(value));
}

void TcvNDXTag::KeyToFileForm(const TcvIndexKey& key, uint8_t* dest) const {
  const size_t n = size_t(KeyLength);
  if (!Numeric()) {
    std::memset(dest, ' ', n);
    if (key.Length > 0) std::memcpy(dest, key.Bytes(), std::min<size_t>(key.Length, n));
    return;
  }
  std::memset(dest, 0, n);
  // A key without bytes stays zero.
  if (key.Length > 0 && n >= size_t(kNumericKeyLength)) PutF64LE(dest, cvkeys::FormToDouble(key.View()));
}

std::string_view TcvNDXTag::FileForm(const uint8_t* src, uint8_t* scratch) const {
  if (!Numeric()) {
    const size_t n = src[0] == 0 ? 0 : size_t(KeyLength);
    return {reinterpret_cast<const char*>(src), LengthWithoutTrailingSpaces(src, n)};
  }
  return {reinterpret_cast<const char*>(scratch), PutNumberForm(GetF64LE(src), scratch)};
}

bool TcvNDXTag::PaddedForm(const uint8_t* src, std::string_view& bytes) const {
  if (Numeric() || src[0] == 0) return false;
  bytes = {reinterpret_cast<const char*>(src), size_t(KeyLength)};
  return true;
}

std::string TcvNDXTag::KeyDisplayText(const TcvIndexKey& key) const {
  if (!Numeric()) return TcvIndexTag::KeyDisplayText(key);
  const double value = cvkeys::FormToDouble(key.View());
  if (KeyType == 'D') return cvkeys::DateValueText(value);
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ec == std::errc() ? r.ptr : text);
}

// ------------------------------------------------------------- Header

int32_t TcvNDXTag::ReadRootPage() { return HeaderRef < 0 ? 0 : RootPageAt(HeaderRef); }

bool TcvNDXTag::ReadHeader() {
  HeaderChanged = false;
  uint8_t* b = page_.data();
  uint32_t got = 0;
  if (!NDX()->ReadPartialPage(HeaderRef, b, cvndx::kPageSize, got) || got < kHdrKeyExpr + 1) return false;
  const uint32_t root = GetU32LE(&b[kHdrRoot]);
  const int32_t keyLength = GetU16LE(&b[kHdrKeyLength]);
  const int32_t entrySize = GetU16LE(&b[kHdrEntrySize]);
  const bool numeric = GetU16LE(&b[kHdrNumeric]) != 0;
  const int32_t maxKeys = std::min<int32_t>(GetU16LE(&b[kHdrMaxKeys]), PageCapacity(entrySize));
  const bool lengthFits = numeric ? keyLength == kNumericKeyLength : keyLength >= 1;
  // A page of one key cannot branch: every split would add a level.
  if (root < 1 || root > uint32_t(INT32_MAX) || !lengthFits || entrySize < keyLength + int32_t(kEntKey) || maxKeys < 2)
    return false;
  std::string expr = GetFieldText(&b[kHdrKeyExpr], got - kHdrKeyExpr);
  NormalizeExpression(expr);
  if (expr.empty()) return false;
  RootPage = int32_t(root);
  KeyLength = int16_t(keyLength);
  EntrySize = int16_t(entrySize);
  MaxKeys = int16_t(maxKeys);
  KeyType = numeric ? 'N' : 'C';
  // Other programs mark a unique index with other bits than 1.
  Unique = b[kHdrUnique] != 0;
  KeyExpr = expr;
  // The expression tells numbers from dates; the header decides text or number.
  if (numeric && Table()) {
    std::string text;
    char type = 0;
    bool changed = false;
    if (EvaluateExpression(KeyExpr, text, type, changed) && (type == 'D' || type == 'F')) KeyType = type;
  }
  Definition = DefinitionIn(b);
  return true;
}

bool TcvNDXTag::WriteTagHeader() {
  if (!HeaderChanged) return true;
  HeaderChanged = false;
  if (NDX()->PageCount < 0) NDX()->RefreshPageCount();
  uint8_t* b = page_.data();
  page_.fill(0);
  PutU32LE(&b[kHdrRoot], uint32_t(RootPage));
  PutU32LE(&b[kHdrPages], uint32_t(std::max(NDX()->PageCount, 0)));
  PutU16LE(&b[kHdrKeyLength], uint16_t(Numeric() ? kNumericKeyLength : KeyLength));
  PutU16LE(&b[kHdrMaxKeys], uint16_t(MaxKeys));
  PutU16LE(&b[kHdrNumeric], Numeric() ? 1 : 0);
  PutU16LE(&b[kHdrEntrySize], uint16_t(EntrySize));
  b[kHdrUnique] = Unique ? 1 : 0;
  std::memcpy(&b[kHdrKeyExpr], KeyExpr.data(), std::min(KeyExpr.size(), cvndx::kMaxKeyExpr));
  Definition = DefinitionIn(b);
  return NDX()->WritePage(HeaderRef, b, cvndx::kPageSize);
}

// ------------------------------------------------------------- Pages

bool TcvNDXTag::PageRead(int32_t page, TcvIndexNode& node) {
  uint8_t* b = node.PageBuffer(cvndx::kPageSize);
  uint32_t got = 0;
  const int32_t capacity = PageCapacity(EntrySize);
  if (EntrySize < KeyLength + int32_t(kEntKey) || capacity < 1) return false;
  if (page < 1 || !NDX()->ReadPartialPage(page, b, cvndx::kPageSize, got) || got < cvndx::kNodeEntries) return false;
  const int32_t count = int16_t(GetU16LE(b));
  if (count < 0) return false;
  auto entry = [&](int32_t i) { return b + cvndx::kNodeEntries + size_t(i) * size_t(EntrySize); };
  const bool leaf = GetU32LE(entry(0) + kEntChild) == 0;
  node.NodeType = leaf ? ntLeaf : ntInterior;
  // An interior page holds count keys, and behind them the pointer of its
  // last child alone.
  const int32_t entries = leaf ? count : count + 1;
  const size_t used = cvndx::kNodeEntries + size_t(count) * size_t(EntrySize) + (leaf ? 0 : kChildSize);
  if (count > capacity || used > got) return false;
  for (int32_t i = 0; i < entries; ++i) {
    const uint32_t ref = GetU32LE(entry(i) + (leaf ? kEntRecNo : kEntChild));
    if (ref == 0 || ref > uint32_t(INT32_MAX)) return false;
  }
  // The keys stay in the page until they are taken; the last entry of an
  // interior page has none.
  TcvFixedSlots<TcvNDXTag>& slots = leaf ? leafSlots_ : interiorSlots_;
  slots.First = cvndx::kNodeEntries;
  slots.Stride = size_t(EntrySize);
  slots.KeyOffset = kEntKey;
  slots.RefOffset = leaf ? kEntRecNo : kEntChild;
  node.KeepSlots(&slots, entries, leaf ? entries : entries - 1);
  return true;
}

bool TcvNDXTag::PageWrite(int32_t page, TcvIndexNode& node) {
  const bool interior = node.NodeType < ntLeaf;
  const int32_t total = node.Count();
  const int32_t most = interior ? MaxChildren() : MaxKeys;
  // A leaf that took its inserts in its page bytes goes out as it stands.
  if (uint8_t* kept =
          total <= most ? node.KeptLeafPage(cvndx::kNodeEntries, size_t(EntrySize), cvndx::kPageSize) : nullptr) {
    PutU16LE(kept, uint16_t(total));
    std::fill(kept + 2, kept + cvndx::kNodeEntries, uint8_t(0));
    return NDX()->WritePage(page, kept, cvndx::kPageSize);
  }
  uint8_t* b = page_.data();
  auto fill = [&](int32_t from, int32_t to, bool isInterior) {
    page_.fill(0);
    for (int32_t i = from; i < to; ++i) {
      uint8_t* e = b + cvndx::kNodeEntries + size_t(i - from) * size_t(EntrySize);
      const TcvIndexKey& key = *node.KeyAt(i);
      PutU32LE(e + (isInterior ? kEntChild : kEntRecNo), uint32_t(key.Ref));
      // An interior page's last child may have room for its pointer alone.
      if (e + EntrySize <= b + cvndx::kPageSize) KeyToFileForm(key, e + kEntKey);
    }
    const int32_t n = to - from;
    PutU16LE(b, uint16_t(isInterior ? n - 1 : n));
  };
  int32_t from = 0;
  // Every insertion is written before the next, so one split normally
  // suffices; a node read with more entries than this tag allows is cut
  // into as many pages as it needs.
  while (total - from > most) {
    const int32_t part = std::min<int32_t>((total - from + 1) / 2, most);
    fill(from, from + part, interior);
    const int32_t newPage = IndexFile->NewPage();
    if (!NDX()->WritePage(newPage, b, cvndx::kPageSize)) return false;
    TcvIndexKey separator;
    separator.AssignKey(*node.KeyAt(from + part - 1));
    separator.Ref = newPage;
    node.InsertSplitKey(separator);
    if (node.NodeType == ntNewRoot) node.NodeType = ntInterior;
    from += part;
  }
  // An interior page whose entries were all removed cannot be written as
  // one (it would hold one entry); it becomes an empty leaf.
  fill(from, total, interior && total > from);
  return NDX()->WritePage(page, b, cvndx::kPageSize);
}

// ------------------------------------------------------------- Definition and build

void TcvNDXTag::MakeEmptyRoot() {
  RootPage = IndexFile->NewPage();
  page_.fill(0);
  NDX()->WritePage(RootPage, page_.data(), cvndx::kPageSize);
}

bool TcvNDXTag::DefineTag(std::string_view, std::string_view keyExpr, std::string_view forText, bool ascending,
                          bool unique) {
  SetTagInfo(keyExpr, forText, ascending, unique);
  // The header holds neither: the order is ascending and takes every record.
  HasFor = false;
  Descending = false;
  if (KeyExpr.size() > cvndx::kMaxKeyExpr) return RefuseKey("Key expression longer than 487 characters");
  std::string text;
  int32_t length = 0;
  if (!ShapeNewKey(text, length, "Key type not allowed in an NDX index")) return false;
  if (!Numeric() && (text.empty() || text.size() > size_t(cvndx::kMaxKeyLength)))
    return RefuseKey("Key longer than 244 characters");
  SetSizes(int16_t(length));
  page_.fill(0);
  NDX()->WritePage(HeaderRef, page_.data(), cvndx::kPageSize);
  return Build();
}

std::unique_ptr<TcvIndexBuilder> TcvNDXTag::MakeBuilder() {
  return std::make_unique<TcvNDXBuilder>(this, NDX()->TempDirectory());
}

std::string_view TcvNDXTag::SortKey(std::string_view text) {
  const std::string_view form = SortForm(text);
  if (!Numeric()) return form;
  // Full eight bytes, so that every key has the same length in the sorter.
  std::string full(form);
  full.resize(size_t(kNumericKeyLength), '\0');
  return SortHex(full);
}

// =================================================================== Builder

TcvNDXBuilder::TcvNDXBuilder(TcvNDXTag* tag, std::string_view tempDir)
    : TcvIndexBuilder(tag, tempDir, true),
      tag_(tag),
      keyBuffer_(size_t(std::max<int16_t>(tag->KeyLength, 1)), 0),
      // Room for the key of an interior page's last child too, which the
      // level above takes and the page itself does not hold.
      bufferSize_(std::max(size_t(cvndx::kPageSize),
                           cvndx::kNodeEntries + size_t(std::max(tag->MaxChildren(), 1)) * size_t(tag->EntrySize))) {}

TcvNDXBuilder::~TcvNDXBuilder() = default;

bool TcvNDXBuilder::Consume(int32_t recNo, const char* key) {
  CountKey();
  TcvIndexKey form;
  if (tag_->Numeric())
    form.SetKeyText(cvkeys::FromHex(key));
  else
    form.SetKeyText(key);
  tag_->KeyToFileForm(form, keyBuffer_.data());
  AddToLevel(0, recNo, keyBuffer_.data());
  return true;
}

const uint8_t* TcvNDXBuilder::LastKey(size_t level) const {
  const Level& l = levels_[level];
  return &l.page[cvndx::kNodeEntries + size_t(l.count - 1) * size_t(tag_->EntrySize) + kEntKey];
}

void TcvNDXBuilder::WriteEntries(int32_t page, const std::vector<uint8_t>& entries, int32_t count, bool interior) {
  std::array<uint8_t, cvndx::kPageSize> image{};
  std::memcpy(image.data(), entries.data(), std::min(entries.size(), image.size()));
  // Above the leaves the last entry is the page's extra pointer, written
  // without its key when the page has no room for the whole entry.
  PutU16LE(image.data(), uint16_t(interior ? count - 1 : count));
  const size_t last = cvndx::kNodeEntries + size_t(std::max(count - 1, 0)) * size_t(tag_->EntrySize);
  if (interior && last + size_t(tag_->EntrySize) > image.size())
    std::memset(&image[last + kChildSize], 0, image.size() - last - kChildSize);
  tag_->NDX()->WritePage(page, image.data(), uint32_t(image.size()));
}

void TcvNDXBuilder::WriteLevel(size_t level, int32_t page) {
  const Level& l = levels_[level];
  WriteEntries(page, l.page, l.count, level > 0);
}

void TcvNDXBuilder::AddToLevel(size_t level, int32_t value, const uint8_t* key) {
  if (level >= levels_.size()) return;
  const size_t keyLength = size_t(tag_->KeyLength);
  if (levels_[level].page.empty()) levels_[level].page.assign(bufferSize_, 0);
  if (levels_[level].count >= (level == 0 ? tag_->MaxKeys : tag_->MaxChildren())) {
    const int32_t page = tag_->IndexFile->NewPage();
    WriteLevel(level, page);
    const std::vector<uint8_t> last(LastKey(level), LastKey(level) + keyLength);
    Level& full = levels_[level];
    full.previous = full.page;
    full.previousCount = full.count;
    full.previousPage = page;
    std::fill(full.page.begin(), full.page.end(), 0);
    full.count = 0;
    AddToLevel(level + 1, page, last.data());
  }
  Level& l = levels_[level];
  uint8_t* e = &l.page[cvndx::kNodeEntries + size_t(l.count) * size_t(tag_->EntrySize)];
  PutU32LE(e + (level == 0 ? kEntRecNo : kEntChild), uint32_t(value));
  std::memcpy(e + kEntKey, key, keyLength);
  ++l.count;
}

void TcvNDXBuilder::EvenOut(size_t level) {
  // The level filled up with the last entry but one: the last page would
  // point at one child and hold no key, which other readers take for the
  // end of the tree. The full page in front gives it half of its entries.
  Level& l = levels_[level];
  Level& parent = levels_[level + 1];
  const size_t entry = size_t(tag_->EntrySize);
  const size_t keyLength = size_t(tag_->KeyLength);
  auto at = [&](std::vector<uint8_t>& page, int32_t i) { return &page[cvndx::kNodeEntries + size_t(i) * entry]; };
  const int32_t total = l.previousCount + 1;
  const int32_t keep = total - total / 2;
  if (l.previous.empty() || parent.count < 1 || keep < 2 || total - keep < 2) return;
  uint8_t* above = at(parent.page, parent.count - 1);
  if (GetU32LE(above + kEntChild) != uint32_t(l.previousPage)) return;
  std::vector<uint8_t> moved(bufferSize_, 0);
  for (int32_t i = keep; i < l.previousCount; ++i) std::memcpy(at(moved, i - keep), at(l.previous, i), entry);
  std::memcpy(at(moved, l.previousCount - keep), at(l.page, 0), entry);
  for (int32_t i = keep; i < l.previousCount; ++i) std::memset(at(l.previous, i), 0, entry);
  std::memcpy(above + kEntKey, at(l.previous, keep - 1) + kEntKey, keyLength);
  WriteEntries(l.previousPage, l.previous, keep, true);
  l.page = std::move(moved);
  l.count = total - keep;
}

void TcvNDXBuilder::FinishPages() {
  if (finished_) return;
  finished_ = true;
  for (size_t level = 0; level < levels_.size() && !levels_[level].page.empty(); ++level) {
    const bool nextHasBuffer = level + 1 < levels_.size() && !levels_[level + 1].page.empty();
    if (level > 0 && nextHasBuffer && levels_[level].count == 1) EvenOut(level);
    const int32_t page = tag_->IndexFile->NewPage();
    if (!nextHasBuffer) tag_->RootPage = page;
    WriteLevel(level, page);
    if (nextHasBuffer) {
      const std::vector<uint8_t> last(LastKey(level), LastKey(level) + size_t(tag_->KeyLength));
      AddToLevel(level + 1, page, last.data());
    }
  }
}

// =================================================================== File

TcvNDXFile::TcvNDXFile(TcvDBFFile* ownerTable, std::string_view name, uint16_t mode) : TcvIndexFile(ownerTable) {
  if (ObjType != otIndexFile) return;
  PageUnit = cvndx::kPageSize;
  Disk = OpenDisk(ownerTable, name, ".NDX", mode, true);
  if (!Disk) return;
  if (mode == cvindex::kCreateMode) {
    PageCount = 0;
  } else {
    RefreshPageCount();
    auto tag = std::make_unique<TcvNDXTag>(this, cvfs::BaseName(FileName), 0);
    const bool valid = tag->ObjType == otIndexTag && tag->HeaderValid;
    if (!valid || !Tags.Insert(tag.get())) {
      // A header that makes no sense is a damaged index, not an empty one.
      BadIndex = true;
      return;
    }
    tag.release();  // the tag list owns it
  }
  ObjType = otNDXFile;
  Opened = true;
}

TcvNDXFile::~TcvNDXFile() { CloseTags(); }

int32_t TcvNDXFile::RefreshPageCount() {
  const int64_t size = FileSize();
  // A partial page at the end counts, so that no new page overlaps it.
  PageCount = size < 0 ? -1 : int32_t(std::min<int64_t>((size + cvndx::kPageSize - 1) / cvndx::kPageSize, INT32_MAX));
  return PageCount;
}

int32_t TcvNDXFile::NewPage() {
  if (PageCount == -1) RefreshPageCount();
  const int32_t page = std::max(PageCount, 0);
  PageCount = page + 1;
  // The header's page count follows, so that programs that place new pages
  // by it do not overwrite this one.
  if (TcvNDXTag* tag = Tag()) tag->HeaderChanged = true;
  return page;
}

bool TcvNDXFile::ReadPartialPage(int32_t page, uint8_t* buffer, uint32_t length, uint32_t& got) {
  std::memset(buffer, 0, length);
  got = 0;
  const int64_t size = FileSize();
  const int64_t at = int64_t(page) * cvndx::kPageSize;
  if (page < 0 || size < 0 || at >= size) return false;
  got = uint32_t(std::min<int64_t>(size - at, length));
  return ReadBytes(at, buffer, got);
}

bool TcvNDXFile::CreateTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                           bool unique) {
  if (!Disk) return false;
  // The file holds one order: a tag it had goes, and so do its pages.
  if (TagCount() > 0) {
    for (int32_t i = 0; i < TagCount(); ++i) TagAt(i)->HeaderChanged = false;
    Tags.FreeAll();
    if (Disk->LockAll()) {
      Disk->Truncate(0);
      Disk->UnlockRange();
    }
  }
  PageCount = 0;
  return EnterNewTag(std::make_unique<TcvNDXTag>(this, name, -1), -1, name, keyExpr, forText, ascending, unique) !=
         nullptr;
}

bool TcvNDXFile::TagsChanged() {
  TcvNDXTag* tag = Tag();
  // A header this object has yet to write is newer than the file's.
  if (!tag || tag->HeaderChanged || !Disk) return false;
  std::array<uint8_t, cvndx::kPageSize> b{};
  uint32_t got = 0;
  if (!ReadPartialPage(tag->HeaderRef, b.data(), cvndx::kPageSize, got) || got < kHdrKeyExpr + 1) return false;
  return DefinitionIn(b.data()) != tag->Definition;
}

void TcvNDXFile::Zap() {
  TcvNDXTag* tag = Tag();
  if (!tag || !Disk) return;
  if (!Disk->LockAll()) {
    Disk->ReportIfError(Disk->ErrorCode, scLockRegion);
    return;
  }
  tag->ReleasePath();
  Disk->Truncate(2 * cvndx::kPageSize);
  tag->RootPage = 1;
  PageCount = 2;
  tag->HeaderChanged = true;
  tag->WriteTagHeader();
  tag->page_.fill(0);
  WritePage(1, tag->page_.data(), cvndx::kPageSize);
  Disk->UnlockRange();
}

void TcvNDXFile::Reindex() {
  TcvNDXTag* tag = Tag();
  if (!tag || !Disk) return;
  Zap();
  if (!Disk->LockAll()) {
    Disk->ReportIfError(Disk->ErrorCode, scLockRegion);
    return;
  }
  // The build writes its pages from page 1 on, over the empty root.
  PageCount = 1;
  tag->Build();
  Disk->UnlockRange();
}
