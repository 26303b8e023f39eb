// Opening index files for the commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/index/indexfile.h"
#include "engine/storage/dbffile.h"

// Opens an index file by its extension (any format the engine has), with the table when
// one is given. write opens it for changes; create makes it when missing.
// On failure prints the reason and answers null with the exit status.
std::unique_ptr<TcvIndexFile> OpenIndexFile(const std::string& path, TcvDBFFile* table, bool write, bool create,
                                            int& status);

class CvdbfOptions;
class TcvIndexTag;

// For the index files a command names: the usage message for the first whose
// extension is no index format (a name without one is an NDX file); empty
// when every one is.
std::string UnknownIndexFormat(const std::vector<std::string>& names);

// The type of a tag's keys as far as it is known: what the header or the
// table (withTable) says; for formats whose header does not say, what the key
// expression, the key length and the stored keys settle. 0 when only the
// table can tell.
char KnownKeyType(TcvIndexTag& tag, bool withTable);
// What to say when KnownKeyType is 0.
std::string KeyTypeNeedsTable(const TcvIndexTag& tag);

// The kind of value an expression gives whatever the table's fields are:
// C, N, D or L; 0 when that depends on the fields.
char ExpressionKindWithoutTable(std::string_view expression);

// An index file open for reading, with the table of --table when the command
// was given one; the index is declared last so that it goes first.
struct IndexForReading {
  std::unique_ptr<TcvDBFFile> table;
  std::unique_ptr<TcvIndexFile> index;
};
// Opens the table of --table, when given, then the index file at path with it,
// both for reading. On failure prints the reason and answers false with the exit status.
bool OpenIndexForReading(const CvdbfOptions& options, const std::string& path, IndexForReading& opened, int& status);

// Watches the engine's reports while it lives: Damaged() tells whether an
// index reported a damaged page or file. Reports still reach the tool's collector.
class IndexDamageWatch {
 public:
  IndexDamageWatch();
  ~IndexDamageWatch();
  IndexDamageWatch(const IndexDamageWatch&) = delete;
  IndexDamageWatch& operator=(const IndexDamageWatch&) = delete;
  bool Damaged() const;
};
