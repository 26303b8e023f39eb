// Lends a record image to the table handler: the handler's record buffer and
// the image change places for the guard's lifetime, so the handler reads,
// writes and fetches straight into the image, and gets its own buffer back
// whatever happens (both are record length + 1 bytes, the last 0x1A).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/storage/dbffile.h"

class TcvRecordSwap {
 public:
  TcvRecordSwap(TcvDBFFile& table, std::vector<uint8_t>& image) : table_(table), image_(image) {
    if (&image_ != &table_.RecordBuffer) std::swap(table_.RecordBuffer, image_);
  }
  ~TcvRecordSwap() {
    if (&image_ != &table_.RecordBuffer) std::swap(table_.RecordBuffer, image_);
  }
  TcvRecordSwap(const TcvRecordSwap&) = delete;
  TcvRecordSwap& operator=(const TcvRecordSwap&) = delete;

 private:
  TcvDBFFile& table_;
  std::vector<uint8_t>& image_;
};
