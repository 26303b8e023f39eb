// The input is the CDX file of a small valid table; see index_fuzz.h.
#include "fuzz/index_fuzz.h"

namespace {
const cvfuzz::IndexFormat kFormat{"T.CDX", true};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return cvfuzz::IndexInitialize(kFormat); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvfuzz::IndexInput(kFormat, data, size);
}
