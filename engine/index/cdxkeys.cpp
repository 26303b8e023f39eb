/*
 * Packs sorted index keys into 512-byte leaf pages, reads them back, and converts numbers to byte
 * strings that sort in numeric order. ComputeLayout picks the field widths, LeafEncoder writes
 * entries with them, and DecodeLeaf takes them from the page again through GetLayout. Info fields
 * grow forward from byte 24 while key bytes grow backward from the page end, so a leaf is full
 * when the two would meet. Both directions depend on entry order, since each key is stored as its
 * difference from the one before.
 */
#include "engine/index/cdxkeys.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/base/bytes.h"
#include "engine/base/strings.h"
#include "engine/index/mdxkeys.h"
#include "engine/storage/dbffile.h"

using cvbytes::GetU16LE;
using cvbytes::GetU32LE;
using cvbytes::PutU16LE;
using cvbytes::PutU32LE;

namespace cvcdx {

// k is the smallest width that can hold keyLength itself, because either count can be the whole
// key. With keyLength 10, k is 4, leaving 16 of 24 bits for record numbers up to 65535; a
// maxRecord of 70000 takes a fourth byte and 24 bits.
LeafLayout ComputeLayout(int32_t keyLength, int64_t maxRecord) {
  int k = 1;
  while (k < 16 && (int64_t(1) << k) <= keyLength) ++k;
  LeafLayout l;
  l.DupBits = l.TrailBits = uint8_t(k);
  l.InfoBytes = 3;
  int bits = std::max(24 - 2 * k, 1);
  int64_t mask = (int64_t(1) << bits) - 1;
  while (maxRecord > mask) {
    l.InfoBytes = uint8_t(l.InfoBytes + 1);
    bits += 8;
    mask = mask * 256 + 255;
    // Record numbers are int32_t, so the width stops at 31 bits. The break also ends the loop for
    // a maxRecord above that cap.
    if (mask > INT32_MAX) {
      mask = INT32_MAX;
      bits = 31;
      break;
    }
  }
  l.RecNoBits = uint8_t(bits);
  l.RecNoMask = int32_t(mask);
  l.DupMask = uint8_t((1u << k) - 1);
  l.TrailMask = l.DupMask;
  return l;
}

LeafLayout GetLayout(const uint8_t* node) {
  LeafLayout l;
  l.RecNoMask = int32_t(GetU32LE(node + kLeafRecNoMask));
  l.DupMask = node[kLeafDupMask];
  l.TrailMask = node[kLeafTrailMask];
  l.RecNoBits = node[kLeafRecNoBits];
  l.DupBits = node[kLeafDupBits];
  l.TrailBits = node[kLeafTrailBits];
  l.InfoBytes = node[kLeafInfoBytes];
  return l;
}

void PutLayout(uint8_t* node, const LeafLayout& l) {
  PutU32LE(node + kLeafRecNoMask, uint32_t(l.RecNoMask));
  node[kLeafDupMask] = l.DupMask;
  node[kLeafTrailMask] = l.TrailMask;
  node[kLeafRecNoBits] = l.RecNoBits;
  node[kLeafDupBits] = l.DupBits;
  node[kLeafTrailBits] = l.TrailBits;
  node[kLeafInfoBytes] = l.InfoBytes;
}

// Entries reach the visitor before the page is fully checked, so a caller must discard what it
// collected when the result is false.
bool DecodeLeaf(const uint8_t* node, uint32_t count, int32_t keyLength, bool text, const LeafVisitor& visit) {
  const LeafLayout l = GetLayout(node);
  const uint32_t info = l.InfoBytes;
  // The fields must not overlap.
  if (info < 1 || info > 8 || l.RecNoBits == 0 || l.RecNoBits > 32 || l.DupBits + l.TrailBits > 16 ||
      uint32_t(l.RecNoBits) + l.DupBits + l.TrailBits > info * 8)
    return false;
  if (keyLength < 0 || keyLength > kMaxKeyLength || count * info > uint32_t(kKeyAreaSize)) return false;
  const uint8_t* area = node + kLeafArea;
  const uint8_t pad = text ? ' ' : 0;
  uint8_t work[kMaxKeyLength + 1];
  std::memset(work, pad, sizeof work);
  const size_t infoEnd = size_t(count) * info;
  size_t p = kKeyAreaSize;
  const uint64_t recMask = l.RecNoBits >= 64 ? ~uint64_t(0) : (uint64_t(1) << l.RecNoBits) - 1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* field = area + size_t(i) * info;
    uint64_t value = 0;
    for (uint32_t b = 0; b < info; ++b) value |= uint64_t(field[b]) << (8 * b);
    // The counts sit at the top of the last two bytes; a one-byte field
    // (other programs write them for short keys of small tables) is filled by
    // the three parts.
    int32_t t = 0, d = 0;
    if (info >= 2) {
      const uint16_t w = GetU16LE(field + info - 2);
      t = (w >> (16 - l.TrailBits)) & l.TrailMask;
      d = (w >> (16 - l.TrailBits - l.DupBits)) & l.DupMask;
    } else {
      t = int32_t(value >> (l.RecNoBits + l.DupBits)) & l.TrailMask;
      d = int32_t(value >> l.RecNoBits) & l.DupMask;
    }
    const uint64_t recNo = value & recMask;
    if (recNo > uint64_t(INT32_MAX) || d + t > keyLength) return false;
    const size_t stored = size_t(keyLength - d - t);
    if (stored > p || p - stored < infoEnd) return false;  // key bytes into the info fields
    p -= stored;
    // The first d bytes of work are still those of the previous key. With keyLength 10, SMITH
    // followed by SMYTHE has d 2 and t 4: YTHE is copied to offset 2 and the last four bytes are
    // padded.
    std::memcpy(work + d, area + p, stored);
    std::memset(work + (keyLength - t), pad, size_t(t));
    size_t n = size_t(keyLength - t);
    while (n > 0 && (work[n - 1] == 0 || (text && work[n - 1] == ' '))) --n;
    // work is overwritten by the next entry, so a visitor that keeps the key must copy it.
    if (!visit(int32_t(recNo), work, n)) return false;
  }
  // The free space the node states is what its entries leave: a count that
  // was changed shows here.
  return GetU16LE(node + kLeafFree) == p - infoEnd;
}

