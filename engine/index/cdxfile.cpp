/*
 * Reads, builds, updates and rebuilds CDX compound index files: one file of 512-byte nodes holding
 * several B-trees, plus a directory tree whose keys are tag names and whose references are the
 * offsets of the tag headers. A table value passes through EvaluateExpression as text and
 * KeyToIndexForm as sortable bytes, and then goes either into a node that PageWrite encodes or
 * through the sorter into TcvCDXBuilder. The builder fills the tree from the leaves upward and
 * finally sets the tag's RootPage. New nodes come from the file's NewPage, whose PageCount is a
 * byte offset shared by the directory and the tags. KeyLength, EntrySize and MaxKeys must be set,
 * by ReadHeader or DefineTag, before nodes are read or written.
 */
#include "engine/index/cdxfile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>

#include "engine/base/bytes.h"
#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/progress.h"
#include "engine/base/strings.h"
#include "engine/expr/evaluator.h"
#include "engine/index/indextable.h"
#include "engine/storage/dates.h"
#include "engine/storage/fileservices.h"

using cvbytes::GetFieldText;
using cvbytes::GetU16LE;
using cvbytes::GetU32BE;
using cvbytes::GetU32LE;
using cvbytes::PutU16LE;
using cvbytes::PutU32BE;
using cvbytes::PutU32LE;
using cvcdx::ComputeLayout;
using cvcdx::DecodeLeaf;
using cvcdx::FormToValue;
using cvcdx::FromHex;
using cvcdx::IntegerFormToValue;
using cvcdx::IntegerToForm;
using cvcdx::kEntryArea;
using cvcdx::kHeaderSize;
using cvcdx::kKeyAreaSize;
using cvcdx::kMaxKeyLength;
using cvcdx::kNodeAttributes;
using cvcdx::kNodeCount;
using cvcdx::kNodeHeader;
using cvcdx::kNodeLeft;
using cvcdx::kNodeRight;
using cvcdx::kNodeSize;
using cvcdx::kValueMarker;
using cvcdx::LeafEncoder;
using cvcdx::LeafLayout;
using cvcdx::NumberTextToForm;
using cvcdx::ToHex;

// Collation code CreateTag gives a new tag unless CollateGeneral is set. Opening or creating a CDX
// file puts it back to 1, so another value must be set after the file object exists.
uint8_t cvNewTagCollation = 1;

namespace {

// Tag header.
constexpr size_t kThRoot = 0, kThFreeList = 4, kThChangeCount = 8, kThKeyLength = 12, kThOptions = 14,
                 kThSignature = 15, kThCollation = 494, kThDescending = 502, kThKeyExprLength = 504, kThForLength = 506,
                 kThKeyExprLength2 = 510, kThExpressions = 512;
// "GENERAL" and its terminating zero fill this field exactly.
constexpr size_t kCollationSize = 8;
constexpr uint8_t kOptUnique = 0x01, kOptFor = 0x08, kOptDirectory = 0x80;
constexpr uint16_t kAttrRoot = 1, kAttrLeaf = 2;
// In a node's link fields this is stored as FF FF FF FF, meaning no neighbour.
constexpr int32_t kNone = -1;
constexpr int32_t kFirstNode = kHeaderSize;  // nodes never lie inside the directory header
constexpr int32_t kSplitPart = 250;          // a split leaf's first part stays below this

std::string UpperCopy(std::string_view s) {
  std::string u(s);
  AnsiUpperBuff(u.data(), u.size());
  return u;
}

// What the key expression of a null-marked tag gives for a null value; no
// field text holds it.
constexpr std::string_view kNullKeyText("\0\x01NULL\x01", 7);

// The argument is 64 bits wide so that an unsigned link of FFFFFFFF is tested as 4294967295 and
// refused by the upper limit, while a signed -1 fails the lower one. 1024 and 1536 pass; 512 and
// 1100 do not.
bool IsNodeOffset(int64_t offset) { return offset >= kFirstNode && offset % kNodeSize == 0 && offset <= INT32_MAX; }

// Logical keys keep their type; any other type is kept as text.
char IndexKeyType(char evaluated) {
  if (evaluated == 'L') return 'L';
  const char type = cvkeys::NumberOrDateKeyType(evaluated);
  return type != 0 ? type : 'C';
}

// Significant bytes of a stored key: text keys lose trailing blanks and zero
// bytes, the other forms trailing zero bytes.
size_t Significant(const uint8_t* p, size_t n, bool text) {
  while (n > 0 && (p[n - 1] == 0 || (text && p[n - 1] == ' '))) --n;
  // With text set, "AB" and two blanks gives 2 and an all-blank key gives 0. Without it the bytes
  // 41 20 00 also give 2, because a blank is then part of the value.
  return n;
}

// Leaves the entry count and the entries alone, so it can follow the filling of a node.
void PutLinks(uint8_t* node, uint16_t attributes, int32_t left, int32_t right) {
  PutU16LE(node + kNodeAttributes, attributes);
  PutU32LE(node + kNodeLeft, uint32_t(left));
  PutU32LE(node + kNodeRight, uint32_t(right));
}

}  // namespace

// =================================================================== Tag

// Interior entries carry the record number of their last key. FoxPro
// indexes the records deleted or hidden as well.
TcvCDXTag::TcvCDXTag(TcvCDXFile* file, std::string_view tagName, int32_t headerRef)
    : TcvIndexTag(file, tagName, headerRef,
                  {.FormatName = "CDX", .StrWidth = 10, .EntriesKeepRecNo = true, .IndexesEveryRecord = true}) {
  OpenHeader();
  // -1 asks for a new tag. For one read from the file, 0x60 replaces the option bits ReadHeader
  // took over; WriteTagHeader puts the unique and FOR bits back from Unique and HasFor. A header
  // that cannot be used condemns the whole file.
  if (headerRef == -1)
    file->NewPage();  // the header takes two nodes
  else if (HeaderValid)
    TagOptions = 0x60;
  else
    file->BadIndex = true;
}

// Closing here runs while the object is still a TcvCDXTag; virtual calls made from a base
// destructor would no longer reach this class.
TcvCDXTag::~TcvCDXTag() { Close(); }

TcvCDXFile* TcvCDXTag::CDX() const { return static_cast<TcvCDXFile*>(IndexFile); }

