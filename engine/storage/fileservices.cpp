/*
 * Carries out the engine's file operations with POSIX calls on plain descriptors and turns their
 * failures into the numeric codes the engine tests for. Functions that reach a file by name first
 * pass it through ResolveName, so a name spelled in another case still finds the existing entry.
 * ReadAt and WriteAt do the transfers; Read and Write wrap them to use and advance the
 * descriptor's own position. A failure leaves its code in a per-thread value that LastError hands
 * out and clears, so it must be fetched before another failure on that thread replaces it. The
 * test settings for denied and failing writes are shared by the whole process and have no lock of
 * their own here.
 */
#include "engine/storage/fileservices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

TcvPumpHook cvfs::PumpHook = nullptr;

namespace cvfs {
namespace {

// Per thread, as the operating system's own last-error value would be.
thread_local int32_t lastError = 0;

// Stores the mapped errno and passes `result` through, so failures read
// `return Fail(-1);`.
template <typename T>
T Fail(T result, int err = errno) {
  // The default argument reads errno at the point of the call, so nothing that may change errno
  // can come between the failed system call and this one.
  lastError = MapErrno(err);
  return result;
}

// Stores the mapped errno and answers it.
int32_t FailCode(int err = errno) {
  lastError = MapErrno(err);
  return lastError;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// lstat does not follow links, so a dangling link counts as present and its spelling is kept.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Splits on '/', dropping empty components.
std::vector<std::string_view> Components(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs once more with start equal to the size, where nothing is added. "/a//b" gives "a" and
  // "b"; the views point into the caller's characters, which must outlive them.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// An empty dir would yield "/part", an absolute path, which is why ResolveName handles an empty
// path itself before calling.
std::string Join(const std::string& dir, std::string_view part) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += part;
  return path;
}

// The one entry of `dir` equal to `part` ignoring ASCII case; "" when there
// is none or more than one (two candidates are not a guess we may make).
std::string UniqueCaseMatch(const std::string& dir, std::string_view part) {
  // An empty dir stands for the first component of a relative name, hence the current directory.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  int matches = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    // Counting goes on after the first match: with "Data.dbf" and "DATA.DBF" present, "data.dbf"
    // reaches two and the answer is empty.
    if (EqualIgnoringAsciiCase(entry, part) && ++matches == 1) found = entry;
  }
  ::closedir(d);
  return matches == 1 ? found : std::string();
}

std::string CurrentDirectory() {
  std::vector<char> buf(PATH_MAX);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// Position of the extension's dot in the last component, or npos.
size_t ExtensionDot(std::string_view name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  // A dot before the last slash belongs to a directory: in "/a.b/c" the dot is at 2 and the slash
  // at 4, so there is no extension.
  if (slash != std::string_view::npos && dot < slash) return std::string_view::npos;
  return dot;
}

// Only the low two bits choose the access; the rest of the mode is ignored here. Open turns the -1
// into EINVAL.
int AccessFlags(uint8_t mode) {
  switch (mode & 0x03) {
    case fmRead: return O_RDONLY;
    case fmWrite: return O_WRONLY;
    case fmReadWrite: return O_RDWR;
    default: return -1;
  }
}

// One fcntl lock call: open-file-description locks first, classic locks where
// the file system answers EINVAL to those. A descriptor open for reading only
// cannot hold a write lock (EBADF); it takes a read lock, which still keeps
// every writer of another process out.
int LockCall(Handle h, short type, uint32_t offset, uint32_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  // To fcntl a length of 0 means up to the end of the file, however far it grows.
  fl.l_len = off_t(length);
  // Neither lock command waits: a conflict returns at once, and any retry is up to the caller. The
  // OFD command requires l_pid to be 0, which the empty initialiser provides.
  int rc = ::fcntl(h, F_OFD_SETLK, &fl);
  if (rc != 0 && errno == EINVAL) {
    fl.l_pid = 0;
    rc = ::fcntl(h, F_SETLK, &fl);
  }
  // A successful F_GETFL shows the descriptor is open, so EBADF came from its access mode. The
  // repeat asks for a read lock and therefore cannot recurse again.
  if (rc != 0 && errno == EBADF && type == F_WRLCK && ::fcntl(h, F_GETFL) >= 0)
    return LockCall(h, F_RDLCK, offset, length);
  return rc == 0 ? 0 : errno;
}

// Files marked by DenyWriteForTests.
std::vector<FileId>& WriteDenied() {
  static std::vector<FileId> files;
  return files;
}

bool IsWriteDenied(const std::string& path) {
  if (WriteDenied().empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // Device and inode identify the file itself, so a mark also holds under another spelling, a link
  // or a hard link.
  const FileId id{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  for (const FileId& f : WriteDenied())
    if (f == id) return true;
  return false;
}

// FailWritesForTests: the calls counted so far and the plan.
struct WriteFaults {
  int32_t Calls = 0;
  int32_t Nth = 0;
  int32_t Code = 0;
  bool Onward = false;
};
WriteFaults writeFaults;

// Counts one write call; true when the plan makes it fail.
bool WriteFails() {
  // Calls are counted even without a plan. With Nth 3 only the third call fails, or the third and
  // all later ones when Onward is set.
  const int32_t call = ++writeFaults.Calls;
  return writeFaults.Nth > 0 && (call == writeFaults.Nth || (writeFaults.Onward && call > writeFaults.Nth));
}

}  // namespace

int32_t MapErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EEXIST: return 80;
    case ENOSPC: return 112;
    // Unlisted errors keep their errno value, so callers can meet codes outside the list above.
    default: return err;
  }
}

// Walks the name one component at a time, preferring an exact entry over a case match. With
// "/data/cust.dbf" on disk, "/Data/CUST.DBF" becomes "/data" and then "/data/cust.dbf". If the
// file is missing, the result is "/data/CUST.DBF", so a create lands in the real directory under
// the given name.
std::string ResolveName(std::string_view name) {
  std::string whole(name);
  if (whole.empty() || PathExists(whole)) return whole;
  const bool absolute = name.front() == '/';
  const std::vector<std::string_view> parts = Components(name);
  std::string path = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string exact = path.empty() ? std::string(parts[i]) : Join(path, parts[i]);
    if (PathExists(exact)) {
      path = std::move(exact);
      continue;
    }
    const std::string match = UniqueCaseMatch(path, parts[i]);
    if (match.empty()) {
      // Nothing to follow: the rest stays as the engine formed it.
      for (size_t j = i; j < parts.size(); ++j) path = path.empty() ? std::string(parts[j]) : Join(path, parts[j]);
      return path;
    }
    path = path.empty() ? match : Join(path, match);
  }
  return path;
}

namespace {

// The handle of a regular file, opened without waiting (a FIFO would block
// the open until a writer came, and then every read); anything else is no
// file to the engine and is closed at once (access denied, as on Windows).
Handle OnlyRegular(Handle h) {
  if (h < 0) return Fail(kInvalidHandle);
  struct stat st;
  int err = ::fstat(h, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EACCES : 0;
  const int flags = err == 0 ? ::fcntl(h, F_GETFL) : -1;
  if (err == 0 && (flags < 0 || ::fcntl(h, F_SETFL, flags & ~O_NONBLOCK) != 0)) err = errno;
  // err already holds the reason, because close may change errno.
  if (err != 0) {
    ::close(h);
    return Fail(kInvalidHandle, err);
  }
  return h;
}

}  // namespace

Handle Open(std::string_view name, uint8_t mode) {
  const int access = AccessFlags(mode);
  if (access < 0) return Fail(kInvalidHandle, EINVAL);
  const std::string path = ResolveName(name);
  if (access != O_RDONLY && IsWriteDenied(path)) return Fail(kInvalidHandle, EACCES);
  return OnlyRegular(::open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK));
}

Handle Create(std::string_view name) {
  const std::string path = ResolveName(name);
  // Since the name is resolved first, an existing file that differs only in case is emptied rather
  // than joined by a second one. The permissions are further reduced by the process's umask.
  return OnlyRegular(::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC | O_NONBLOCK, 0644));
}

