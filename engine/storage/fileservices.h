// File services: the engine's one door to the operating system.
//
// Every file, clock and pump call of the engine goes through these functions;
// nothing else in engine/ touches the POSIX interface. They hold no state of
// their own beyond the "last error" cell and never report errors: failures come
// back as -1, false or an error code in the Windows numbering the engine speaks
// (see MapErrno), and the callers turn them into reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvfs {

using Handle = int;
constexpr Handle kInvalidHandle = -1;

// Open-mode byte: bits 0-1 access, bits 4-6 sharing.
enum : uint8_t {
  fmRead = 0x00,
  fmWrite = 0x01,
  fmReadWrite = 0x02,
  fmShareCompat = 0x00,
  fmShareExclusive = 0x10,
  fmShareDenyWrite = 0x20,
  fmShareDenyRead = 0x30,
  fmShareDenyNone = 0x40,
};

// Attribute bits answered by Attributes().
enum : int32_t { faReadOnly = 0x01, faDirectory = 0x10, faNormal = 0x80 };

// errno -> the Windows number: ENOENT 2, ENOTDIR 3, EMFILE 4, EACCES/EPERM/EROFS/EISDIR 5,
// EBADF 6, ENOMEM 8, EEXIST 80, ENOSPC 112, a refused lock 33; others unchanged.
int32_t MapErrno(int err);

// The name as it exists on disk: the exact path when it exists, else the one
// directory entry that matches it ignoring ASCII case, else the name unchanged
// (a new file is created under the name the engine formed).
std::string ResolveName(std::string_view name);

Handle Open(std::string_view name, uint8_t mode);
Handle Create(std::string_view name);  // create-always, read/write
// Creates a file that must not exist yet (O_CREAT | O_EXCL), read/write; the
// sorter's temporary files. -1 with last error 80 when the name is taken.
Handle CreateNew(std::string_view name);
// Reads through h stop updating the file's access time, where the system
// lets this process ask (it owns the file); answers whether they did. For
// index files, which every shared seek reads page by page: the access-time
// check is about a tenth of the cost of such a read. Nothing is reported.
bool SpareAccessTime(Handle h);
// Removes a file; answers 0 or the error code.
int32_t Remove(std::string_view name);
int32_t Read(Handle h, void* buffer, uint32_t count);         // bytes read or -1
int32_t Write(Handle h, const void* buffer, uint32_t count);  // bytes written or -1
// At an explicit offset, leaving the descriptor's position alone. Both go on
// until count bytes moved (a read stops early only at the end of the file).
int32_t ReadAt(Handle h, int64_t offset, void* buffer, uint32_t count);         // bytes or -1
int32_t WriteAt(Handle h, int64_t offset, const void* buffer, uint32_t count);  // bytes or -1
int64_t Seek(Handle h, int64_t offset, int origin);                             // 0 start, 1 current, 2 end
bool SetEnd(Handle h, int64_t offset);
int32_t Flush(Handle h);  // 0 or error code
// Exclusive, non-blocking open-file-description locks (classic fcntl locks
// where the file system refuses those; a shared lock on a descriptor opened
// for reading only). A lock someone else holds answers 33.
int32_t LockRegion(Handle h, uint32_t offset, uint32_t length);    // 0 or error code
int32_t UnlockRegion(Handle h, uint32_t offset, uint32_t length);  // 0 or error code
void Close(Handle h);

// Which file a name or a descriptor stands for (device and inode), so that
// two spellings of one file (links) can share one descriptor.
struct FileId {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const FileId&) const = default;
};
bool Identify(std::string_view name, FileId& id);  // false when the file is missing
bool Identify(Handle h, FileId& id);               // false when h is not open
// True when h was opened with write access / with read access.
bool IsWritable(Handle h);
bool IsReadable(Handle h);
// Makes descriptor number `to` refer to the file opened as `from` (whatever
// `to` held is closed) and closes `from`. Answers 0 or the error code.
int32_t Reseat(Handle from, Handle to);

int32_t Attributes(std::string_view name);  // -1 when missing
bool Exists(std::string_view name);

// Test seam (CI runs as root, for whom no file is read-only): while a file is
// marked, it reads as read-only and every open of it asking for write access
// is refused with 5, as for a user without write permission. Marks follow the
// file (device and inode), not its spelling. Tests only.
void DenyWriteForTests(std::string_view name, bool deny);

// Test seam for failing writes: the nth write call from now (1 = the next;
// WriteAt, Write and SetEnd count) fails with `code` (112 for a full disk)
// after it moved half its bytes, as a real one may; with `onward` every
// later call fails too. 0 switches it off. WritesForTests answers the calls
// counted since the last FailWritesForTests. Tests only.
void FailWritesForTests(int32_t nth, int32_t code, bool onward = false);
int32_t WritesForTests();

// Answers the last error code and resets it to 0.
int32_t LastError();
void SetLastError(int32_t code);

// A name starting with '/' is already full; any other is joined to the current directory.
std::string ExpandName(std::string_view name);
// The file-name part after the last '/', without its extension.
std::string BaseName(std::string_view name);
// Adds ext (with its dot) when the name has no extension.
std::string DefaultExtension(std::string_view name, std::string_view ext);
// The name without the blanks and double quotes around it, its case kept:
// the spelling a new file is made under.
std::string TrimName(std::string_view name);
// A companion file of `name` (its memo or production index): the same path
// and base name as spelled, the extension `ext` (".DBT") in the case of the
// name's own extension, upper case when that has no lower-case letter.
std::string SiblingName(std::string_view name, std::string_view ext);
// True when the name stands for something other than a regular file (a
// directory, a device): no table, memo or index file may be made there.
bool IsNotRegularFile(std::string_view name);

struct Date {
  uint16_t Year, Month, Day, DayOfWeek;
};  // DayOfWeek 0 = Sunday
struct Time {
  uint16_t Hour, Minute, Second, Millisecond;
};
Date Today();
Time Now();

// The message pump: calls cvfs::PumpHook when set (the window program lets Qt
// process pending events); a no-op otherwise.
bool PumpOnce();
void PumpAll();

// Gives the processor to other runnable processes for a moment (no sleep):
// between retries of a refused lock, so that the holder can run and let go.
void YieldProcessor();

}  // namespace cvfs

// Answers true when it handled a pending event.
using TcvPumpHook = bool (*)();

namespace cvfs {

extern TcvPumpHook PumpHook;

}  // namespace cvfs