// Gives the stored type and width of a key. A text of 10 characters takes 10 bytes, 20 in general
// collation, and one more with the null marker; an integer takes 4 or 5, another number or a date
// 8 or 9.
void TcvCDXTag::KeyShape(std::string_view text, char type, char& keyType, int32_t& keyLength) const {
  keyType = IndexKeyType(type);
  // The form is chosen from the member KeyType, not from the argument, so DefineTag sets that
  // member before it calls here.
  ChooseKeyForm();
  // A null value's text says nothing of the key's width.
  const int32_t chars = text == kNullKeyText ? textLength_ : int32_t(text.size());
  // General collation keeps two weight bytes per character.
  if (keyType == 'C')
    keyLength = chars * (CollationCode == 2 ? 2 : 1);
  else if (keyType == 'L')
    keyLength = 1;  // 'T' or 'F', as FoxPro keeps logical keys
  else
    keyLength = keyType == 'N' && integerKeys_ ? 4 : 8;
  if (nullMarker_) ++keyLength;
}

bool TcvCDXTag::IntegerKeys() const {
  ChooseKeyForm();
  return integerKeys_;
}

bool TcvCDXTag::NullMarker() const {
  ChooseKeyForm();
  return nullMarker_;
}

namespace {

// The cast matters: isalnum is undefined for negative values, which characters above 127 have
// where char is signed.
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A field named by an expression's word; names are significant to 10 characters.
int32_t NamedField(const TcvDBFFile& table, std::string_view word) {
  // 0 stands for no field. A word that starts with a digit is a number in the expression, not a
  // name.
  if (word.empty() || std::isdigit(static_cast<unsigned char>(word[0]))) return 0;
  return table.FieldIndex(word.substr(0, 10));
}

}  // namespace

// Answers the field only when the key expression is one bare name. "UPPER(NAME)" fails on its
// parentheses and gives null, so such keys get neither the integer form nor the exact date-time
// value.
const TcvFieldDescriptor* TcvCDXTag::KeyField() const {
  TcvDBFFile* table = Table();
  if (table == nullptr) return nullptr;
  const std::string_view name = TrimRight(TrimLeft(KeyExpr));
  if (!std::all_of(name.begin(), name.end(), NameChar)) return nullptr;
  return table->Field(NamedField(*table, name));
}

// Decides whether keys are 4-byte integers and whether a marker byte precedes the value. The
// answer is kept until the table changes or formChosen_ is cleared, which ReadHeader and DefineTag
// do after changing what it depends on.
void TcvCDXTag::ChooseKeyForm() const {
  if (formChosen_ && formTable_ == Table()) return;
  formChosen_ = true;
  formTable_ = Table();
  nullFields_.clear();
  if (const TcvDBFFile* table = formTable_) {
    const std::string_view e = KeyExpr;
    for (size_t i = 0; i < e.size();) {
      if (!NameChar(e[i])) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < e.size() && NameChar(e[j])) ++j;
      const TcvFieldDescriptor* f = table->Field(NamedField(*table, e.substr(i, j - i)));
      // Fields are gathered from the whole expression, so a key over several fields gets the
      // marker as soon as one of them can be null.
      if (f != nullptr && f->NullBit >= 0) nullFields_.push_back(f->Number);
      i = j;
    }
  }
  const TcvFieldDescriptor* f = KeyField();
  nullMarker_ = !nullFields_.empty();
  integerKeys_ = KeyType == 'N' && f != nullptr && f->Form == TcvFieldForm::Int32;
  // DefineTag sets the length to 0 so that the fields decide the form of a new tag. From here on,
  // the length of an existing tag overrules them.
  if (KeyLength <= 0) return;
  // A tag read from a file (or written before these forms) keeps its length.
  if (KeyType == 'N') {
    // The four numeric lengths tell both answers: 4 is an integer, 5 an integer with marker, 8 a
    // double, 9 a double with marker.
    integerKeys_ = KeyLength == 4 || KeyLength == 5;
    nullMarker_ = KeyLength == 5 || KeyLength == 9;
  } else if (KeyType == 'D') {
    nullMarker_ = KeyLength == 9;
  } else if (KeyType == 'C') {
    // For text the length must be exactly one more than the expression's width: with 10 characters
    // and single-byte weights, 11 means a marker and 10 means none, even if a field can be null.
    nullMarker_ = nullMarker_ && KeyLength == textLength_ * (CollationCode == 2 ? 2 : 1) + 1;
  }
}

// Refines the inherited evaluation for the key expression: a date-time field gets its exact value,
// and a null field replaces the whole text by kNullKeyText.
bool TcvCDXTag::EvaluateExpression(std::string_view expr, std::string& text, char& type, bool& changed) {
  const bool ok = TcvIndexTag::EvaluateExpression(expr, text, type, changed);
  // The key expression is recognised by its address, not its content. A copy of KeyExpr would be
  // treated like any other expression, such as the FOR condition, and miss the steps below.
  if (!ok || expr.data() != KeyExpr.data()) return ok;
  const TcvDBFFile* table = Table();
  // A date-time field's key is its Julian day and the fraction of the day as
  // one double; the expression's text of it carries fewer digits than that.
  const TcvFieldDescriptor* f = KeyField();
  const std::span<const uint8_t> record =
      table != nullptr ? cvindextable::RecordBytes(*table) : std::span<const uint8_t>();
  if (f != nullptr && f->Form == TcvFieldForm::DateTime && f->Length >= 8 && size_t(f->Offset) + 8 <= record.size()) {
    const uint8_t* p = record.data() + f->Offset;
    // Eight blank or zero bytes are an empty date-time; the evaluator's text is kept for it.
    if (!std::all_of(p, p + 8, [](uint8_t c) { return c == ' ' || c == 0; })) {
      char exact[40];
      // Seventeen significant digits bring a double back unchanged. Day 2451545 with 43200000
      // milliseconds becomes 2451545.5.
      std::snprintf(exact, sizeof exact, "%.17g", double(GetU32LE(p)) + double(GetU32LE(p + 4)) / 86400000.0);
      text = exact;
    }
  }
  // Comes after the date-time step so that null wins. One null field among those named is enough
  // to make the key null.
  if (NullMarker())
    for (const int32_t k : nullFields_)
      if (table != nullptr && table->IsNull(k)) text.assign(kNullKeyText);
  return ok;
}

// An interior entry is the key followed by a 4-byte record number and a 4-byte child offset, so a
// 10-byte key gives an entry of 18 bytes. The three members must change together, as PageRead and
// PutInteriorEntry step by EntrySize.
void TcvCDXTag::SetSizes(int16_t keyLength) {
  KeyLength = keyLength;
  EntrySize = int16_t(keyLength + 8);
  MaxKeys = int16_t(kEntryArea / EntrySize);
}

// The largest number a leaf entry may have to hold: a record number or, in the directory, the
// offset of a tag header. PageCount is asked as well because it may already run ahead of the
// file's size.
int64_t TcvCDXTag::LeafMaximum() {
  if (IsDirectory()) return std::max<int64_t>(IndexFile->FileSize(), IndexFile->PageCount);
  TcvDBFFile* table = Table();
  return table ? cvindextable::RecordCount(*table) : 0;
}

