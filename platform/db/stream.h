// TStream: the byte stream of blob fields.
//
// A dataset's CreateBlobStream answers one for a memo or blob field of its
// active record; reading it gives the field's bytes, writing it changes them.
// What a written stream does with its bytes when it is destroyed is the
// dataset's business (it may write them back then); a destructor never throws.
#pragma once

#include <cstdint>
#include <string>

namespace cvdb {

enum class TBlobStreamMode { Read = 0, Write = 1, ReadWrite = 2 };
enum TSeekOrigin : int32_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  virtual ~TStream() = default;
  // Up to count bytes at the position; answers how many were copied.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Answers the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  int64_t Size();         // leaves the position where it was
  std::string ReadAll();  // from the position to the end
  void WriteAll(const std::string& bytes);
};

}  // namespace cvdb
