// TcvCollection: the engine's growable list of object references.
//
// Growth is by a fixed Delta, never by doubling, and a list never holds more
// than cvcollection::kMaxSize items. A plain collection owns its items (FreeItem
// disposes them); derived lists that merely refer to objects override FreeItem.
// Bad positions are reported with code 213, subcode -1 through ReportError and
// the operation does nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/object.h"

namespace cvcollection {

constexpr int32_t kMaxSize = 16380;

}  // namespace cvcollection

class TcvCollection : public TcvObject {
 public:
  TcvCollection(int32_t limit, int32_t delta);
  ~TcvCollection() override;

  int32_t Count() const { return count_; }
  int32_t Limit() const { return limit_; }
  int32_t Delta() const { return delta_; }

  TcvObject* At(int32_t i) const;  // null after a report when i is out of range
  void AtDelete(int32_t i);        // removes without releasing
  // Inserts at 0..Count. A full list first grows by Delta; when it cannot grow
  // (at the size limit, or Delta 0) the insert is refused with the 213 report.
  // Answers whether the item went in.
  bool AtInsert(int32_t i, TcvObject* item);
  void Delete(TcvObject* item);  // AtDelete(IndexOf(item))
  void Free(TcvObject* item);    // Delete, then FreeItem
  void FreeAll();                // FreeItem on every item from 0 up; Count 0

  virtual void FreeItem(TcvObject* item);
  virtual int32_t IndexOf(const TcvObject* item) const;
  virtual bool Insert(TcvObject* item);  // AtInsert(Count)
  virtual void SetLimit(int32_t n);

 private:
  bool CheckIndex(int32_t i, int32_t top) const;

  std::unique_ptr<TcvObject*[]> items_;
  int32_t count_ = 0;
  int32_t limit_ = 0;
  int32_t delta_ = 0;
};