// The bit widths of a leaf follow from this maximum; atLeast widens them for a number above the
// present record count.
LeafLayout TcvCDXTag::Layout(int64_t atLeast) { return ComputeLayout(KeyLength, std::max(LeafMaximum(), atLeast)); }

// Turns the evaluated text into the bytes the nodes hold, in place. Numbers and dates become
// fixed-width binary forms, and the optional marker byte goes in front.
void TcvCDXTag::KeyToIndexForm(TcvIndexKey& key) {
  std::string_view text = key.View();
  if (KeyType == 'C' && !NullMarker()) {
    if (KeyLength > 0 && text.size() > size_t(KeyLength)) text = text.substr(0, size_t(KeyLength));
    // Plain text needs no new bytes: cutting and trimming only shorten the length.
    key.Length = uint16_t(Significant(key.Bytes(), text.size(), true));
    return;
  }
  std::string form;
  const bool null = NullMarker() && text == kNullKeyText;
  // A null key is the single byte 0, which the trimming at the end removes again, so nulls are
  // held as empty keys. KeyDisplayText relies on this when it takes an empty form for null.
  if (NullMarker()) form += char(null ? 0 : kValueMarker);
  if (null) {
    // Nothing follows the marker.
  } else if (KeyType == 'C') {
    // The marker uses one byte of the width: a KeyLength of 11 leaves room for 10 bytes of text.
    const size_t room = KeyLength > 1 ? size_t(KeyLength - 1) : text.size();
    form.append(text.substr(0, std::min(room, text.size())));
  } else if (KeyType == 'L') {
    // Whatever does not begin with 'T', empty text included, is stored as false.
    form += !text.empty() && text[0] == 'T' ? 'T' : 'F';
  } else if (IntegerKeys()) {
    form += IntegerToForm(cvkeys::NumberTextToValue(text.substr(0, 256)));
  } else {
    form += NumberTextToForm(text.substr(0, 256));
  }
  key.SetKeyText(form);
  // FileForm trims by the same rule, so a key made here has the same length as the equal key taken
  // from a page.
  key.Length = uint16_t(Significant(key.Bytes(), form.size(), KeyType == 'C'));
}

// Reverses KeyToIndexForm for display: the marker is taken off first, then the rest is read
// according to the key type.
std::string TcvCDXTag::KeyDisplayText(const TcvIndexKey& key) const {
  std::string_view form = key.View();
  if (NullMarker()) {
    if (form.empty() || uint8_t(form[0]) != kValueMarker) return ".NULL.";
    form.remove_prefix(1);
  }
  if (KeyType == 'C') {
    if (!NullMarker()) return TcvIndexTag::KeyDisplayText(key);
    TcvIndexKey value;
    value.SetKeyText(form);
    return TcvIndexTag::KeyDisplayText(value);
  }
  if (KeyType == 'L') return std::string(form.substr(0, 1));
  const double value = IntegerKeys() ? IntegerFormToValue(form) : FormToValue(form);
  char text[40];
  if (KeyType == 'D') {
    // A day number of zero is the empty date and shows as empty text.
    if (value == 0) return std::string();
    // The range is tested before the cast, since converting a double outside int32_t's range is
    // undefined. A day number with a fraction, or one outside the calendar, falls through and is
    // shown as a number.
    if (value >= cvdates::kMinDayNumber && value <= cvdates::kMaxDayNumber && double(int32_t(value)) == value) {
      const TcvCalendarDate d = DayNumberToDate(int32_t(value));
      std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(d.Year), unsigned(d.Month), unsigned(d.Day));
      return text;
    }
  }
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// ------------------------------------------------------------- Header

int32_t TcvCDXTag::ReadRootPage() {
  // The root offset is the header's first word, so HeaderRef itself is the place to read. 0 means
  // there is no usable root; only an impossible offset is reported here.
  uint32_t offset = 0;
  if (HeaderRef < 0 || !IndexFile->ReadWord(HeaderRef, offset)) return 0;
  if (!IsNodeOffset(offset)) {
    ReportBadPage(HeaderRef);
    return 0;
  }
  return int32_t(offset);
}

// Checks the header before taking anything over: apart from HeaderChanged, the members stay as
// they were when it answers false.
bool TcvCDXTag::ReadHeader() {
  HeaderChanged = false;
  if (HeaderRef < 0 || HeaderRef % kNodeSize != 0) return false;
  std::vector<uint8_t> b(size_t(kHeaderSize), 0);
  if (!CDX()->ReadPage(HeaderRef, b.data(), uint32_t(b.size()))) return false;
  const uint32_t root = GetU32LE(&b[kThRoot]);
  const uint16_t keyLength = GetU16LE(&b[kThKeyLength]);
  const uint8_t options = b[kThOptions];
  if (root == 0) return false;
  const int64_t size = IndexFile->FileSize();
  // The whole root node must lie inside the file. The sum is made in 64 bits so that a large
  // offset cannot wrap.
  if (IndexFile->Disk && (!IsNodeOffset(root) || int64_t(root) + kNodeSize > size)) return false;
  if (keyLength == 0 || keyLength > kMaxKeyLength) return false;
  const size_t exprArea = size_t(kHeaderSize) - kThExpressions;
  std::string keyExpr = GetFieldText(&b[kThExpressions], exprArea);
  // Only the directory, whose options have the 0x80 bit, may lack a key expression.
  if (options < kOptDirectory && keyExpr.empty()) return false;
  RootPage = int32_t(root);
  SetSizes(int16_t(keyLength));
  TagOptions = options;
  ChangeCount = int32_t(GetU32LE(&b[kThChangeCount]));
  Unique = (options & kOptUnique) != 0;
  HasFor = (options & kOptFor) != 0;
  Ascending = GetU16LE(&b[kThDescending]) == 0;
  Reverse = !Ascending;
  Descending = false;
  const std::string collation = UpperCopy(GetFieldText(&b[kThCollation], kCollationSize));
  // Code 0 covers both an empty name and an unknown one; ForeignOrder uses CollationName to tell
  // them apart.
  CollationCode = collation == "GENERAL" ? 2 : collation == "MACHINE" ? 1 : 0;
  CollationName = collation;
  // The error is reported but reading goes on, so the tag still opens. CanKeepOrder is what later
  // refuses a rebuild.
  if (CollationCode == 2) IndexFile->Error(ecGeneralCollateInvalid, scCreateTag, "General Collate Invalid");
  KeyExpr = keyExpr;
  NormalizeExpression(KeyExpr);
  ForExpr.clear();
  // Uses the length of the key text as stored, not that of the normalized KeyExpr, because it
  // locates bytes in the header. With "NAME" the FOR text starts at 512 + 4 + 1 = 517.
  const size_t forAt = kThExpressions + keyExpr.size() + 1;
  if (HasFor && forAt < b.size()) ForExpr = GetFieldText(&b[forAt], b.size() - forAt);
  NormalizeExpression(ForExpr);
  std::string text;
  char type = 0;
  bool changed = false;
  // The inherited version is called on purpose: for a null record this class's own would return
  // the null marker text, and textLength_ would no longer be the expression's width.
  TcvIndexTag::EvaluateExpression(KeyExpr, text, type, changed);
  KeyType = IndexKeyType(type);
  textLength_ = int32_t(text.size());
  formChosen_ = false;
  HeaderChanged = false;
  return true;
}