// ------------------------------------------------------------- Encoder

LeafEncoder::LeafEncoder(uint8_t* node, const LeafLayout& layout, int32_t keyLength)
    : node_(node), layout_(layout), keyLength_(std::clamp(keyLength, 0, kMaxKeyLength)) {
  Reset();
}

void LeafEncoder::Reset() {
  std::memset(node_ + kLeafArea, 0, size_t(kKeyAreaSize));
  PutLayout(node_, layout_);
  free_ = kKeyAreaSize;
  count_ = 0;
  previous_.clear();
}

// Compares with the previous key as trimmed, so the count never reaches into its filler. A
// repeated key shares its full length and costs only the info field.
size_t LeafEncoder::Shared(const uint8_t* key, size_t length) const {
  if (count_ == 0) return 0;
  const size_t n = std::min(length, previous_.size());
  size_t d = 0;
  while (d < n && uint8_t(previous_[d]) == key[d]) ++d;
  return d;
}

int32_t LeafEncoder::Cost(const uint8_t* key, size_t length) const {
  length = std::min(length, size_t(keyLength_));
  return int32_t(layout_.InfoBytes) + int32_t(length - Shared(key, length));
}

// A refused entry leaves page and counters unchanged, so the caller can finish this leaf and add
// the entry to another.
bool LeafEncoder::Add(int32_t recNo, const uint8_t* key, size_t length) {
  length = std::min(length, size_t(keyLength_));
  const size_t d = Shared(key, length);
  const size_t t = size_t(keyLength_) - length;
  const size_t stored = length - d;
  const int32_t cost = int32_t(layout_.InfoBytes + stored);
  if (cost > free_) return false;
  uint8_t* area = node_ + kLeafArea;
  uint8_t* field = area + size_t(count_) * layout_.InfoBytes;
  // The mask keeps a large record number out of the count bits by cutting it, so the layout must
  // be computed for the largest number to be stored.
  const uint64_t value = uint64_t(uint32_t(recNo) & uint32_t(layout_.RecNoMask));
  for (uint32_t b = 0; b < layout_.InfoBytes; ++b) field[b] = uint8_t(value >> (8 * b));
  const uint16_t word = uint16_t((t << (16 - layout_.TrailBits)) | (d << (16 - layout_.TrailBits - layout_.DupBits)));
  // The word can overlap the record number's high byte, hence the OR. With 4-bit counts and 3 info
  // bytes, record 300 with d 2 and t 4 gives 2C 01 42.
  PutU16LE(field + layout_.InfoBytes - 2, uint16_t(GetU16LE(field + layout_.InfoBytes - 2) | word));
  // Key bytes grow downward from the end of the area, below the previous entry's.
  const size_t used = size_t(kKeyAreaSize - free_) - size_t(count_) * layout_.InfoBytes;
  std::memcpy(area + kKeyAreaSize - used - stored, key + d, stored);
  free_ -= cost;
  ++count_;
  previous_.assign(reinterpret_cast<const char*>(key), length);
  return true;
}

// Until this runs the page lacks its entry and free counts, which DecodeLeaf needs.
void LeafEncoder::Finish() {
  PutU16LE(node_ + kNodeCount, count_);
  PutU16LE(node_ + kLeafFree, uint16_t(free_));
  PutLayout(node_, layout_);
}

// ------------------------------------------------------------- Key forms

std::string ValueToForm(double value) {
  if (value == 0) value = 0.0;  // no negative zero: 0 is the single byte 0x80
  // Dropping trailing zero bytes matches the trimming in DecodeLeaf. 1.0 becomes BF F0.
  std::string form = cvmdx::DoubleToForm(value);
  while (!form.empty() && form.back() == '\0') form.pop_back();
  return form;
}

double FormToValue(std::string_view form) { return cvmdx::FormToDouble(form); }

// Flipping the sign bit makes unsigned byte order follow numeric order: -1 gives 7F FF FF FF and 5
// gives 80 00 00 05. Clamping comes before the cast, which is undefined for values out of range.
std::string IntegerToForm(double value) {
  const double clamped = std::clamp(std::round(value), double(INT32_MIN), double(INT32_MAX));
  const uint32_t bits = uint32_t(int32_t(clamped)) ^ 0x80000000u;
  std::string form(4, '\0');
  cvbytes::PutU32BE(reinterpret_cast<uint8_t*>(form.data()), bits);
  return form;
}

// DecodeLeaf trims zero bytes here too: 256 comes back as 80 00 01 and still reads as 256.
double IntegerFormToValue(std::string_view form) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && i < form.size(); ++i) bytes[i] = uint8_t(form[i]);
  return double(int32_t(cvbytes::GetU32BE(bytes) ^ 0x80000000u));
}

std::string NumberTextToForm(std::string_view text) {
  text = TrimRight(TrimLeft(text));
  long double value = 0;
  if (text.empty() || !cvdbf::ParseNumber(text, value)) value = 0;
  return ValueToForm(double(value));
}

}  // namespace cvcdx
