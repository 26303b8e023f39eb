// TcvIndexKey: one index entry, or a search key.
//
// The bytes are the tag's in-memory key form (each format defines it); Length
// counts the significant bytes, and bytes behind it may be left over from the
// key text. Ref is the record number of a leaf entry or the child page of an
// interior entry; KeyRecNo is the record number that belongs to the key itself
// in record-ordered files and in search keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/base/buffer.h"

class TcvIndexKey : public TcvBuffer {
 public:
  explicit TcvIndexKey(uint16_t capacity = 0);

  // Copies bytes, capacity and length, then Ref and KeyRecNo; keeps the
  // storage when the capacities agree.
  void AssignKey(const TcvIndexKey& other);
  std::unique_ptr<TcvIndexKey> Clone() const;

  // Replaces the bytes by n bytes (cut at 65535); the storage grows when it is
  // too small and is otherwise reused.
  void SetKeyBytes(const void* p, size_t n);
  void SetKeyText(std::string_view text) { SetKeyBytes(text.data(), text.size()); }

  const uint8_t* Bytes() const { return Data.get(); }

  int32_t KeyRecNo = 0;
  int32_t Ref = 0;
};

// The length of the n bytes at p without their trailing spaces; text keys
// are stored padded and held without the padding.
size_t LengthWithoutTrailingSpaces(const uint8_t* p, size_t n);

// Compares two key forms exactly as CompareBuffers compares buffers of these
// bytes (the shorter padded with pad, through table when there is one, pos
// the position reached), without the buffers: a search compares the key it
// seeks with the keys where a page holds them. Runs of equal bytes are passed
// eight at a time.
int CompareKeyBytes(std::string_view a, std::string_view b, const uint8_t* table, uint8_t pad, int32_t& pos);