// Does nothing unless HeaderChanged is set, so code that alters RootPage, ChangeCount or HeaderRef
// must set it first.
bool TcvCDXTag::WriteTagHeader() {
  if (!HeaderChanged) return true;
  HeaderChanged = false;
  if (Unique) TagOptions |= kOptUnique;
  if (HasFor) TagOptions |= kOptFor;
  std::vector<uint8_t> b(size_t(kHeaderSize), 0);
  PutU32LE(&b[kThRoot], uint32_t(RootPage));
  PutU32LE(&b[kThFreeList], 0);
  PutU32LE(&b[kThChangeCount], uint32_t(ChangeCount));
  PutU16LE(&b[kThKeyLength], uint16_t(KeyLength));
  b[kThOptions] = TagOptions;
  const bool general = CollationCode == 2 && !IsDirectory();
  b[kThSignature] = general ? 2 : 1;
  // Eight bytes take the terminating zero along. Other tags leave the name empty, which reads back
  // as collation code 0 and counts as the program's own order.
  if (general) std::memcpy(&b[kThCollation], "GENERAL", 8);
  PutU16LE(&b[kThDescending], Ascending ? 0 : 1);
  // Both texts and their terminating zeros fit behind byte 512.
  const size_t room = size_t(kHeaderSize) - kThExpressions - 2;
  // The two expressions share 510 characters, the key first: a key text of 500 leaves 10 for the
  // FOR text.
  const std::string_view key = std::string_view(KeyExpr).substr(0, room);
  const std::string_view forText = std::string_view(ForExpr).substr(0, room - key.size());
  // The stored lengths count the terminating zero, so "NAME" gives 5. An empty key text gives 0
  // here but 1 in the second copy of the length.
  PutU16LE(&b[kThKeyExprLength], uint16_t(key.empty() ? 0 : key.size() + 1));
  PutU16LE(&b[kThForLength], uint16_t(forText.size() + 1));
  PutU16LE(&b[kThKeyExprLength2], uint16_t(key.size() + 1));
  std::memcpy(&b[kThExpressions], key.data(), key.size());
  std::memcpy(&b[kThExpressions + key.size() + 1], forText.data(), forText.size());
  return CDX()->WritePage(HeaderRef, b.data(), uint32_t(b.size()));
}

// ------------------------------------------------------------- Reading nodes

std::string_view TcvCDXTag::FileForm(const uint8_t* src, uint8_t*) const {
  // The view points into the page itself, without a copy, and is good only while that buffer is.
  // The padding is trimmed off so that it takes no part in comparisons.
  return {reinterpret_cast<const char*>(src),
          Significant(src, size_t(std::max<int16_t>(KeyLength, 0)), KeyType == 'C')};
}

// Leaf entries are unpacked into key objects at once, while interior entries are only checked here
// and remain in the page buffer.
bool TcvCDXTag::PageRead(int32_t page, TcvIndexNode& node) {
  uint8_t* b = node.PageBuffer(size_t(kNodeSize));
  if (!IsNodeOffset(page) || !CDX()->ReadPage(page, b, uint32_t(kNodeSize))) return false;
  const uint16_t attributes = GetU16LE(&b[kNodeAttributes]);
  const uint16_t count = GetU16LE(&b[kNodeCount]);
  // Other programs set further bits (4); the leaf bit alone decides.
  node.NodeType = (attributes & kAttrLeaf) != 0 ? ntLeaf : ntInterior;
  node.LeftPage = int32_t(GetU32LE(&b[kNodeLeft]));
  node.RightPage = int32_t(GetU32LE(&b[kNodeRight]));
  const bool text = KeyType == 'C';
  if (node.IsLeaf()) {
    return DecodeLeaf(b, count, KeyLength, text, [&](int32_t recNo, const uint8_t* key, size_t n) {
      std::unique_ptr<TcvIndexKey> entry = node.NewKey();
      entry->SetKeyBytes(key, n);
      entry->Ref = entry->KeyRecNo = recNo;
      return node.AppendKey(std::move(entry));
    });
  }
  // The count comes from the file, so the entries it promises must fit the node before the loop
  // below steps through them.
  if (EntrySize <= 0 || KeyLength < 0 || KeyLength + 8 > EntrySize || int32_t(count) * EntrySize > kEntryArea)
    return false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = &b[size_t(kNodeHeader) + size_t(i) * size_t(EntrySize)];
    const uint32_t recNo = GetU32BE(e + KeyLength);
    const uint32_t child = GetU32BE(e + KeyLength + 4);
    if (recNo > uint32_t(INT32_MAX) || !IsNodeOffset(child)) return false;
  }
  // The keys stay in the page until they are taken.
  interiorSlots_.First = kNodeHeader;
  interiorSlots_.Stride = size_t(EntrySize);
  interiorSlots_.KeyOffset = 0;
  interiorSlots_.KeepsRecNo = true;
  interiorSlots_.RecNoOffset = size_t(KeyLength);
  interiorSlots_.RefOffset = size_t(KeyLength) + 4;
  interiorSlots_.BigEndian = true;
  // The node is given the address of the tag's own slot description. Its values depend only on
  // KeyLength and EntrySize, so the interior nodes of a tag can share it.
  node.KeepSlots(&interiorSlots_, count, count);
  return true;
}

// ------------------------------------------------------------- Writing nodes

bool TcvCDXTag::PageWrite(int32_t page, TcvIndexNode& node) {
  return node.IsLeaf() ? WriteLeaf(page, node) : WriteInterior(page, node);
}

