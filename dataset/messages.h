// The texts the dataset adapter raises (as EDatabaseError unless said).
#pragma once

#include <string_view>

namespace cvds {

inline constexpr std::string_view STableBusy = "Table is busy building an index";
inline constexpr std::string_view STableNameMissing = "Table name missing";
inline constexpr std::string_view SCannotFindFile = "Cannot find file %s";
inline constexpr std::string_view SErrorGetting = "Error getting %s";
inline constexpr std::string_view STableNotAssigned = "A table is not assigned";
inline constexpr std::string_view SBeyondRange = "Record request beyond range of table";
inline constexpr std::string_view SBookmarkInvalid = "Bookmark is invalid for table ";  // + TableName
inline constexpr std::string_view SRecordLocked = "Record is locked by another user";
inline constexpr std::string_view SCorvaneError = "Corvane Error";
inline constexpr std::string_view SCannotDelete = "Cannot delete the record";
// A memo written back by a blob stream holds a character the table's code page lacks.
inline constexpr std::string_view SMemoCharacter = "Field '%s' holds a character the table's code page cannot store";

}  // namespace cvds
