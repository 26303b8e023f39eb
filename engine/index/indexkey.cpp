#include "engine/index/indexkey.h"

#include <algorithm>
#include <bit>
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
    // The new storage is filled before the old is let go, so p may point into this key's own
    // bytes.
    auto fresh = std::make_unique<uint8_t[]>(cap);
    if (len > 0) std::memcpy(fresh.get(), p, len);
    Data = std::move(fresh);
    Capacity = cap;
  } else if (len > 0) {
    std::memmove(Data.get(), p, len);
  }
  // Eleven bytes of capacity hold a 10-byte text and its zero, but a text that fills the capacity
  // gets none, so readers must go by Length.
  if (len < Capacity) Data[len] = 0;
  Length = len;
}

size_t LengthWithoutTrailingSpaces(const uint8_t* p, size_t n) {
  // Keys are mostly padding; eight bytes of it are passed at a time, and the
  // last byte of a word that is no space is found in the word.
  constexpr uint64_t kSpaces = 0x2020202020202020ull;
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p + n - 8, 8);
    const uint64_t other = word ^ kSpaces;
    if (other != 0) {
      if constexpr (std::endian::native == std::endian::little) return n - size_t(std::countl_zero(other)) / 8;
      break;
    }
    n -= 8;
  }
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

namespace {
// The first position from i on, below n, where the bytes of a and b differ; n when none.
size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t i, size_t n) {
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) return i + size_t(std::countr_zero(x ^ y)) / 8;
      break;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The same against a run of pad bytes.
size_t FirstNotPad(const uint8_t* a, uint8_t pad, size_t i, size_t n) {
  const uint64_t pads = 0x0101010101010101ull * pad;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, a + i, 8);
    if (x != pads) {
      if constexpr (std::endian::native == std::endian::little) return i + size_t(std::countr_zero(x ^ pads)) / 8;
      break;
    }
  }
  while (i < n && a[i] == pad) ++i;
  return i;
}
}  // namespace

int CompareKeyBytes(std::string_view a, std::string_view b, const uint8_t* table, uint8_t pad, int32_t& pos) {
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  const size_t la = a.size();
  const size_t lb = b.size();
  const size_t common = std::min(la, lb);
  const size_t n = std::max(la, lb);
  // Bytes that differ may still be equal through the table: the scan goes on behind them.
  int d = 0;
  size_t i = 0;
  while (i < common) {
    i = FirstDifference(pa, pb, i, common);
    if (i == common) break;
    d = table ? int(table[pa[i]]) - int(table[pb[i]]) : int(pa[i]) - int(pb[i]);
    if (d != 0) break;
    ++i;
  }
  const uint8_t* longer = la > lb ? pa : pb;
  while (d == 0 && i < n) {
    i = FirstNotPad(longer, pad, i, n);
    if (i == n) break;
    const uint8_t ca = la > lb ? pa[i] : pad;
    const uint8_t cb = la > lb ? pad : pb[i];
    d = table ? int(table[ca]) - int(table[cb]) : int(ca) - int(cb);
    if (d == 0) ++i;
  }
  if (d != 0) {
    pos = int32_t(i + 1);
    if (d < 0) return -1;
    return la >= i + 1 ? 1 : -1;
  }
  // Equal over the padded length (empty keys pass one padding byte): the
  // length decides, and pos moves one past.
  pos = int32_t(std::max<size_t>(n, 1) + 1);
  const int64_t byLength = int64_t(la) - int64_t(lb);
  if (byLength < 0) return -1;
  return byLength > 0 ? (int64_t(la) >= pos ? 1 : -1) : 0;
}