// Hooks in a node split off to the left of an existing one. The old page keeps the upper part, so
// its last key and its parent entry stay valid; the parent only gains an entry for the new page.
// The former left neighbour is pointed at the new page, which then becomes this node's left link
// for a further split or the final write.
void TcvCDXTag::LinkSplit(TcvIndexNode& node, int32_t newPage, const TcvIndexKey& last) {
  TcvIndexKey separator;
  separator.AssignKey(last);
  separator.Ref = newPage;
  node.InsertSplitKey(separator);
  if (node.NodeType == ntNewRoot) node.NodeType = ntInterior;
  if (IsNodeOffset(node.LeftPage)) {
    uint8_t left[kNodeSize];
    if (CDX()->ReadPage(node.LeftPage, left, sizeof left)) {
      PutU32LE(left + kNodeRight, uint32_t(newPage));
      CDX()->WritePage(node.LeftPage, left, sizeof left);
    }
  }
  node.LeftPage = newPage;
}

// Writes a leaf, first moving entries from its front into new nodes as long as the rest does not
// fit. The page itself receives the last part, so links from its right neighbour stay correct.
bool TcvCDXTag::WriteLeaf(int32_t page, TcvIndexNode& node) {
  const int32_t total = node.Count();
  int32_t highest = 0;
  // Covers a record number beyond the count Layout would use by itself.
  for (int32_t i = 0; i < total; ++i) highest = std::max(highest, node.KeyAt(i)->Ref);
  const LeafLayout layout = Layout(highest);
  std::vector<uint8_t> image(size_t(kNodeSize), 0);
  LeafEncoder encoder(image.data(), layout, KeyLength);
  auto bytesOf = [&](int32_t i) { return node.KeyAt(i)->Bytes(); };
  auto lengthOf = [&](int32_t i) { return size_t(node.KeyAt(i)->Length); };
  // Sizes of a run starting at from, each entry against the one before.
  auto cost = [&](int32_t i, int32_t from) {
    // The first entry of a node has nothing before it to share bytes with, so it counts at full
    // length.
    if (i == from) return int32_t(layout.InfoBytes) + int32_t(std::min(lengthOf(i), size_t(KeyLength)));
    // The encoder writes into image while it measures, which is why image is cleared again before
    // each real encoding.
    encoder.Reset();
    encoder.Add(0, bytesOf(i - 1), lengthOf(i - 1));
    return encoder.Cost(bytesOf(i), lengthOf(i));
  };
  auto encode = [&](int32_t from, int32_t to) {
    encoder.Reset();
    for (int32_t i = from; i < to; ++i) encoder.Add(node.KeyAt(i)->Ref, bytesOf(i), lengthOf(i));
    encoder.Finish();
  };
  int32_t from = 0;
  // Every insertion is written before the next, so one split normally
  // suffices; long keys can leave a second part that still does not fit,
  // which is split again.
  for (;;) {
    int32_t sum = 0;
    for (int32_t i = from; i < total; ++i) sum += cost(i, from);
    if (sum < kKeyAreaSize) break;
    int32_t n = 0, run = 0;
    while (from + n < total) {
      const int32_t c = cost(from + n, from);
      // The test for n makes sure at least one entry moves, otherwise one large entry would keep
      // the outer loop from ending. With entries of 30 bytes each, eight go into the part (240),
      // as a ninth would make 270.
      if (n > 0 && run + c >= kSplitPart) break;
      run += c;
      ++n;
    }
    std::fill(image.begin(), image.end(), 0);
    encode(from, from + n);
    PutLinks(image.data(), kAttrLeaf, node.LeftPage, page);
    const int32_t newPage = IndexFile->NewPage();
    // Written before LinkSplit, so that no stored link names a node that is not there yet.
    if (!CDX()->WritePage(newPage, image.data(), uint32_t(kNodeSize))) return false;
    LinkSplit(node, newPage, *node.KeyAt(from + n - 1));
    from += n;
  }
  std::fill(image.begin(), image.end(), 0);
  encode(from, total);
  // Parent is read after the splits, so a node that gained one on the way is not marked as root.
  PutLinks(image.data(), uint16_t(kAttrLeaf | (node.Parent ? 0 : kAttrRoot)), node.LeftPage, node.RightPage);
  return CDX()->WritePage(page, image.data(), uint32_t(kNodeSize));
}

// Pads the key to its full width and stores the numbers high byte first, as PageRead expects. The
// record number is taken from KeyRecNo, which callers must have set to that of the subtree's last
// key.
void TcvCDXTag::PutInteriorEntry(uint8_t* image, int32_t slot, const TcvIndexKey& key, int32_t child) const {
  uint8_t* e = image + kNodeHeader + size_t(slot) * size_t(EntrySize);
  std::memset(e, Pad(), size_t(KeyLength));
  std::memcpy(e, key.Bytes(), std::min<size_t>(key.Length, size_t(KeyLength)));
  PutU32BE(e + KeyLength, uint32_t(key.KeyRecNo));
  PutU32BE(e + KeyLength + 4, uint32_t(child));
}

bool TcvCDXTag::WriteInterior(int32_t page, TcvIndexNode& node) {
  const int32_t total = node.Count();
  std::vector<uint8_t> image(size_t(kNodeSize), 0);
  auto fill = [&](int32_t from, int32_t to) {
    std::fill(image.begin(), image.end(), 0);
    std::memset(&image[kNodeHeader], Pad(), size_t(kEntryArea));
    for (int32_t i = from; i < to; ++i) PutInteriorEntry(image.data(), i - from, *node.KeyAt(i), node.KeyAt(i)->Ref);
    PutU16LE(&image[kNodeCount], uint16_t(to - from));
  };
  // At least 1, since a maximum of 0 would give empty parts and a loop without end.
  const int32_t maxKeys = std::max<int32_t>(MaxKeys, 1);
  int32_t from = 0;
  while (total - from > maxKeys) {
    const int32_t rest = total - from;
    // The new node takes the larger half: with a maximum of 30, 31 entries become 16 in the new
    // node and 15 in the old.
    const int32_t part = std::min(rest - rest / 2, maxKeys);
    fill(from, from + part);
    PutLinks(image.data(), 0, node.LeftPage, page);
    const int32_t newPage = IndexFile->NewPage();
    if (!CDX()->WritePage(newPage, image.data(), uint32_t(kNodeSize))) return false;
    LinkSplit(node, newPage, *node.KeyAt(from + part - 1));
    from += part;
  }
  fill(from, total);
  PutLinks(image.data(), node.Parent ? 0 : kAttrRoot, node.LeftPage, node.RightPage);
  return CDX()->WritePage(page, image.data(), uint32_t(kNodeSize));
}

// ------------------------------------------------------------- Definition and build

void TcvCDXTag::MakeEmptyRoot() {
  // Sets RootPage in memory only. The caller has to mark the header changed and write it, as
  // Reindex does.
  RootPage = IndexFile->NewPage();
  std::vector<uint8_t> image(size_t(kNodeSize), 0);
  LeafEncoder encoder(image.data(), ComputeLayout(KeyLength, 0), KeyLength);
  encoder.Finish();
  PutLinks(image.data(), kAttrLeaf | kAttrRoot, kNone, kNone);
  CDX()->WritePage(RootPage, image.data(), uint32_t(kNodeSize));
}

