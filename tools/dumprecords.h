// The lines dump writes, whichever way the records were read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fieldvalues.h"

class TcvDBFFile;

// The CSV header row (field names after _deleted when withDeleted); nothing for JSON Lines.
void AppendDumpHeader(std::string& out, bool json, bool withDeleted, const std::vector<std::string>& keys);
// One record: a JSON object or a CSV row.
void AppendDumpRecord(std::string& out, bool json, bool withDeleted, bool deleted,
                      const std::vector<std::string>& keys, const std::vector<CvdbfCell>& cells);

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
    std::string Name;  // UTF-8
    std::string Lead;  // JSON: what comes before the value, the key with its separators
  };

  void AppendText(std::string& out, std::string_view stored);
  void AppendNumber(std::string& out, std::string_view stored);
  void AppendDate(std::string& out, std::string_view stored);
  void AppendNull(std::string& out) const;
  void AppendCell(std::string& out, const CvdbfCell& cell) const;

  TcvDBFFile& table_;
  std::vector<Column> columns_;
  bool json_;
  bool withDeleted_;
  // UTF-8 of the bytes 0x80-0xFF of a single-byte page; below 0x80 every page is ASCII.
  bool singleByte_ = false;
  std::array<std::string, 128> high_;
  std::string scratch_;  // a multi-byte page's conversion
};
