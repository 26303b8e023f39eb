#include "engine/expr/sorter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/base/bytes.h"
#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/storage/diskfile.h"

namespace {

enum : uint8_t { kPlain = 0, kKeyEnd = 1, kEntryEnd = 2, kPacked = 3 };

// An entry text is at most the longest key, the digit-count byte and ten
// digits, behind the zero that marks the empty key of unique mode.
constexpr size_t kMaxEntry = cvSorterMaxKey + 12;
constexpr size_t kWorkSize = kMaxEntry + 8;
// Entries stay below this offset of a block, so a zero value always follows.
constexpr uint32_t kBlockLimit = cvSorterBlockSize - 4;
// A "new" count of 255 says that 255 characters and a second count follow;
// shorter entries are written exactly in the plain form.
constexpr uint8_t kLongEntry = 255;
constexpr int kCreateAttempts = 64;

size_t FormatDigits(uint32_t value, uint8_t* out) {
  uint8_t reversed[10];
  size_t n = 0;
  do {
    reversed[n++] = uint8_t('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::atomic<uint64_t> nameCounter{0};

// Where the record number starts in an entry text: behind its digit-count
// byte, the last character below the blank.
size_t DigitsStart(const uint8_t* entry, size_t length) {
  size_t j = length;
  while (j > 0 && entry[j - 1] >= ' ') --j;
  return j;
}

}  // namespace

struct TcvSorter::Reader {
  uint32_t blockOffset = 0;  // file offset of the block in memory
  uint32_t end = 0;          // where the run ends
  uint32_t pos = 4;          // read position in the block
  bool has = false;          // entry holds the reader's current entry
  size_t length = 0;
  std::unique_ptr<uint8_t[]> block;
  uint8_t entry[kWorkSize] = {};
  uint8_t key[kWorkSize] = {};  // unique mode: the key part alone, zero-terminated
};

TcvSorter::TcvSorter(bool unique, std::string_view tempDir, bool ascending, uint16_t maxChunks)
    : unique_(unique),
      ascending_(ascending),
      maxChunks_(std::clamp<uint16_t>(maxChunks, 1, cvSorterMaxChunks)),
      tempDir_(tempDir),
      work_(kWorkSize, 0),
      previous_(kWorkSize, 0) {
  if (!tempDir_.empty() && tempDir_.back() != '/') tempDir_ += '/';
  chunks_.resize(maxChunks_);
  chunks_[0].reset(new (std::nothrow) uint8_t[cvSorterChunkSize]);
  block_.reset(new (std::nothrow) uint8_t[cvSorterBlockSize]);
  if (!chunks_[0] || !block_) {
    ObjType = 0;
    failed_ = true;
    return;
  }
  ResetTree();
}

TcvSorter::~TcvSorter() { RemoveRunFile(); }

void TcvSorter::Error(int32_t code, int32_t subCode, const char* info) {
  ReportError(code, subCode, info);
}

TcvSorter::Handle TcvSorter::Child(Handle h) const { return cvbytes::GetU16LE(NodePtr(h) + 2); }
void TcvSorter::SetChild(Handle h, Handle child) { cvbytes::PutU16LE(NodePtr(h) + 2, child); }
TcvSorter::Handle TcvSorter::Sibling(Handle h) const {
  return Kind(h) == kPacked ? 0 : cvbytes::GetU16LE(NodePtr(h) + 6);
}
void TcvSorter::SetSibling(Handle h, Handle sibling) { cvbytes::PutU16LE(NodePtr(h) + 6, sibling); }

void TcvSorter::ResetTree() {
  for (uint16_t i = 1; i < maxChunks_; ++i) chunks_[i].reset();
  std::memset(chunks_[0].get(), 0, cvSorterChunkSize);
  currentChunk_ = 0;
  nextNode_ = 1;  // node 0 stays unused: handle 0 means none
  root_ = NewNode(0);
}

// Makes sure `nodes` nodes can be handed out without running dry halfway
// through an insertion; writes the tree out as a run when no memory is left.
bool TcvSorter::EnsureRoom(size_t nodes) {
  if (size_t(cvSorterNodesPerChunk - nextNode_) >= nodes) return true;
  const uint16_t next = uint16_t(currentChunk_ + 1);
  if (next < maxChunks_) {
    if (!chunks_[next]) {
      chunks_[next].reset(new (std::nothrow) uint8_t[cvSorterChunkSize]);
      if (chunks_[next]) std::memset(chunks_[next].get(), 0, cvSorterChunkSize);
    }
    if (chunks_[next]) return true;
  }
  // No further chunk: not an error; the tree goes to the run file.
  return WriteRun();
}

TcvSorter::Handle TcvSorter::NewNode(uint8_t ch) {
  if (nextNode_ == cvSorterNodesPerChunk) {
    ++currentChunk_;  // EnsureRoom made it ready
    nextNode_ = 0;
  }
  const Handle h = Handle(currentChunk_ * cvSorterNodesPerChunk + nextNode_++);
  uint8_t* p = NodePtr(h);
  std::memset(p, 0, 8);
  p[0] = ch;
  return h;
}

// The first packed character moves into a new child that keeps the others.
void TcvSorter::Unpack(Handle h) {
  uint8_t packed[4];
  std::memcpy(packed, NodePtr(h) + 4, 4);
  const Handle moved = NewNode(packed[0]);
  SetChild(moved, Child(h));
  if (packed[1] != 0) {
    SetKind(moved, kPacked);
    uint8_t* p = NodePtr(moved);
    p[4] = packed[1];
    p[5] = packed[2];
    p[6] = packed[3];
  }
  uint8_t* q = NodePtr(h);
  std::memset(q + 4, 0, 4);
  q[1] = kPlain;
  SetChild(h, moved);
}

int TcvSorter::CompareInTree(uint8_t a, uint8_t b) const {
  const int d = cvKeyCompareTable == nullptr ? (a > b) - (a < b) : CompareChars(a, b, cvKeyCompareTable);
  return ascending_ || a == 0 || b == 0 ? d : -d;
}

TcvSorter::Handle TcvSorter::Insert(Handle parent, const uint8_t* text, size_t n) {
  Handle node = parent;  // 0: the top level, which begins at root_
  size_t i = 0;
  while (i < n) {
    const uint8_t c = text[i];
    const Handle first = node == 0 ? root_ : Child(node);
    Handle prev = 0;
    Handle cur = first;
    int d = 1;
    while (cur != 0) {
      if (Kind(cur) == kPacked) Unpack(cur);
      d = CompareInTree(Char(cur), c);
      if (d >= 0) break;
      prev = cur;
      cur = Sibling(cur);
    }
    if (cur != 0 && d == 0) {
      node = cur;
      ++i;
      continue;
    }
    const Handle fresh = NewNode(c);
    if (prev == 0) {
      SetSibling(fresh, first);
      if (node == 0)
        root_ = fresh;
      else
        SetChild(node, fresh);
    } else {
      SetSibling(fresh, Sibling(prev));
      SetSibling(prev, fresh);
    }
    ++i;
    // The first node of a new level takes up to four of the following
    // characters, never the last one, which keeps a plain node for its mark.
    if (first == 0 && node != 0 && n - i >= 2) {
      const size_t k = std::min<size_t>(4, n - i - 1);
      uint8_t* p = NodePtr(fresh);
      p[1] = kPacked;
      std::memcpy(p + 4, text + i, k);
      i += k;
    }
    node = fresh;
  }
  return node == 0 ? root_ : node;
}

bool TcvSorter::Add(int32_t recNo, std::string_view key) {
  if (failed_ || finished_ || recNo < 0) return false;
  const size_t zero = key.find('\0');
  if (zero != std::string_view::npos) key = key.substr(0, zero);
  if (!key.empty() && int64_t(key.size()) > longestKey_)
    longestKey_ = int32_t(std::min<size_t>(key.size(), INT32_MAX));
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  if (key.size() > cvSorterMaxKey) key = key.substr(0, cvSorterMaxKey);

  uint8_t suffix[11];
  const size_t digits = FormatDigits(uint32_t(recNo), suffix + 1);
  suffix[0] = uint8_t(digits);
  const size_t entryLength = key.size() + 1 + digits;
  // Each character may need a node of its own and one unpacked node.
  if (!EnsureRoom(2 * entryLength + 2)) return false;
  ++keyCount_;

  uint8_t* w = work_.data();
  std::memcpy(w, key.data(), key.size());
  if (!unique_) {
    std::memcpy(w + key.size(), suffix, digits + 1);
    SetKind(Insert(0, w, entryLength), kEntryEnd);
    return true;
  }
  const Handle keyEnd = Insert(0, w, key.size());
  if (Kind(keyEnd) == kKeyEnd) return true;  // the earlier record keeps the key
  SetKind(keyEnd, kKeyEnd);
  SetKind(Insert(keyEnd, suffix, digits + 1), kEntryEnd);
  return true;
}

// Depth-first, siblings in list order. In descending order children come
// before the entry that ends at their parent, and the top level's sentinel
// (the empty key of unique mode) comes last, so the walk agrees with the
// merge's order of entry texts.
void TcvSorter::Walk(Handle first, size_t depth) {
  bool rootDeferred = false;
  for (Handle h = first; h != 0 && walkOk_; h = Sibling(h)) {
    if (depth == 0 && h == root_ && !ascending_) {
      rootDeferred = true;
      continue;
    }
    size_t len = depth;
    work_[len++] = Char(h);
    if (Kind(h) == kPacked) {
      const uint8_t* p = NodePtr(h) + 4;
      for (int k = 0; k < 4 && p[k] != 0; ++k) work_[len++] = p[k];
    }
    if (len >= kMaxEntry + 1) continue;  // cannot occur: no text was that long
    const bool entry = Kind(h) == kEntryEnd;
    if (entry && ascending_) Emit(len);
    if (Child(h) != 0) Walk(Child(h), len);
    if (entry && !ascending_ && walkOk_) Emit(len);
  }
  if (rootDeferred && walkOk_) {
    work_[0] = 0;
    if (Kind(root_) == kEntryEnd) Emit(1);
    if (Child(root_) != 0) Walk(Child(root_), 1);
  }
}

bool TcvSorter::Emit(size_t length) {
  if (!toRun_) {
    if (!HandOut(work_.data(), length)) walkOk_ = false;
    return walkOk_;
  }
  size_t shared = 0;
  const size_t limit = std::min({previousLength_, length, size_t(255)});
  while (shared < limit && previous_[shared] == work_[shared]) ++shared;
  const size_t fresh = length - shared;
  const size_t size = 2 + fresh + (fresh >= kLongEntry ? 1 : 0);
  if (blockPos_ + size > kBlockLimit && !FlushBlock()) return walkOk_ = false;
  uint8_t* b = block_.get() + blockPos_;
  *b++ = uint8_t(shared);
  if (fresh < kLongEntry) {
    *b++ = uint8_t(fresh);
    std::memcpy(b, work_.data() + shared, fresh);
  } else {
    *b++ = kLongEntry;
    std::memcpy(b, work_.data() + shared, kLongEntry);
    b += kLongEntry;
    *b++ = uint8_t(fresh - kLongEntry);
    std::memcpy(b, work_.data() + shared + kLongEntry, fresh - kLongEntry);
  }
  blockPos_ += uint32_t(size);
  std::memcpy(previous_.data(), work_.data(), length);
  previousLength_ = length;
  return true;
}

bool TcvSorter::HandOut(const uint8_t* entry, size_t length) {
  const size_t start = DigitsStart(entry, length);
  uint32_t recNo = 0;
  for (size_t i = start; i < length; ++i) recNo = recNo * 10 + uint32_t(entry[i] - '0');
  char key[kWorkSize];
  const size_t keyLength = start > 0 ? start - 1 : 0;
  std::memcpy(key, entry, keyLength);
  key[keyLength] = 0;
  return Consume(int32_t(recNo), key);
}

bool TcvSorter::CreateRunFile() {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const uint64_t seed = uint64_t(reinterpret_cast<uintptr_t>(block_.get())) ^
                          uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          (nameCounter.fetch_add(1) << 40);
    const uint32_t value = uint32_t(SplitMix(seed));
    static const char hex[] = "0123456789ABCDEF";
    std::string name = tempDir_;
    for (int shift = 28; shift >= 0; shift -= 4) name += hex[(value >> shift) & 0xF];
    name += ".CPL";
    cvfs::Handle h;
    int32_t code;
    {
      std::lock_guard<std::recursive_mutex> guard(cvFileMutex);
      h = cvfs::CreateNew(name);
      code = h == cvfs::kInvalidHandle ? cvfs::LastError() : 0;
    }
    if (h != cvfs::kInvalidHandle) {
      file_ = h;
      runName_ = std::move(name);
      fileSize_ = 0;
      return true;
    }
    if (code != ecFileExists) {
      runName_ = std::move(name);
      Fail(code != 0 ? code : ecAccessDenied, scDiskCreate);
      runName_.clear();
      return false;
    }
  }
  Fail(ecFileExists, scDiskCreate);
  return false;
}

bool TcvSorter::WriteAt(int64_t offset, const void* data, uint32_t count) {
  int32_t code;
  {
    std::lock_guard<std::recursive_mutex> guard(cvFileMutex);
    if (cvfs::WriteAt(file_, offset, data, count) == int32_t(count)) return true;
    code = cvfs::LastError();
  }
  Fail(code != 0 ? code : ecDiskFull, scDiskWrite);
  return false;
}

bool TcvSorter::ReadAt(int64_t offset, void* data, uint32_t count) {
  int32_t code;
  {
    std::lock_guard<std::recursive_mutex> guard(cvFileMutex);
    if (cvfs::ReadAt(file_, offset, data, count) == int32_t(count)) return true;
    code = cvfs::LastError();
  }
  Fail(code != 0 ? code : ecShortRead, scDiskRead);
  return false;
}

bool TcvSorter::FlushBlock() {
  // Offsets in the file are 32-bit.
  if (fileSize_ > UINT32_MAX - cvSorterBlockSize) {
    Fail(ecDiskFull, scDiskWrite);
    return false;
  }
  if (!WriteAt(fileSize_, block_.get(), cvSorterBlockSize)) return false;
  fileSize_ += cvSorterBlockSize;
  std::memset(block_.get(), 0, cvSorterBlockSize);
  blockPos_ = 4;
  return true;
}

bool TcvSorter::WriteRun() {
  if (failed_) return false;
  if (Sibling(root_) == 0 && Child(root_) == 0 && Kind(root_) != kEntryEnd) {
    ResetTree();
    return true;
  }
  if (file_ == cvfs::kInvalidHandle && !CreateRunFile()) return false;
  runStart_ = fileSize_;
  std::memset(block_.get(), 0, cvSorterBlockSize);
  blockPos_ = 4;
  previousLength_ = 0;
  toRun_ = true;
  walkOk_ = true;
  Walk(root_, 0);
  toRun_ = false;
  if (!walkOk_) return false;
  if (blockPos_ > 4 && !FlushBlock()) return false;
  uint8_t next[4];
  cvbytes::PutU32LE(next, fileSize_);
  if (!WriteAt(runStart_, next, 4)) return false;
  lastRunStart_ = runStart_;
  ++runCount_;
  ResetTree();
  return true;
}

bool TcvSorter::Finish() {
  if (failed_ || finished_) return false;
  finished_ = true;  // a sorter finishes once
  if (file_ == cvfs::kInvalidHandle) {
    toRun_ = false;
    walkOk_ = true;
    Walk(root_, 0);
    for (auto& chunk : chunks_) chunk.reset();
    return walkOk_;
  }
  bool ok = WriteRun();
  if (ok) {
    for (auto& chunk : chunks_) chunk.reset();
    const uint8_t last[4] = {0, 0, 0, 0};
    ok = WriteAt(lastRunStart_, last, 4) && Merge();
  }
  RemoveRunFile();
  return ok;
}

bool TcvSorter::Merge() {
  std::vector<Reader> readers;
  readers.reserve(size_t(runCount_));
  // Follow the chain of runs; each run must start on a block inside the file.
  uint32_t start = 0;
  for (;;) {
    if (readers.size() >= size_t(runCount_) || start % cvSorterBlockSize != 0 ||
        start + uint64_t(cvSorterBlockSize) > fileSize_) {
      Fail(ecShortRead, scDiskRead);
      return false;
    }
    Reader& r = readers.emplace_back();
    r.block.reset(new (std::nothrow) uint8_t[cvSorterBlockSize]);
    if (!r.block) {
      Fail(ecNotEnoughMemory, scDiskRead);
      return false;
    }
    if (!ReadAt(start, r.block.get(), cvSorterBlockSize)) return false;
    const uint32_t next = cvbytes::GetU32LE(r.block.get());
    if (next != 0 && (next <= start || next > fileSize_)) {
      Fail(ecShortRead, scDiskRead);
      return false;
    }
    r.blockOffset = start;
    r.end = next != 0 ? next : fileSize_;
    if (next == 0) break;
    start = next;
  }

  // Rebuilds the reader's next entry from its previous one; false on a
  // failure (has tells whether an entry came).
  auto advance = [this](Reader& r) -> bool {
    for (;;) {
      const uint8_t* b = r.block.get();
      if (r.pos + 2 <= kBlockLimit && (b[r.pos] != 0 || b[r.pos + 1] != 0)) {
        const size_t shared = b[r.pos];
        size_t fresh = b[r.pos + 1];
        uint32_t p = r.pos + 2;
        if (shared > r.length || p + std::min<size_t>(fresh, kLongEntry) > kBlockLimit) break;
        size_t tail = 0;
        if (fresh == kLongEntry) {
          if (p + kLongEntry + 1 > kBlockLimit) break;
          tail = b[p + kLongEntry];
          if (p + kLongEntry + 1 + tail > kBlockLimit) break;
        }
        if (shared + fresh + tail > kMaxEntry) break;
        std::memcpy(r.entry + shared, b + p, fresh);
        p += uint32_t(fresh);
        if (fresh == kLongEntry) {
          std::memcpy(r.entry + shared + fresh, b + p + 1, tail);
          p += uint32_t(1 + tail);
        }
        r.length = shared + fresh + tail;
        r.entry[r.length] = 0;
        r.pos = p;
        r.has = true;
        if (unique_) {
          const size_t digitsAt = DigitsStart(r.entry, r.length);
          const size_t keyLength = digitsAt > 0 ? digitsAt - 1 : 0;
          std::memcpy(r.key, r.entry, keyLength);
          r.key[keyLength] = 0;
        }
        return true;
      }
      r.blockOffset += cvSorterBlockSize;
      if (r.blockOffset >= r.end) {
        r.has = false;
        return true;
      }
      if (!ReadAt(r.blockOffset, r.block.get(), cvSorterBlockSize)) return false;
      r.pos = 4;
    }
    Fail(ecShortRead, scDiskRead);  // a damaged block
    return false;
  };

  // a comes before b: lower entry text (higher when descending); ties go to
  // the earlier run, exactly as a scan of the readers in run order would pick.
  // In unique mode the keys alone are compared, so that of equal keys the
  // earliest run's (the record added first) wins in both orders.
  auto before = [this, &readers](size_t a, size_t b) {
    const char* ta = reinterpret_cast<const char*>(unique_ ? readers[a].key : readers[a].entry);
    const char* tb = reinterpret_cast<const char*>(unique_ ? readers[b].key : readers[b].entry);
    int c;
    if (cvKeyCompareTable == nullptr) {
      c = std::strcmp(ta, tb);  // unsigned byte order, as CompareText without a table
    } else {
      int32_t pos = 0;
      c = CompareText(ta, tb, cvKeyCompareTable, pos);
    }
    if (!ascending_) c = -c;
    return c < 0 || (c == 0 && a < b);
  };
  // A binary heap of reader numbers, best at the top.
  std::vector<size_t> heap;
  heap.reserve(readers.size());
  auto siftDown = [&](size_t i) {
    for (;;) {
      size_t best = i;
      const size_t l = 2 * i + 1, r = l + 1;
      if (l < heap.size() && before(heap[l], heap[best])) best = l;
      if (r < heap.size() && before(heap[r], heap[best])) best = r;
      if (best == i) return;
      std::swap(heap[i], heap[best]);
      i = best;
    }
  };
  for (size_t i = 0; i < readers.size(); ++i) {
    if (!advance(readers[i])) return false;
    if (readers[i].has) heap.push_back(i);
  }
  for (size_t i = heap.size() / 2; i-- > 0;) siftDown(i);

  // In unique mode a key that reached several runs is handed out once: the
  // earliest run holds the record added first.
  char lastKey[kWorkSize];
  bool haveLast = false;
  while (!heap.empty()) {
    Reader& r = readers[heap[0]];
    bool give = true;
    if (unique_) {
      int32_t pos = 0;
      const char* key = reinterpret_cast<const char*>(r.key);
      give = !haveLast || CompareText(key, lastKey, cvKeyCompareTable, pos) != 0;
      if (give) {
        std::memcpy(lastKey, key, std::strlen(key) + 1);
        haveLast = true;
      }
    }
    if (give && !HandOut(r.entry, r.length)) return false;
    if (!advance(r)) return false;
    if (r.has) {
      siftDown(0);
    } else {
      heap[0] = heap.back();
      heap.pop_back();
      if (!heap.empty()) siftDown(0);
    }
  }
  return true;
}

void TcvSorter::Fail(int32_t code, int32_t subCode) {
  failed_ = true;
  walkOk_ = false;
  Error(code, subCode, runName_.empty() ? nullptr : runName_.c_str());
}

void TcvSorter::RemoveRunFile() {
  if (file_ == cvfs::kInvalidHandle) return;
  std::lock_guard<std::recursive_mutex> guard(cvFileMutex);
  cvfs::Close(file_);
  file_ = cvfs::kInvalidHandle;
  cvfs::Remove(runName_);
}