// Settles type, form and width from the current record's value, then builds the tree. The steps
// depend on each other: KeyType and textLength_ must be set before KeyShape, and the sizes before
// Build.
bool TcvCDXTag::DefineTag(std::string_view, std::string_view keyExpr, std::string_view forText, bool ascending,
                          bool unique) {
  SetTagInfo(keyExpr, forText, ascending, unique);
  Reverse = !Ascending;
  Descending = false;
  std::string text;
  char type = 0;
  if (!EvaluateKey(text, type)) return false;
  int32_t length = 0;
  KeyType = IndexKeyType(type);
  // A length left from an earlier definition would decide the key form in ChooseKeyForm; 0 lets
  // the table's fields decide.
  KeyLength = 0;
  // The text standing for a null says nothing of the width, so the earlier textLength_ is kept.
  if (text != kNullKeyText) textLength_ = int32_t(text.size());
  formChosen_ = false;
  KeyShape(text, type, KeyType, length);
  if (length == 0 || length > kMaxKeyLength) return RefuseKey("Key longer than 240 bytes");
  SetSizes(int16_t(length));
  IndexFile->WriteZeroPage(HeaderRef, uint32_t(kHeaderSize));
  return Build();
}

std::unique_ptr<TcvIndexBuilder> TcvCDXTag::MakeBuilder() {
  // The directory's keys are the tags, not the table's records.
  if (IsDirectory()) return nullptr;
  return std::make_unique<TcvCDXBuilder>(this, CDX()->TempDirectory());
}

// =================================================================== Builder

TcvCDXBuilder::TcvCDXBuilder(TcvCDXTag* tag, std::string_view tempDir)
    : TcvIndexBuilder(tag, tempDir, true), tag_(tag), layout_(tag->Layout(0)) {}

// Finishes the tree if that has not happened yet; finished_ turns a second call into a no-op.
TcvCDXBuilder::~TcvCDXBuilder() { FinishPages(); }

int32_t TcvCDXBuilder::WritingTotal(int32_t) const { return KeyCount(); }

bool TcvCDXBuilder::Consume(int32_t recNo, const char* key) {
  // Must come before AddToLevel, which compares keys_ with KeyCount() to see whether another leaf
  // follows.
  CountKey();
  TcvIndexKey form;
  // Binary forms travel through the sorter as hex, because its keys are zero-terminated and lose
  // trailing blanks, and such a form may contain either byte.
  if (tag_->KeyType == 'C')
    form.SetKeyText(key);
  else
    form.SetKeyText(FromHex(key));
  form.Length = uint16_t(std::min<size_t>(form.Length, size_t(tag_->KeyLength)));
  AddToLevel(0, recNo, recNo, form);
  return true;
}

// Completes and writes a level's node; the caller must have set both links. The page is remembered
// so that FinishPages can still correct its right link.
void TcvCDXBuilder::WriteLevel(Level& l, int32_t page, uint16_t attributes) {
  PutU16LE(&l.node[kNodeAttributes], attributes);
  if (l.leaf)
    l.leaf->Finish();
  else
    PutU16LE(&l.node[kNodeCount], uint16_t(l.count));
  tag_->CDX()->WritePage(page, l.node.data(), uint32_t(kNodeSize));
  l.writtenPage = page;
}

// Appends an entry to the open node of a level and, once that node is full, writes it and passes
// its last key and page to the level above. Entries must arrive in key order, since closed nodes
// are not opened again.
void TcvCDXBuilder::AddToLevel(size_t level, int32_t value, int32_t recNo, const TcvIndexKey& key) {
  if (level >= levels_.size()) return;
  Level& l = levels_[level];
  TcvIndexFile* file = tag_->IndexFile;
  if (l.node.empty()) {
    l.node.assign(size_t(kNodeSize), 0);
    if (level == 0) l.leaf = std::make_unique<LeafEncoder>(l.node.data(), layout_, tag_->KeyLength);
    PutU32LE(&l.node[kNodeLeft], uint32_t(kNone));
    l.page = file->NewPage();
  }
  // The level took its last node for the final one and reserved no successor, but another entry
  // has come.
  if (l.page < 0) l.page = file->NewPage();
  // The buffer is reused, so the entries of the node just written are cleared. In an interior node
  // this leaves the links alone, and the left one already names that node.
  if (l.count == 0) {
    if (l.leaf)
      l.leaf->Reset();
    else
      std::memset(&l.node[kNodeHeader], 0, size_t(kEntryArea));
  }
  if (l.leaf)
    l.leaf->Add(value, key.Bytes(), key.Length);
  else
    tag_->PutInteriorEntry(l.node.data(), l.count, key, value);
  ++l.count;
  l.lastKey.AssignKey(key);
  l.lastRecNo = recNo;
  // A leaf is closed while the next entry would still surely fit. For a 10-byte key and 3 info
  // bytes the limit is 3 + 18 = 21 bytes, though such an entry takes at most 13.
  const bool full = l.leaf ? l.leaf->Free() < int32_t(layout_.InfoBytes) + tag_->EntrySize : l.count >= tag_->MaxKeys;
  if (!full) return;
  const int32_t page = l.page;
  const bool more = l.leaf ? keys_ < KeyCount() : !finishing_;
  // The successor's page is reserved now because this node's right link has to be known before it
  // is written.
  l.page = more ? file->NewPage() : kNone;
  PutU32LE(&l.node[kNodeRight], uint32_t(l.page));
  WriteLevel(l, page, l.leaf ? kAttrLeaf : 0);
  PutU32LE(&l.node[kNodeLeft], uint32_t(page));
  l.count = 0;
  TcvIndexKey last;
  last.AssignKey(l.lastKey);
  last.KeyRecNo = l.lastRecNo;
  // The parent entry carries the node's last key and record number, the same separator LinkSplit
  // uses.
  AddToLevel(level + 1, page, l.lastRecNo, last);
}