Handle CreateNew(std::string_view name) {
  const std::string path = ResolveName(name);
  // O_EXCL makes an existing entry fail with EEXIST, reported as 80, and that includes one found
  // by case match. Success always means a new regular file, so OnlyRegular is not needed.
  const Handle h = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  return h < 0 ? Fail(kInvalidHandle) : h;
}

bool SpareAccessTime(Handle h) {
#ifdef O_NOATIME
  // This is an optional setting, so a refusal must not disturb the errno the caller may still be
  // looking at.
  const int saved = errno;
  const int flags = ::fcntl(h, F_GETFL);
  // Refused (EPERM) unless this process owns the file: reads then go on as before.
  const bool done = flags >= 0 && ::fcntl(h, F_SETFL, flags | O_NOATIME) == 0;
  errno = saved;
  return done;
#else
  (void)h;
  return false;
#endif
}

int32_t Remove(std::string_view name) {
  const std::string path = ResolveName(name);
  return ::unlink(path.c_str()) == 0 ? 0 : FailCode();
}

int32_t Read(Handle h, void* buffer, uint32_t count) {
  const int64_t at = ::lseek(h, 0, SEEK_CUR);
  if (at < 0) return Fail(-1);
  const int32_t n = ReadAt(h, at, buffer, count);
  // The position moves by the bytes actually read, so a short read leaves it at the end of the
  // data; a failed read leaves it where it was.
  if (n > 0 && ::lseek(h, at + n, SEEK_SET) < 0) return Fail(-1);
  return n;
}

