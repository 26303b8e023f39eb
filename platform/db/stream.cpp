/*
 * Builds size, read-to-end and full-write helpers on the virtual Seek, Read and Write of a stream.
 */
#include "platform/db/stream.h"

#include <algorithm>

#include "platform/db/dberrors.h"

namespace cvdb {

int64_t TStream::Size() {
  const int64_t at = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(at, soBeginning);
  return size;
}

std::string TStream::ReadAll() {
  std::string bytes;
  char chunk[4096];
  for (int32_t got; (got = Read(chunk, int32_t(sizeof chunk))) > 0;) bytes.append(chunk, size_t(got));
  return bytes;
}

void TStream::WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Write takes a 32-bit count, so pieces are capped at 1 GiB; after a partial write the next
    // piece starts at the first byte not yet taken.
    const auto count = int32_t(std::min<size_t>(bytes.size() - done, 1 << 30));
    const int32_t put = Write(bytes.data() + done, count);
    // A stream that takes nothing would loop for ever.
    if (put <= 0) DatabaseError("Cannot write to the stream");
    done += size_t(put);
  }
}

}  // namespace cvdb
