/*
 * Fills and reads a byte buffer whose storage, capacity and length have to change together.
 * Assign, SetText and SetBytes swap in new storage sized to their input, while SetString, PutBytes
 * and PutText work within the capacity an earlier call left. Bytes past Length may be left over
 * from older content, so readers go by Length.
 */
#include "engine/base/buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/base/chartables.h"

namespace {
// Capacity and length are 16-bit; a text keeps one byte for its terminator.
constexpr size_t kMaxText = 0xFFFE;

std::unique_ptr<uint8_t[]> Allocate(uint16_t n) {
  if (n == 0) return nullptr;
  return std::make_unique<uint8_t[]>(n);  // zero-filled
}
}  // namespace

TcvBuffer::TcvBuffer(uint16_t capacity) : Data(Allocate(capacity)), Capacity(capacity) { ObjType = otCollection; }

bool TcvBuffer::Assign(const TcvBuffer* other) {
  if (!other) return false;
  if (other == this) return true;
  auto fresh = Allocate(other->Capacity);
  if (other->Capacity > 0) std::memcpy(fresh.get(), other->Data.get(), other->Capacity);
  Data = std::move(fresh);
  Capacity = other->Capacity;
  Length = other->Length;
  return true;
}

void TcvBuffer::Clear() {
  Data.reset();
  Capacity = 0;
  Length = 0;
}

bool TcvBuffer::SetText(const char* s) {
  if (!s) return false;
  const size_t n = std::min(std::strlen(s), kMaxText);
  // The cut at 65534 lets n + 1 fit 16 bits: 70000 characters give Length 65534 and Capacity
  // 65535.
  auto fresh = Allocate(static_cast<uint16_t>(n + 1));
  std::memcpy(fresh.get(), s, n);
  fresh[n] = 0;
  Data = std::move(fresh);
  Length = static_cast<uint16_t>(n);
  Capacity = static_cast<uint16_t>(n + 1);
  return true;
}

bool TcvBuffer::SetBytes(const void* p, uint16_t n) {
  if (!p) return false;
  auto fresh = Allocate(n);
  if (n > 0) std::memcpy(fresh.get(), p, n);
  // The old storage goes only after the copy, so p may point into this buffer.
  Data = std::move(fresh);
  Capacity = Length = n;
  return true;
}

bool TcvBuffer::SetString(std::string_view s) {
  // A refusal leaves the old bytes and Length untouched.
  if (s.size() > Capacity) return false;
  if (!s.empty()) std::memcpy(Data.get(), s.data(), s.size());
  Length = static_cast<uint16_t>(s.size());
  return true;
}

bool TcvBuffer::PutBytes(const void* p, uint16_t n) {
  if (!p) return false;
  Length = std::min(Capacity, n);
  if (Length > 0) std::memcpy(Data.get(), p, Length);
  return true;
}

void TcvBuffer::PutText(const char* s) {
  // Without storage a null s changes nothing; with storage it stores an empty text.
  if (Capacity == 0) {
    SetText(s);
    return;
  }
  // One byte is held back for the zero: with Capacity 5, "ABCDEFG" becomes "ABCD", Length 4.
  const size_t n = std::min(s ? std::strlen(s) : 0, size_t{Capacity} - 1u);
  if (n > 0) std::memcpy(Data.get(), s, n);
  // A cut text still ends in a zero, so the bytes always read as a C text.
  Data[n] = 0;
  Length = static_cast<uint16_t>(n);
}

char* TcvBuffer::GetText(char* dest) const {
  if (!dest) return nullptr;
  // dest needs room for Length + 1 bytes, as no size is passed to check.
  const size_t n = Data ? Length : 0;
  if (n > 0) std::memcpy(dest, Data.get(), n);
  dest[n] = '\0';
  return dest;
}

void TcvBuffer::UpperCase() {
  if (Data && Length > 0) AnsiUpperBuff(reinterpret_cast<char*>(Data.get()), Length);
}