int32_t Write(Handle h, const void* buffer, uint32_t count) {
  const int64_t at = ::lseek(h, 0, SEEK_CUR);
  if (at < 0) return Fail(-1);
  const int32_t n = WriteAt(h, at, buffer, count);
  if (n > 0 && ::lseek(h, at + n, SEEK_SET) < 0) return Fail(-1);
  return n;
}

int32_t ReadAt(Handle h, int64_t offset, void* buffer, uint32_t count) {
  // The count is returned as int32_t with -1 for failure, so a larger request could not be
  // answered.
  if (count > uint32_t(INT32_MAX) || offset < 0) return Fail(-1, EINVAL);
  auto* p = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    // pread leaves the descriptor's position alone, so objects sharing one descriptor do not move
    // each other's.
    const ssize_t n = ::pread(h, p + done, count - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(-1);
    }
    // The short count is the answer, not an error: 20 bytes asked at offset 90 of a 100-byte file
    // return 10.
    if (n == 0) break;  // end of file
    done += uint32_t(n);
  }
  return int32_t(done);
}

int32_t WriteAt(Handle h, int64_t offset, const void* buffer, uint32_t count) {
  if (count > uint32_t(INT32_MAX) || offset < 0) return Fail(-1, EINVAL);
  const auto* p = static_cast<const char*>(buffer);
  // Counted once per call, before the loop, so EINTR retries and partial writes do not shift the
  // test plan.
  const bool fails = WriteFails();
  // A planned failure still writes the first half: of 10 bytes, 5 reach the file before -1 is
  // returned, as in a write broken off midway.
  const uint32_t until = fails ? count / 2 : count;
  uint32_t done = 0;
  while (done < until) {
    const ssize_t n = ::pwrite(h, p + done, until - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(-1);
    }
    done += uint32_t(n);
  }
  if (fails) {
    lastError = writeFaults.Code;
    return -1;
  }
  return int32_t(done);
}

int64_t Seek(Handle h, int64_t offset, int origin) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return Fail(int64_t(-1), EINVAL);
  const off_t at = ::lseek(h, off_t(offset), kWhence[origin]);
  return at < 0 ? Fail(int64_t(-1)) : int64_t(at);
}

bool SetEnd(Handle h, int64_t offset) {
  if (WriteFails()) {
    lastError = writeFaults.Code;
    return false;
  }
  // Leaves the descriptor's position at the new end. ftruncate also lengthens a file, filling the
  // added part with zeros.
  if (Seek(h, offset, 0) < 0) return false;
  return ::ftruncate(h, off_t(offset)) == 0 ? true : Fail(false);
}

int32_t Flush(Handle h) { return ::fsync(h) == 0 ? 0 : FailCode(); }

int32_t LockRegion(Handle h, uint32_t offset, uint32_t length) {
  const int err = LockCall(h, F_WRLCK, offset, length);
  if (err == 0) return 0;
  // POSIX allows either errno for a conflicting lock. Both must be caught before MapErrno, which
  // would turn EACCES into 5, while lock retries look for 33.
  lastError = (err == EAGAIN || err == EACCES) ? 33 : MapErrno(err);
  return lastError;
}

int32_t UnlockRegion(Handle h, uint32_t offset, uint32_t length) {
  const int err = LockCall(h, F_UNLCK, offset, length);
  return err == 0 ? 0 : FailCode(err);
}

void Close(Handle h) {
  if (h >= 0) ::close(h);
}

