/*
 * Splits CSV input into records. Get and Peek pull bytes from a buffer that Fill reloads, Next
 * runs the quoting rules over them and gathers the field bytes in record_, and the two Take
 * functions copy long runs in one go. Fill also feeds the digest, so bytes count as soon as they
 * are read, parsed or not.
 */
#include "tools/csvinput.h"

#include <functional>

namespace {

constexpr size_t kPiece = 1 << 16;

}  // namespace

CsvInput::CsvInput(std::FILE* file) : file_(file), buffer_(kPiece) {}

bool CsvInput::Fill() {
  if (file_ == nullptr) return false;
  pos_ = 0;
  end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  if (end_ > 0) {
    // Multiplying before adding makes the order of the pieces count. std::hash is only sure to
    // repeat within one run of the program, so digests must not be stored and compared later.
    digest_ = digest_ * 0x100000001B3ULL + std::hash<std::string_view>()(std::string_view(buffer_.data(), end_));
    bytes_ += end_;
  }
  return end_ > 0;
}

void CsvInput::Drain() {
  while (Fill()) {
  }
  pos_ = end_ = 0;
}

// The stop bytes must match those Next tests outside quotes: a byte given a meaning there but not
// here would be swallowed as data. A run cut off by the end of the buffer goes on after Next's
// following Get.
void CsvInput::TakePlainRun() {
  size_t i = pos_;
  while (i < end_) {
    const char c = buffer_[i];
    if (c == ',' || c == '"' || c == '\n' || c == '\r') break;
    ++i;
  }
  record_.append(buffer_.data() + pos_, i - pos_);
  pos_ = i;
}

void CsvInput::TakeQuotedRun() {
  size_t i = pos_;
  while (i < end_) {
    const char c = buffer_[i];
    if (c == '"') break;
    if (c == '\n') ++nextLine_;
    ++i;
  }
  record_.append(buffer_.data() + pos_, i - pos_);
  pos_ = i;
}

bool CsvInput::Next(std::vector<std::string_view>& fields) {
  fields.clear();
  record_.clear();
  ends_.clear();
  line_ = nextLine_;
  int c = Get();
  if (first_) {
    first_ = false;
    if (c == 0xEF && Peek() == 0xBB) {
      Get();
      if (Get() != 0xBF) {
        error_ = "broken byte order mark";
        return false;
      }
      c = Get();
    }
  }
  // No byte at all where a record would start is the normal end: error_ stays empty, and a final
  // line end yields no extra record.
  if (c == EOF) return false;
  size_t fieldStart = 0;
  bool quoted = false, wasQuoted = false;
  for (;; c = Get()) {
    if (quoted) {
      if (c == EOF) {
        error_ = "a quoted field is not closed";
        return false;
      }
      if (c == '"') {
        if (Peek() == '"') {
          Get();
          record_ += '"';
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++nextLine_;
        record_ += char(c);
        TakeQuotedRun();
      }
      continue;
    }
    // A '\r' without '\n' after it is kept as data. Peek may reload the buffer here, which is
    // harmless because the bytes taken so far are already in record_.
    if (c == EOF || c == '\n' || (c == '\r' && Peek() == '\n')) {
      if (c == '\r') Get();
      if (c != EOF) ++nextLine_;
      ends_.push_back(record_.size());
      break;
    }
    if (c == ',') {
      ends_.push_back(record_.size());
      fieldStart = record_.size();
      wasQuoted = false;
      continue;
    }
    if (c == '"') {
      if (record_.size() != fieldStart || wasQuoted) {
        error_ = "a double quote inside an unquoted field";
        return false;
      }
      quoted = wasQuoted = true;
      continue;
    }
    if (wasQuoted) {
      error_ = "text after a closing double quote";
      return false;
    }
    record_ += char(c);
    TakePlainRun();
  }
  // The views are made only now, since record_ may move while it grows. For a,"b,c" it holds ab,c
  // with ends 1 and 4, giving a and b,c.
  size_t start = 0;
  for (const size_t end : ends_) {
    fields.emplace_back(record_.data() + start, end - start);
    start = end;
  }
  return true;
}