// Closes the open nodes from the leaves upward. A level handed an entry from below is handled in
// the next round, and the first level with nothing above it supplies the root.
void TcvCDXBuilder::FinishPages() {
  if (finished_) return;
  finished_ = true;
  // From now on a full interior node reserves no successor.
  finishing_ = true;
  for (size_t level = 0; level + 1 < levels_.size(); ++level) {
    Level& l = levels_[level];
    if (l.node.empty()) continue;
    if (l.count > 0) {
      if (l.page < 0) l.page = tag_->IndexFile->NewPage();
      // No node was ever begun above, so this one is the root. When all keys fit one leaf, that
      // leaf is both leaf and root.
      const bool top = levels_[level + 1].node.empty();
      PutU32LE(&l.node[kNodeRight], uint32_t(kNone));
      uint16_t attributes = l.leaf ? kAttrLeaf : 0;
      if (top) {
        tag_->RootPage = l.page;
        attributes |= kAttrRoot;
      }
      WriteLevel(l, l.page, attributes);
      if (!top) {
        TcvIndexKey last;
        last.AssignKey(l.lastKey);
        last.KeyRecNo = l.lastRecNo;
        // This may fill and write the node above; the next round then finds its count at 0 and no
        // page reserved, and leaves it as written.
        AddToLevel(level + 1, l.page, l.lastRecNo, last);
      }
    } else if (l.page >= 0 && l.writtenPage >= 0) {
      // The node reserved behind the last one never came: the last names none.
      uint8_t none[4];
      PutU32LE(none, uint32_t(kNone));
      tag_->CDX()->WritePage(l.writtenPage + int32_t(kNodeRight), none, sizeof none);
    }
    l.node.clear();
    l.leaf.reset();
  }
}

// =================================================================== File

TcvCDXFile::TcvCDXFile(TcvDBFFile* ownerTable, std::string_view name, uint16_t mode) : TcvIndexFile(ownerTable) {
  // The base class did not set itself up, so nothing is opened.
  if (ObjType != otIndexFile) return;
  // While this is set, TagsChanged answers false, as the tag list is not complete yet.
  Constructing = true;
  Disk = OpenDisk(ownerTable, name, ".CDX", mode, false);
  if (Disk) {
    RecNoOrdered = true;
    // A file that exists is read as what it claims to be, however short: one
    // cut by a crash is damage to report, never a new file to write over.
    if (Disk->Existed)
      OpenExisting();
    else
      CreateNew();
    cvNewTagCollation = 1;
    if (!BadIndex) CheckProductionIndex(!Disk->Existed);
    ObjType = otCDXFile;
    Opened = !BadIndex;
  }
  Constructing = false;
}

TcvCDXFile::~TcvCDXFile() {
  if (TagDirectory) TagDirectory->ReleasePath();
  TagDirectory.reset();
  CloseTags();
}

// Reads the directory's header at offset 0, then walks its keys and opens a tag for each. One
// unusable entry or unreadable page marks the whole file bad.
bool TcvCDXFile::OpenExisting() {
  TagDirectory = std::make_unique<TcvCDXTag>(this, cvfs::BaseName(FileName), 0);
  if (TagDirectory->ObjType != otIndexTag || !TagDirectory->HeaderValid) {
    BadIndex = true;
    return false;
  }
  // The tag's constructor left 0x60. Without the added 0x80 bit, a header written back would be
  // refused by ReadHeader for its empty key expression.
  TagDirectory->TagOptions = 0xE0;
  RefreshPageCount();
  TcvCDXTag& dir = *TagDirectory;
  // A directory page that cannot be read would hide the tags it lists.
  const int32_t damageBefore = DamageReports;
  dir.ResetPath(0);
  if (!dir.Root) BadIndex = true;
  while (!dir.AtEOF && !BadIndex && dir.Root) {
    const int32_t headerRef = dir.CurKey.Ref;
    // A tag header never lies inside the directory's own header.
    if (headerRef < kHeaderSize) {
      BadIndex = true;
      break;
    }
    auto tag = std::make_unique<TcvCDXTag>(this, UpperCopy(TrimRight(dir.CurKey.View())), headerRef);
    if (tag->ObjType != otIndexTag || !Tags.Insert(tag.get())) {
      BadIndex = true;
      break;
    }
    tag.release();  // the tag list owns it
    dir.KeyRead(RecNext);
  }
  if (DamageReports != damageBefore) BadIndex = true;
  return !BadIndex;
}

// Tells whether the directory on disk lists other tags than those open here, by name and header
// offset. Both lists are sorted, so the order of the tags does not matter.
bool TcvCDXFile::TagsChanged() {
  if (Constructing || !Disk || !TagDirectory) return false;
  std::vector<std::pair<std::string, int32_t>> listed, read;
  TcvCDXTag& dir = *TagDirectory;
  const int32_t damageBefore = DamageReports;
  // The walk starts at the root the directory's header names now.
  dir.ResetPath(0);
  // Stops one entry past the number of open tags: with three open, a fourth already proves a
  // difference, and a directory that links back to itself cannot hold the loop.
  while (!dir.AtEOF && dir.Root && listed.size() <= size_t(TagCount())) {
    listed.emplace_back(UpperCopy(TrimRight(dir.CurKey.View())), dir.CurKey.Ref);
    dir.KeyRead(RecNext);
  }
  // A directory that cannot be read says nothing; the update's own reads report it.
  if (DamageReports != damageBefore) return false;
  for (int32_t i = 0; i < TagCount(); ++i) read.emplace_back(UpperCopy(TagAt(i)->TagName), TagAt(i)->HeaderRef);
  std::sort(listed.begin(), listed.end());
  std::sort(read.begin(), read.end());
  return listed != read;
}

bool TcvCDXFile::CreateNew() {
  // The first page handed out is then offset 0, where the directory's header has to be.
  PageCount = 0;
  const std::string base = cvfs::BaseName(FileName);
  TagDirectory = std::make_unique<TcvCDXTag>(this, base, -1);
  if (TagDirectory->ObjType != otIndexTag) {
    BadIndex = true;
    return false;
  }
  TagDirectory->TagOptions = 0xE0;
  if (!TagDirectory->DefineTag(base, "", "", true, false)) {
    BadIndex = true;
    return false;
  }
  TagDirectory->ResetPath(0);
  return true;
}

// PageCount is the byte offset of the next free node, not a number of nodes: a size of 1300 gives
// 1536. -1 means the size could not be found.
int32_t TcvCDXFile::RefreshPageCount() {
  const int64_t size = FileSize();
  // A partial node at the end counts, so that new nodes stay on 512-byte steps.
  const int64_t rounded = (size + kNodeSize - 1) / kNodeSize * kNodeSize;
  // The upper limit leaves room for NewPage to add one more node without overflowing.
  PageCount = size < 0 ? -1 : int32_t(std::min<int64_t>(rounded, INT32_MAX - kNodeSize));
  return PageCount;
}

// Only reserves the space; nothing is written. With PageCount at 1536 it answers 1536 and moves on
// to 2048. A tag header needs two calls in a row, with no other between them.
int32_t TcvCDXFile::NewPage() {
  if (PageCount == -1) RefreshPageCount();
  const int32_t offset = std::max(PageCount, 0);
  PageCount = offset + kNodeSize;
  return offset;
}

