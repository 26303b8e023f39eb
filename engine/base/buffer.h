// TcvBuffer: a byte string with its own 16-bit capacity; index keys build on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/base/object.h"

class TcvBuffer : public TcvObject {
 public:
  explicit TcvBuffer(uint16_t capacity = 0);

  bool Assign(const TcvBuffer* other);       // copies other's capacity, bytes and length
  void Clear();                              // no storage, capacity and length 0
  bool SetText(const char* s);               // reallocates: capacity = strlen + 1
  bool SetBytes(const void* p, uint16_t n);  // reallocates: capacity = length = n
  bool SetString(std::string_view s);        // into the existing storage; false when too long
  bool PutBytes(const void* p, uint16_t n);  // into the existing storage, cut to capacity
  void PutText(const char* s);               // into the existing storage, keeps a terminator
  char* GetText(char* dest) const;           // Length bytes and a zero; null dest gives null
  void UpperCase();                          // ANSI upper case over Length bytes

  std::string_view View() const { return {reinterpret_cast<const char*>(Data.get()), Length}; }

  std::unique_ptr<uint8_t[]> Data;
  uint16_t Capacity = 0;
  uint16_t Length = 0;
};
