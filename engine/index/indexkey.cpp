#include "engine/index/indexkey.h"

#include <algorithm>
#include <cstring>

TcvIndexKey::TcvIndexKey(uint16_t capacity) : TcvBuffer(capacity) {}

void TcvIndexKey::AssignKey(const TcvIndexKey& other) {
  if (&other == this) return;
  if (Capacity != other.Capacity || !Data) {
    Data = other.Capacity > 0 ? std::make_unique<uint8_t[]>(other.Capacity) : nullptr;
    Capacity = other.Capacity;
  }
  if (Capacity > 0 && other.Data) std::memcpy(Data.get(), other.Data.get(), Capacity);
  Length = other.Length;
  Ref = other.Ref;
  KeyRecNo = other.KeyRecNo;
}

std::unique_ptr<TcvIndexKey> TcvIndexKey::Clone() const {
  auto copy = std::make_unique<TcvIndexKey>();
  copy->AssignKey(*this);
  return copy;
}

void TcvIndexKey::SetKeyBytes(const void* p, size_t n) {
  const uint16_t len = static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF));
  if (len > Capacity || !Data) {
    // Room for a terminating zero, so that the bytes can be read as a text.
    const uint16_t cap = static_cast<uint16_t>(std::min<size_t>(size_t(len) + 1, 0xFFFF));
    auto fresh = std::make_unique<uint8_t[]>(cap);
    if (len > 0) std::memcpy(fresh.get(), p, len);
    Data = std::move(fresh);
    Capacity = cap;
  } else if (len > 0) {
    std::memmove(Data.get(), p, len);
  }
  if (len < Capacity) Data[len] = 0;
  Length = len;
}

size_t LengthWithoutTrailingSpaces(const uint8_t* p, size_t n) {
  // Keys are mostly padding; eight bytes of it are passed at a time.
  constexpr uint64_t kSpaces = 0x2020202020202020ull;
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p + n - 8, 8);
    if (word != kSpaces) break;
    n -= 8;
  }
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}
