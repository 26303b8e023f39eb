// TcvTableBuilder: creates a new, empty table file (and its empty memo file).
//
// Callers construct it for a flavour, add the fields in record order with
// AddField and call WriteTable. A builder destroyed before writing writes the
// files then. The new table has no records, no production-index flag and the
// language mark it is given (0 unless set); an existing file of the name is
// replaced, a name that stands for a directory or a device is refused. The
// file keeps the name as the caller spelled it, its memo file the same base
// name with the extension in the case of the table's.
//
// Visual FoxPro tables (version 0x30; 0x31 with an autoincrement field, 0x32
// with a V or Q field) give each field its offset and flags, memo fields
// 4-byte block numbers, the hidden _NullFlags field after the last field when
// a nullable, V or Q field needs a bit there, and the 263-byte backlink area
// after the descriptors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/object.h"
#include "engine/storage/dbflayout.h"

enum class TcvDBFTypes : uint8_t { DBaseIII = 0, DBaseIV = 1, FoxPro2 = 2, VisualFoxPro = 3 };

class TcvTableBuilder : public TcvObject {
 public:
  TcvTableBuilder(std::string_view name, TcvDBFTypes flavour);
  ~TcvTableBuilder() override;  // writes the files when WriteTable has not run

  // Adds one field; an empty name adds nothing (and answers true). D, L and the
  // memo types B, G, M get their fixed lengths. A field that would make the
  // header or the record longer than 65535 bytes, or a length the descriptor
  // cannot hold (above 255, or for C above 65535), is refused with the report
  // 213 / -1 and the field name. Visual FoxPro fields take the flags
  // cvdbf::kFieldNullable and cvdbf::kFieldAutoIncrement (on I fields, counting from 1
  // by 1) and the types V and Q (1 to 254 bytes), W (memo), besides the
  // others; a flag or type the flavour cannot hold is refused the same way.
  bool AddField(std::string_view name, char type, int32_t length, int32_t decimals, uint8_t flags = 0);
  // Creates the table file and, when a memo field was added, its memo file.
  bool WriteTable();

  // The table image WriteTable writes (header, descriptors, 0x0D, 0x1A).
  std::vector<uint8_t> TableImage() const;
  // The memo file name (the table's, with .DBT or .FPT).
  std::string MemoFileName() const;

  std::string Given;  // the name as given, blanks and quotes stripped
  std::string Name;   // the table file name as spelled, with its extension
  TcvDBFTypes Flavour;
  uint8_t MemoVersion = 0;    // the version byte of a table with memo
  uint32_t RecordLength = 1;  // the deletion flag
  bool HasMemo = false;
  uint8_t LanguageMark = 0;  // header byte 29: the code page of the table's text
  uint32_t NullBits = 0;     // Visual FoxPro: the bits _NullFlags must hold
  bool HasAutoIncrement = false;
  bool HasVarying = false;    // a V or Q field
  std::string MemoTableName;  // file name without path and extension, at most 8 characters
  std::vector<std::array<uint8_t, dbflayout::kDescriptorSize>> Descriptors;
  bool Written = false;
};
