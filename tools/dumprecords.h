// The lines dump writes, whichever way the records were read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fieldvalues.h"

class TcvDBFFile;

// The frame of dump's lines, whichever way the records were read: the CSV
// header, and around each record's values the JSON keys or the commas.
class CvdbfLineForm {
 public:
  // keys: the field names (UTF-8) in output order.
  CvdbfLineForm(bool json, bool withDeleted, const std::vector<std::string>& keys);

  bool Json() const { return json_; }
  // The CSV header row (field names after _deleted when withDeleted); nothing for JSON Lines.
  void AppendHeader(std::string& out) const;
  void Begin(std::string& out, bool deleted) const;
  // Before the value of field i (0-based, in output order).
  void Before(std::string& out, size_t i) const;
  void End(std::string& out) const;

  void AppendNull(std::string& out) const;
  void AppendBoolean(std::string& out, bool value) const;
  void AppendText(std::string& out, std::string_view utf8) const;
  // A text that is a number already in JSON's syntax (or, for CSV, the number's text).
  void AppendNumber(std::string& out, std::string_view number) const;
  void AppendCell(std::string& out, const CvdbfCell& cell) const;

 private:
  bool json_;
  bool withDeleted_;
  std::vector<std::string> names_;
  std::vector<std::string> leads_;  // JSON: the key with its separators
};

// The lines of a table file's records, made straight from the record buffer
// in the forms of FieldCell: C, N, F, D and L values (and the other types
// held as plain text) without a copy per field, text converted through a
// table of the code page's bytes. Memos, the binary forms and V and Q values
// go through FieldCell. Numbers keep their stored digits in JSON too.
class CvdbfRecordWriter {
 public:
  // fields: field numbers in output order. The table's code page is the one
  // of the run (UseTableCodePage has chosen it).
  CvdbfRecordWriter(TcvDBFFile& table, std::vector<int32_t> fields, bool json, bool withDeleted);

  void AppendHeader(std::string& out) const;
  // The table's current record.
  void AppendRecord(std::string& out);

 private:
  enum class Kind : uint8_t { Text, Number, Date, Logical, Cell };
  struct Column {
    int32_t Field = 0;
    Kind Type = Kind::Cell;
    bool Nullable = false;
    size_t Offset = 0;
    size_t Length = 0;
  };

  void AppendText(std::string& out, std::string_view stored);
  void AppendNumber(std::string& out, std::string_view stored);
  void AppendDate(std::string& out, std::string_view stored);

  TcvDBFFile& table_;
  std::vector<Column> columns_;
  CvdbfLineForm form_;
  // UTF-8 of the bytes 0x80-0xFF of a single-byte page; below 0x80 every page is ASCII.
  bool singleByte_ = false;
  std::array<std::string, 128> high_;
  std::string scratch_;  // converted text, number digits
};
