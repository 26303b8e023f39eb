/*
 * Keeps an ordered array of object pointers with a count of used slots beside the allocated limit.
 * Within this class insertions end in AtInsert and single removals in AtDelete, which check the
 * position and shift the neighbours, while SetLimit alone swaps the array for another size. A bad
 * position is reported and leaves the list as it was.
 */
#include "engine/base/collection.h"

#include <algorithm>

#include "engine/base/errors.h"

TcvCollection::TcvCollection(int32_t limit, int32_t delta) : delta_(delta) {
  ObjType = otCollection;
  SetLimit(limit);
}

TcvCollection::~TcvCollection() {
  // Virtual calls in a destructor reach this class's own FreeItem; derived
  // non-owning lists therefore clear themselves in their own destructors.
  FreeAll();
  SetLimit(0);
}

bool TcvCollection::CheckIndex(int32_t i, int32_t top) const {
  if (i >= 0 && i < top) return true;
  ReportError(ecCollectionIndex, scCollection, nullptr);
  return false;
}

TcvObject* TcvCollection::At(int32_t i) const {
  if (!CheckIndex(i, count_)) return nullptr;
  return items_[i];
}

// Later items move down one place: with four items and i = 1, items 2 and 3 land in 1 and 2 and
// the count becomes 3. The old last slot keeps its pointer, which counts for nothing beyond
// count_.
void TcvCollection::AtDelete(int32_t i) {
  if (!CheckIndex(i, count_)) return;
  TcvObject** base = items_.get();
  std::copy(base + i + 1, base + count_, base + i);
  --count_;
}

bool TcvCollection::AtInsert(int32_t i, TcvObject* item) {
  // The bound is count_ + 1 because inserting at count_ itself is an append.
  if (!CheckIndex(i, count_ + 1)) return false;
  if (count_ == limit_) {
    // Widened so that a huge Delta saturates at the size limit instead of overflowing.
    const int64_t grown = int64_t{limit_} + delta_;
    SetLimit(static_cast<int32_t>(std::min<int64_t>(grown, cvcollection::kMaxSize)));
  }
  if (count_ == limit_) {
    ReportError(ecCollectionIndex, scCollection, nullptr);
    return false;
  }
  TcvObject** base = items_.get();
  // Copying runs from the end, since source and target overlap.
  std::copy_backward(base + i, base + count_, base + count_ + 1);
  items_[i] = item;
  ++count_;
  return true;
}

void TcvCollection::Delete(TcvObject* item) { AtDelete(IndexOf(item)); }

void TcvCollection::Free(TcvObject* item) {
  Delete(item);
  FreeItem(item);
}

void TcvCollection::FreeAll() {
  for (int32_t i = 0; i < count_; ++i) FreeItem(items_[i]);
  count_ = 0;
}

void TcvCollection::FreeItem(TcvObject* item) { Dispose(item); }

int32_t TcvCollection::IndexOf(const TcvObject* item) const {
  for (int32_t i = 0; i < count_; ++i)
    if (items_[i] == item) return i;
  return -1;
}

bool TcvCollection::Insert(TcvObject* item) { return AtInsert(count_, item); }

void TcvCollection::SetLimit(int32_t n) {
  // Never below count_, so shrinking cannot drop an item.
  n = std::clamp(n, count_, cvcollection::kMaxSize);
  if (n == limit_) return;
  std::unique_ptr<TcvObject*[]> fresh;
  if (n > 0) {
    fresh = std::make_unique<TcvObject*[]>(n);
    std::copy(items_.get(), items_.get() + count_, fresh.get());
  }
  items_ = std::move(fresh);
  limit_ = n;
}
