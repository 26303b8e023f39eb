// The index file class for a file name's extension, and what each format can
// hold: the one place where the table handler and the tools learn which index
// formats exist.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/index/indexfile.h"

class TcvDBFFile;

// The sort codes of a new tag (CreateIndex); any other code builds a
// descending tag.
enum : int32_t {
  sortAscending = 0,
  sortDescending = 1,
  sortGeneralAscending = 7,
  sortGeneralDescending = 8,
};

// What the header of a format says of its keys' type.
enum class TcvHeaderKeyType : uint8_t {
  Full,          // C, N or D
  TextOrNumber,  // text or not; a date key is a number to it
  None           // nothing: the key expression evaluated for the table tells
};

// What a GENERAL collation asked of a new tag does in a format.
enum class TcvGeneralCollation : uint8_t {
  Ignored,       // the keys keep byte order and nothing records the request
  UpperCased,    // text keys are upper-cased before they are stored
  NamedInHeader  // the tag header names it (FoxPro's own reading refuses it)
};

struct TcvIndexTraits {
  std::string_view Format;  // ".MDX"
  std::string_view Holds;   // what one file holds, in a few words
  bool SeveralTags;         // a file keeps many tags; a new tag joins the others
  bool TagNameRequired;     // otherwise the one tag is named after the file
  bool ForAllowed;          // a FOR condition is stored and kept
  bool DescendingAllowed;   // a descending order is stored and walked
  TcvHeaderKeyType HeaderKeyType;
  TcvGeneralCollation General;
  int16_t MaxTextKey;               // longest C key, in bytes
  int16_t NumberKey;                // length of an N key; 0: the width of the value's text
  int16_t IntegerKey;               // length of a key on an integer field; 0: as NumberKey
  int16_t DateKey;                  // length of a D key
  bool NullMarkedKeys;              // a key over a field that allows null leads with one marker byte
  std::string_view NumberKeyBytes;  // the only bytes N and D keys are stored with; empty: any
  size_t MaxTagName;                // 0 when the tag is named after the file
  size_t MaxKeyExpr;
  size_t MaxForExpr;  // 0 when there is no FOR condition
};

namespace cvindexformat {

// The formats this engine writes, in the order the tools name them.
std::span<const TcvIndexTraits> Formats();
// The traits of a format (".MDX", as cvindexformat::FormatOf gives it); null when none.
const TcvIndexTraits* Traits(std::string_view format);
// The formats' extensions for a message: ".MDX .CDX .NTX .NDX".
std::string FormatList();

// Whether cvindexformat::MakeIndexFile builds a file of the format: the four, and ".DCX"
// (a database container's structural index, in CDX form).
bool Opens(std::string_view format);

// The format of a full index file name: its extension upper-cased and cut to
// four characters (".MDX"), "" without one.
std::string FormatOf(std::string_view fullName);

// Builds the index file object of the format for the table: opens the file
// (mode: the table's open mode, or cvindex::kCreateMode to create it). Null when the
// format is none this engine has; otherwise the caller checks Opened.
std::unique_ptr<TcvIndexFile> MakeIndexFile(std::string_view format, TcvDBFFile* table, std::string_view name,
                                            uint16_t mode);

}  // namespace cvindexformat
