// Reading CSV input (RFC 4180) fast: the file is read in large pieces and the
// fields of a record are views into one buffer that the next record reuses,
// so reading allocates nothing once that buffer holds the longest record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Quoted fields may span lines; CRLF or LF ends a record; a leading UTF-8 byte
// order mark is skipped.
class CsvInput {
 public:
  explicit CsvInput(std::FILE* file);
  // The next record; its views last until the next call. False at the end of
  // the input or on a malformed record (then Error() says why).
  bool Next(std::vector<std::string_view>& fields);
  const std::string& Error() const { return error_; }
  long Line() const { return line_; }  // the line the last record started on
  // Reads the rest of the input unparsed, so that Digest() covers all of it.
  void Drain();
  // A digest of the bytes read so far: the same for two readings of one file
  // exactly when (but for a hash collision) they read the same bytes.
  uint64_t Digest() const { return digest_ ^ uint64_t(bytes_); }

 private:
  bool Fill();
  int Get() { return pos_ < end_ || Fill() ? static_cast<unsigned char>(buffer_[pos_++]) : EOF; }
  int Peek() { return pos_ < end_ || Fill() ? static_cast<unsigned char>(buffer_[pos_]) : EOF; }
  // Moves the run of bytes that cannot end or split a field into the record.
  void TakePlainRun();
  void TakeQuotedRun();

  std::FILE* file_;
  std::vector<char> buffer_;
  size_t pos_ = 0, end_ = 0;
  std::string record_;        // the field bytes of the current record, end to end
  std::vector<size_t> ends_;  // where each field ends in record_
  std::string error_;
  long line_ = 0;
  long nextLine_ = 1;
  bool first_ = true;
  uint64_t digest_ = 0;
  uint64_t bytes_ = 0;
};
