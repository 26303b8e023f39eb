/*
 * Writes values as CSV and JSON text and reads CSV records back. CsvRecord quotes through
 * CsvField, and CsvReader::Next undoes that quoting one character at a time. The reader keeps its
 * line count and its first-record flag between calls. Next answers false both at the end of the
 * input and on a malformed record, so a caller must look at Error() to tell them apart.
 */
#include "tools/formats.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    // Quotes inside a field are doubled: a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CsvRecord(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  line += "\r\n";
  return line;
}

bool CsvReader::Next(std::vector<std::string>& fields) {
  fields.clear();
  // Line breaks inside quoted fields advance nextLine_ only, so Line() keeps naming the line where
  // the record began.
  line_ = nextLine_;
  int c = in_.get();
  if (first_) {
    first_ = false;
    if (c == 0xEF && in_.peek() == 0xBB) {
      in_.get();
      if (in_.get() != 0xBF) {
        error_ = "broken byte order mark";
        return false;
      }
      c = in_.get();
    }
  }
  // End of input before any character means no record, so a final line break does not yield an
  // extra empty one.
  if (c == EOF) return false;
  std::string field;
  bool quoted = false, wasQuoted = false;
  for (;; c = in_.get()) {
    if (quoted) {
      if (c == EOF) {
        error_ = "a quoted field is not closed";
        return false;
      }
      if (c == '"') {
        if (in_.peek() == '"') {
          in_.get();
          field += '"';
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++nextLine_;
        field += char(c);
      }
      continue;
    }
    // A CR without a following LF is ordinary field data. End of input also closes a last record
    // that has no line break.
    if (c == EOF || c == '\n' || (c == '\r' && in_.peek() == '\n')) {
      if (c == '\r') in_.get();
      if (c != EOF) ++nextLine_;
      fields.push_back(std::move(field));
      return true;
    }
    if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
      wasQuoted = false;
      continue;
    }
    if (c == '"') {
      // wasQuoted is needed because a field that was quoted but empty looks the same as one not
      // yet begun.
      if (!field.empty() || wasQuoted) {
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
    field += char(c);
  }
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (const char ch : utf8) {
    // As a signed char, UTF-8 bytes from 0x80 up would be negative and be escaped as control
    // characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  // Below 2^53 a double holds whole numbers exactly, and the bound also keeps the cast within long
  // long.
  if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
    return std::to_string(static_cast<long long>(value));
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}
