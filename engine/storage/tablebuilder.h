// TcvTableBuilder: creates a new, empty table file (and its empty memo file).
//
// Callers construct it for a flavour, add the fields in record order with
// AddField and call WriteTable. A builder destroyed before writing writes the
// files then. The new table has no records, no production-index flag and the
// language mark it is given (0 unless set); an existing file of the name is
// replaced.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/object.h"

enum class TcvDBFTypes : uint8_t { DBaseIII = 0, DBaseIV = 1, FoxPro2 = 2 };

class TcvTableBuilder : public TcvObject {
 public:
  TcvTableBuilder(std::string_view name, TcvDBFTypes flavour);
  ~TcvTableBuilder() override;  // writes the files when WriteTable has not run

  // Adds one field; an empty name adds nothing (and answers true). D, L and the
  // memo types B, G, M get their fixed lengths. A field that would make the
  // header or the record longer than 65535 bytes, or a length the descriptor
  // cannot hold (above 255, or for C above 65535), is refused with the report
  // 213 / -1 and the field name.
  bool AddField(std::string_view name, char type, int32_t length, int32_t decimals);
  // Creates the table file and, when a memo field was added, its memo file.
  bool WriteTable();

  // The table image WriteTable writes (header, descriptors, 0x0D, 0x1A).
  std::vector<uint8_t> TableImage() const;
  // The memo file name (the table's, with .DBT or .FPT).
  std::string MemoFileName() const;

  std::string Name;              // normalised table file name (with extension)
  TcvDBFTypes Flavour;
  uint8_t MemoVersion = 0;       // the version byte of a table with memo
  uint32_t RecordLength = 1;     // the deletion flag
  bool HasMemo = false;
  uint8_t LanguageMark = 0;      // header byte 29: the code page of the table's text
  std::string MemoTableName;     // file name without path and extension, at most 8 characters
  std::vector<std::array<uint8_t, 32>> Descriptors;
  bool Written = false;
};
