// The progress of long operations, as the table handler's StatusHook hears
// it: (cvprogress::kStart, phase, total) when a phase begins, (phase, done, 0)
// on the way, (cvprogress::kEnd, ...) when it ends.
#pragma once

#include <cstdint>

namespace cvprogress {

enum : int32_t {
  kStart = -1,
  kEnd = 0,
};

}  // namespace cvprogress

enum TcvProgressPhase : int32_t {
  ppReadRecords = 1,  // an index build walks the table for its keys
  ppWriteKeys = 2,    // an index build writes its sorted keys into pages
  ppPack = 11,        // packing moves the records that stay
  ppScan = 21,        // a field scan examines the records
};
