// Byte layouts of CDX compound index files that do not depend on a tag
// object: the compressed leaf (info fields packing the record number with the
// counts of shared leading and dropped trailing bytes), and the in-memory form
// of number and date keys.
//
// Leaf entries are decoded against the full padded key of the entry before,
// so a duplicate count that reaches into the previous key's dropped trailing
// bytes reads filler bytes there. Every count and width is checked against the
// page before use; a leaf that does not make sense decodes to false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/index/keyforms.h"

namespace cvcdx {

constexpr int32_t kNodeSize = 512;
constexpr int32_t kHeaderSize = 1024;
constexpr int32_t kNodeHeader = 12;
constexpr int32_t kLeafArea = 24;      // start of a leaf's key area
constexpr int32_t kKeyAreaSize = 488;  // info fields forward, key bytes backward
constexpr int32_t kEntryArea = 500;    // interior entries from byte 12
constexpr int32_t kMaxKeyLength = 240;

// Node header fields.
constexpr size_t kNodeAttributes = 0, kNodeCount = 2, kNodeLeft = 4, kNodeRight = 8;
// Leaf layout fields.
constexpr size_t kLeafFree = 12, kLeafRecNoMask = 14, kLeafDupMask = 18, kLeafTrailMask = 19, kLeafRecNoBits = 20,
                 kLeafDupBits = 21, kLeafTrailBits = 22, kLeafInfoBytes = 23;

struct LeafLayout {
  int32_t RecNoMask = 0;
  uint8_t DupMask = 0;
  uint8_t TrailMask = 0;
  uint8_t RecNoBits = 0;
  uint8_t DupBits = 0;
  uint8_t TrailBits = 0;
  uint8_t InfoBytes = 0;
};

// The widths for keys of keyLength bytes and record numbers up to maxRecord.
LeafLayout ComputeLayout(int32_t keyLength, int64_t maxRecord);
LeafLayout GetLayout(const uint8_t* node);
void PutLayout(uint8_t* node, const LeafLayout& layout);  // bytes 14-23

// Receives each decoded entry: its record number and its in-memory key.
using LeafVisitor = std::function<bool(int32_t recNo, const uint8_t* key, size_t length)>;

// Decodes the count entries of a leaf page (512 bytes). pad is the filler of
// dropped trailing bytes; text keys also lose trailing zero bytes. False
// when a width, count or length does not fit the page or the visitor refuses.
bool DecodeLeaf(const uint8_t* node, uint32_t count, int32_t keyLength, bool text, const LeafVisitor& visit);

// Encodes a run of entries into the key area of a leaf page, each against
// the one before. Add refuses an entry that would not fit.
class LeafEncoder {
 public:
  LeafEncoder(uint8_t* node, const LeafLayout& layout, int32_t keyLength);
  // Empties the key area (the page's layout bytes are written as well).
  void Reset();
  // Bytes the entry would take after the previous one.
  int32_t Cost(const uint8_t* key, size_t length) const;
  bool Add(int32_t recNo, const uint8_t* key, size_t length);
  // Writes the free count and the entry count into the page.
  void Finish();
  int32_t Free() const { return free_; }
  uint16_t Count() const { return count_; }

 private:
  size_t Shared(const uint8_t* key, size_t length) const;
  uint8_t* node_;
  LeafLayout layout_;
  int32_t keyLength_;
  int32_t free_ = kKeyAreaSize;
  uint16_t count_ = 0;
  std::string previous_;
};

// Number and date keys: the value as 8 bytes big-endian, bit 0x80 of the first
// set for a clear sign bit, all complemented for a negative value, trailing
// zero bytes dropped. Text that is empty or no number gives 0.
std::string NumberTextToForm(std::string_view text);
std::string ValueToForm(double value);
double FormToValue(std::string_view form);
// Keys of FoxPro's integer fields: the 32-bit value big-endian with the sign
// bit flipped (a value outside the range is held at its end).
std::string IntegerToForm(double value);
double IntegerFormToValue(std::string_view form);  // missing trailing bytes count as zero

// Tags on a field that allows null lead every key with a byte: this one for a
// value, 0 for null, so null keys come first.
constexpr uint8_t kValueMarker = 0x80;

// Non-text keys pass the sorter as the hexadecimal digits of their form.
using cvkeys::FromHex;
using cvkeys::ToHex;

}  // namespace cvcdx
