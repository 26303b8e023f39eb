// The progress of long operations, as the table handler's StatusHook hears
// it: (cvProgressStart, phase, total) when a phase begins, (phase, done, 0)
// on the way, (cvProgressEnd, ...) when it ends.
#pragma once

#include <cstdint>

enum : int32_t {
  cvProgressStart = -1,
  cvProgressEnd = 0,
};

enum TcvProgressPhase : int32_t {
  ppReadRecords = 1,  // an index build walks the table for its keys
  ppWriteKeys = 2,    // an index build writes its sorted keys into pages
  ppPack = 11,        // packing moves the records that stay
  ppScan = 21,        // a field scan examines the records
};