// The directory's change counter is raised and written before the tags are updated; IndexChanged
// compares it to notice updates by others.
bool TcvCDXFile::UpdateAllTags(int32_t recNo, bool appended) {
  if (TagDirectory) {
    ++TagDirectory->ChangeCount;
    TagDirectory->HeaderChanged = true;
    TagDirectory->WriteTagHeader();
  }
  return TcvIndexFile::UpdateAllTags(recNo, appended);
}

// Matters only for a shared file. A header that cannot be read counts as unchanged.
bool TcvCDXFile::IndexChanged() {
  if (!Disk || !Disk->Sharing || !TagDirectory) return false;
  uint8_t head[kNodeSize];
  if (!ReadBytes(0, head, sizeof head)) return false;
  return int32_t(GetU32LE(head + kThChangeCount)) != TagDirectory->ChangeCount;
}

void TcvCDXFile::AddEntry(const TcvIndexTag& tag) {
  TcvIndexKey k;
  k.SetKeyText(UpperCopy(tag.TagName));
  k.Ref = tag.HeaderRef;
  TagDirectory->KeyAdd(k);
}

// Removes the entry only when the one found refers to this tag's header, so an entry of the same
// name for another header stays. ExactSeek is put back whatever the search made of it.
void TcvCDXFile::RemoveEntry(const TcvIndexTag& tag) {
  TcvIndexKey k;
  k.SetKeyText(UpperCopy(tag.TagName));
  k.Ref = tag.HeaderRef;
  TcvCDXTag& dir = *TagDirectory;
  const bool exact = ExactSeek;
  if (dir.KeyFind(k) == tag.HeaderRef && dir.Root) {
    dir.Root->DeleteCurrent();
    dir.ReleasePath();
  }
  ExactSeek = exact;
}

namespace {
// The last tag of that name counts, as the directory walk may list a name twice.
TcvIndexTag* LastTagNamed(const TcvIndexFile& file, std::string_view name) {
  TcvIndexTag* found = nullptr;
  const std::string wanted(name);
  for (int32_t i = 0; i < file.TagCount(); ++i) {
    int32_t pos = 0;
    if (CompareText(file.TagAt(i)->TagName.c_str(), wanted.c_str(), cvUpperTable, pos) == 0) found = file.TagAt(i);
  }
  return found;
}
}  // namespace

// Defines a tag, replacing one of the same name. The old tag is dropped before the new one is
// defined, so it is gone even when the definition then fails.
bool TcvCDXFile::CreateTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                           bool unique) {
  if (!TagDirectory) return false;
  const std::string upper = UpperCopy(name);
  if (upper.empty()) {
    Error(ecTagFieldEmpty, scCreateTag, "Tag Field is Empty");
    return false;
  }
  // The directory holds names of its own key length at most.
  if (upper.size() > size_t(TagDirectory->KeyLength)) {
    Error(ecBadIndexFile, scCreateTag, "Tag name longer than the tag directory's key length");
    return false;
  }
  TagDirectory->ResetPath(0);
  if (TcvIndexTag* old = LastTagNamed(*this, upper)) {
    RemoveEntry(*old);
    Tags.Free(old);  // its header and nodes stay in the file, unreferenced
  }
  auto made = std::make_unique<TcvCDXTag>(this, upper, -1);
  made->CollationCode = CollateGeneral ? 2 : cvNewTagCollation;
  // Ownership of the tag passes on here; made must not be used afterwards.
  const TcvIndexTag* tag = EnterNewTag(std::move(made), -1, upper, keyExpr, forText, ascending, unique);
  const bool ok = tag != nullptr;
  if (ok) AddEntry(*tag);  // a tag that could not be defined is not entered
  TagDirectory->ReleasePath();
  return ok;
}

bool TcvCDXFile::DeleteTag(std::string_view name) {
  if (!TagDirectory || TagCount() == 0) return false;
  TcvIndexTag* tag = LastTagNamed(*this, name);
  if (!tag) return false;
  TagDirectory->ResetPath(0);
  RemoveEntry(*tag);
  Tags.Free(tag);
  TagDirectory->ReleasePath();
  // With the last tag gone, the rebuild cuts the file back to an empty directory, which gives up
  // the space of the deleted trees.
  if (TagCount() == 0) Reindex();
  return true;
}

bool TcvCDXTag::ForeignOrder() const {
  // Code 0 with an empty name is not foreign: that is how WriteTagHeader leaves a tag in machine
  // order.
  return !IsDirectory() && (CollationCode == 2 || (CollationCode == 0 && !CollationName.empty()));
}

// Answers false at the first tag whose order cannot be reproduced, naming it in the error.
bool TcvCDXFile::CanKeepOrder() {
  for (int32_t i = 0; i < TagCount(); ++i) {
    const TcvCDXTag* tag = CDXTag(i);
    if (!tag->ForeignOrder()) continue;
    const std::string order = tag->CollationCode == 2 ? "GENERAL" : tag->CollationName;
    const std::string info = (Disk ? Disk->Name : FileName) + ": tag " + tag->TagName + " is kept in " + order +
                             " order, whose keys this program cannot make; nothing is written through the file";
    Error(ecGeneralCollateInvalid, scIndexLock, info.c_str());
    return false;
  }
  return true;
}

// Rebuilds the file from the table. The collation check and the lock come before the truncation,
// because after it the old trees cannot be recovered.
void TcvCDXFile::Reindex() {
  if (!Disk || !TagDirectory || !CanKeepOrder()) return;
  if (!Disk->LockAll()) {
    Disk->ReportIfError(Disk->ErrorCode, scLockRegion);
    return;
  }
  // The paths hold nodes of pages that are about to disappear, so they are given up before the
  // file is cut.
  for (int32_t i = 0; i < TagCount(); ++i) TagAt(i)->ReleasePath();
  TcvCDXTag& dir = *TagDirectory;
  dir.ReleasePath();
  Disk->Truncate(kHeaderSize + kNodeSize);
  // The directory starts again with an empty root at 1024.
  PageCount = kHeaderSize;
  dir.MakeEmptyRoot();
  dir.ChangeCount = 0;
  dir.HeaderChanged = true;
  dir.WriteTagHeader();
  for (int32_t i = 0; i < TagCount(); ++i) {
    TcvCDXTag* tag = CDXTag(i);
    // The old header offsets lie in the part cut off. The tag takes two consecutive nodes for its
    // header, and its directory entry is made from the new offset.
    tag->HeaderRef = NewPage();
    NewPage();
    tag->HeaderChanged = true;
    tag->WriteTagHeader();
    tag->Build();
    AddEntry(*tag);
  }
  dir.ReleasePath();
  Disk->UnlockRange();
}