bool Identify(std::string_view name, FileId& id) {
  const std::string path = ResolveName(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(false);
  id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

bool Identify(Handle h, FileId& id) {
  struct stat st;
  if (::fstat(h, &st) != 0) return Fail(false);
  id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

bool IsWritable(Handle h) {
  const int flags = ::fcntl(h, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

bool IsReadable(Handle h) {
  const int flags = ::fcntl(h, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

int32_t Reseat(Handle from, Handle to) {
  // dup3 replaces what the number `to` refers to in one step, so code holding that number carries
  // on with the new file. `from` is closed only on success; after a failure it still belongs to
  // the caller.
  if (::dup3(from, to, O_CLOEXEC) < 0) return FailCode();
  ::close(from);
  return 0;
}

int32_t Attributes(std::string_view name) {
  const std::string path = ResolveName(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(-1);
  int32_t bits = 0;
  if (S_ISDIR(st.st_mode)) bits |= faDirectory;
  // AT_EACCESS tests with the effective user and group, the ones an open would be judged by.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 || IsWriteDenied(path)) bits |= faReadOnly;
  return bits != 0 ? bits : faNormal;
}

// A false answer also leaves the reason in LastError.
bool Exists(std::string_view name) { return Attributes(name) >= 0; }

void DenyWriteForTests(std::string_view name, bool deny) {
  FileId id;
  if (!Identify(name, id)) {
    // Called only to clear the code Identify stored, so marking a missing file leaves no error
    // behind.
    LastError();
    return;
  }
  std::vector<FileId>& files = WriteDenied();
  // Erasing first keeps at most one entry per file, so a single call with deny false lifts the
  // mark.
  std::erase(files, id);
  if (deny) files.push_back(id);
}

// The counter restarts at 0, so nth counts from this call; an nth of 0 ends the plan.
void FailWritesForTests(int32_t nth, int32_t code, bool onward) { writeFaults = {0, nth, code, onward}; }

int32_t WritesForTests() { return writeFaults.Calls; }

int32_t LastError() {
  const int32_t code = lastError;
  lastError = 0;
  return code;
}

void SetLastError(int32_t code) { lastError = code; }

std::string ExpandName(std::string_view name) {
  std::string full;
  if (name.empty() || name.front() != '/') {
    full = CurrentDirectory();
    if (full.empty()) return std::string(name);
    full += '/';
  }
  full += name;
  // Lexical clean-up, so that two spellings of one file give one name.
  std::vector<std::string_view> kept;
  // The kept views point into full, which must stay unchanged until the result is built. From
  // "/data/app", "../x/./T.DBF" gives "/data/x/T.DBF"; ".." at the root is dropped, and links are
  // not followed.
  for (std::string_view part : Components(full)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string result;
  for (std::string_view part : kept) {
    result += '/';
    result += part;
  }
  return result.empty() ? "/" : result;
}

// Only the last extension goes: "/a/b.c.dbf" gives "b.c".
std::string BaseName(std::string_view name) {
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = ExtensionDot(name);
  const size_t end = dot == std::string_view::npos ? name.size() : dot;
  return std::string(name.substr(start, end - start));
}

std::string DefaultExtension(std::string_view name, std::string_view ext) {
  std::string result(name);
  // ext must bring its own dot. A name ending in a dot counts as having an extension and stays as
  // it is.
  if (ExtensionDot(name) == std::string_view::npos) result += ext;
  return result;
}

std::string TrimName(std::string_view name) {
  constexpr std::string_view kSet = " \"";
  const size_t first = name.find_first_not_of(kSet);
  if (first == std::string_view::npos) return {};
  return std::string(name.substr(first, name.find_last_not_of(kSet) - first + 1));
}

std::string SiblingName(std::string_view name, std::string_view ext) {
  const size_t dot = ExtensionDot(name);
  std::string result(name.substr(0, dot));
  const std::string_view own = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  // One lower-case letter in the old extension makes the new one lower case: "Cust.Dbf" with
  // ".CDX" gives "Cust.cdx", "CUST.DBF" gives "CUST.CDX". Without an extension, ext is added as
  // given.
  const bool lower = std::any_of(own.begin(), own.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  for (char c : ext) result += lower && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  return result;
}

bool IsNotRegularFile(std::string_view name) {
  struct stat st;
  const std::string path = ResolveName(name);
  // A missing file answers false, so a name that is still to be created is not rejected.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

Date Today() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return {uint16_t(local.tm_year + 1900), uint16_t(local.tm_mon + 1), uint16_t(local.tm_mday), uint16_t(local.tm_wday)};
}

Time Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  return {uint16_t(local.tm_hour), uint16_t(local.tm_min), uint16_t(local.tm_sec), uint16_t(ts.tv_nsec / 1000000)};
}

bool PumpOnce() { return PumpHook != nullptr && PumpHook(); }

void YieldProcessor() { ::sched_yield(); }

void PumpAll() {
  // Ends only when the hook answers false, or at once when none is set.
  while (PumpOnce()) {
  }
}

}  // namespace cvfs
