/*
 * Sorts pairs of key and record number within a memory budget and passes them in order to Consume.
 * Add collects keys in memory and, when the budget would be passed, writes them as a sorted run to
 * one temporary file. Finish either sorts and hands out what is in memory or writes the last run
 * and merges them all. Each run starts with the offset of the next, and its entries leave out the
 * characters they share with the entry before. The calls must be Add any number of times, then
 * Finish once; a failure is remembered and stops later calls.
 */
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

// An entry text is at most the longest key, the digit-count byte and ten digits.
constexpr size_t kMaxEntry = cvsorter::kMaxKey + 11;
// Entries stay below this offset of a block, so a zero value always follows.
constexpr uint32_t kBlockLimit = cvsorter::kBlockSize - 4;
// A "new" count of 255 says that 255 characters and a second count follow;
// shorter entries are written exactly in the plain form.
constexpr uint8_t kLongEntry = 255;
constexpr int kCreateAttempts = 64;
// As many characters as fit into the 64-bit prefix of an item.
constexpr size_t kPrefixBytes = 8;
// Key offsets in memory are 32-bit.
constexpr size_t kLargestBudget = size_t(1) << 31;

std::atomic<size_t> budgetSetting{cvsorter::kDefaultBudget};

// Writes the digits without leading zeros and returns their count: 507 is collected as 7, 0, 5 and
// turned round. The loop runs at least once, so 0 gives one digit.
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

// Mixes the bits so that seeds close to each other give names far apart.
uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Keeps names apart for sorters that start within the same tick of the clock.
std::atomic<uint64_t> nameCounter{0};

// A table that gives some character the terminator's weight would make the
// zero padding of a prefix ambiguous; such tables sort on whole keys alone.
bool PrefixUsable(const uint8_t* table) {
  // Without a table the bytes are compared as they are. The loop starts at 1 because Add cuts keys
  // at a zero character.
  if (!table) return true;
  for (int c = 1; c < 256; ++c)
    if (table[c] == table[0] || table[c] == 0) return false;
  return true;
}

// The first character goes into the highest byte, so comparing two numbers compares eight weights
// at once. Without a table, AB gives 0x4142000000000000, below the 0x4142430000000000 of ABC.
// Equal prefixes settle nothing for longer keys.
uint64_t PrefixOf(std::string_view key, const uint8_t* table) {
  uint64_t p = 0;
  const size_t n = std::min(key.size(), kPrefixBytes);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = uint8_t(key[i]);
    p |= uint64_t(table ? table[c] : c) << (8 * (kPrefixBytes - 1 - i));
  }
  return p;
}

}  // namespace

void SetSorterMemoryBudget(size_t bytes) { budgetSetting = bytes == 0 ? cvsorter::kDefaultBudget : bytes; }
size_t SorterMemoryBudget() { return budgetSetting; }

// Reads one run back, block by block, rebuilding each entry from the one
// before it; every count read from the file is checked against the block and
// the entry buffer.
class TcvSorter::RunReader {
 public:
  RunReader(TcvSorter& sorter, uint32_t start, uint32_t end)
      : sorter_(&sorter), blockOffset_(start), end_(end), block_(cvsorter::kBlockSize), entry_(kMaxEntry + 1) {}

  bool LoadFirstBlock() { return sorter_->ReadAt(blockOffset_, block_.data(), cvsorter::kBlockSize); }
  // Valid between LoadFirstBlock and the first move to another block, which overwrites the buffer.
  uint32_t NextRun() const { return cvbytes::GetU32LE(block_.data()); }
  void EndAt(uint32_t end) { end_ = end; }

  // Moves to the next entry; false on a failure, Has() tells whether one came.
  bool Next() {
    for (;;) {
      // Two zero bytes end the entries of a block. No entry begins so: it has at least a count and
      // a digit, so either the shared or the fresh part is above zero.
      if (pos_ + 2 <= kBlockLimit && (block_[pos_] != 0 || block_[pos_ + 1] != 0)) return Decode();
      blockOffset_ += cvsorter::kBlockSize;
      if (blockOffset_ >= end_) {
        has_ = false;
        return true;
      }
      if (!sorter_->ReadAt(blockOffset_, block_.data(), cvsorter::kBlockSize)) return false;
      // The first four bytes of any block hold no entry; in a run's first block they are the link
      // to the next run.
      pos_ = 4;
    }
  }

  bool Has() const { return has_; }
  std::string_view Key() const { return {reinterpret_cast<const char*>(entry_.data()), keyLength_}; }
  int32_t RecNo() const { return recNo_; }

 private:
  // Rebuilds the entry in place: the shared bytes are still in entry_ and the fresh ones go behind
  // them. After SMITH with record 7, SMITH with record 9 is stored as 6 shared bytes and 1 fresh
  // one. length_ starts at 0, so a run's first entry can share nothing.
  bool Decode() {
    const uint8_t* b = block_.data();
    const size_t shared = b[pos_];
    const size_t fresh = b[pos_ + 1];
    uint32_t p = pos_ + 2;
    size_t tail = 0;
    bool sound = shared <= length_ && p + fresh <= kBlockLimit;
    if (sound && fresh == kLongEntry) {
      sound = p + kLongEntry + 1 <= kBlockLimit;
      if (sound) tail = b[p + kLongEntry];
      sound = sound && p + kLongEntry + 1 + tail <= kBlockLimit;
    }
    if (!sound || shared + fresh + tail > kMaxEntry) return Damaged();
    std::memcpy(entry_.data() + shared, b + p, fresh);
    p += uint32_t(fresh);
    if (fresh == kLongEntry) {
      std::memcpy(entry_.data() + shared + fresh, b + p + 1, tail);
      p += uint32_t(1 + tail);
    }
    length_ = shared + fresh + tail;
    pos_ = p;
    if (!SplitEntry()) return Damaged();
    has_ = true;
    return true;
  }

  // The entry ends in its digit count and that many digits.
  bool SplitEntry() {
    // Looks from the end for a byte that equals the number of bytes behind it. The digits have
    // codes from 48 up and cannot be mistaken for a count of 1 to 10. For AB, 2, '4', '2' the
    // second try matches and gives record 42 and a key of two characters.
    for (size_t digits = 1; digits <= 10 && digits < length_; ++digits) {
      if (entry_[length_ - 1 - digits] != digits) continue;
      uint64_t value = 0;
      for (size_t i = length_ - digits; i < length_; ++i) {
        const uint8_t c = entry_[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
      }
      // Ten digits can pass the range of a record number, so the value is built in 64 bits and
      // tested here.
      if (value > uint64_t(INT32_MAX)) return false;
      recNo_ = int32_t(value);
      keyLength_ = length_ - 1 - digits;
      return true;
    }
    return false;
  }

  bool Damaged() {
    sorter_->Fail(ecShortRead, scDiskRead);
    return false;
  }

  TcvSorter* sorter_;
  uint32_t blockOffset_;
  uint32_t end_;
  uint32_t pos_ = 4;
  bool has_ = false;
  size_t length_ = 0;
  size_t keyLength_ = 0;
  int32_t recNo_ = 0;
  // One block for each reader, so the memory of a merge grows with the number of runs.
  std::vector<uint8_t> block_;
  std::vector<uint8_t> entry_;
};

// The compare table is taken by address and tested for prefixes once, so it must stay as it is
// while the sorter lives. If the block cannot be allocated, the sorter starts out as failed and
// Add and Finish return false.
TcvSorter::TcvSorter(bool unique, std::string_view tempDir, bool ascending, size_t memoryBudget)
    : unique_(unique),
      ascending_(ascending),
      budget_(std::min(memoryBudget == 0 ? SorterMemoryBudget() : memoryBudget, kLargestBudget)),
      tempDir_(tempDir),
      table_(cvKeyCompareTable),
      prefixUsable_(PrefixUsable(cvKeyCompareTable)) {
  if (!tempDir_.empty() && tempDir_.back() != '/') tempDir_ += '/';
  previous_.reserve(kMaxEntry);
  entry_.reserve(kMaxEntry);
  block_.reset(new (std::nothrow) uint8_t[cvsorter::kBlockSize]);
  if (!block_) {
    ObjType = 0;
    failed_ = true;
  }
}

TcvSorter::~TcvSorter() { RemoveRunFile(); }

void TcvSorter::Error(int32_t code, int32_t subCode, const char* info) { ReportError(code, subCode, info); }

// The view points into keys_ and does not outlive the next Add.
std::string_view TcvSorter::KeyOf(const Item& item) const {
  return {reinterpret_cast<const char*>(keys_.data()) + item.offset, item.length};
}

// Characters of equal weight count as equal, so in unique mode keys that differ only in them are
// duplicates. When the common part is equal the shorter key comes first.
int TcvSorter::CompareKeys(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  const uint8_t* table = table_;
  if (!table) {
    const int d = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    if (d != 0) return d < 0 ? -1 : 1;
  } else {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t ca = uint8_t(a[i]), cb = uint8_t(b[i]);
      if (ca != cb && table[ca] != table[cb]) return table[ca] < table[cb] ? -1 : 1;
    }
  }
  return (a.size() > b.size()) - (a.size() < b.size());
}

// Returns false after a failure, after Finish and for a negative record number.
bool TcvSorter::Add(int32_t recNo, std::string_view key) {
  if (failed_ || finished_ || recNo < 0) return false;
  const size_t zero = key.find('\0');
  if (zero != std::string_view::npos) key = key.substr(0, zero);
  // Measured before blanks and excess length are dropped: AB with three blanks behind it counts as
  // 5 here but is stored as AB.
  if (!key.empty() && int64_t(key.size()) > longestKey_) longestKey_ = int32_t(std::min<size_t>(key.size(), INT32_MAX));
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  if (key.size() > cvsorter::kMaxKey) key = key.substr(0, cvsorter::kMaxKey);

  const size_t held = keys_.size() + items_.size() * sizeof(Item);
  // With no items held, a key is taken even if it alone passes the budget; otherwise a tiny budget
  // could never accept one.
  if (!items_.empty() && held + key.size() + sizeof(Item) > budget_ && !WriteRun()) return false;
  ++keyCount_;
  Item item;
  item.prefix = prefixUsable_ ? PrefixOf(key, table_) : 0;
  item.offset = uint32_t(keys_.size());
  // Settles equal keys: in unique mode the one added first wins, otherwise they come in the order
  // of their record numbers.
  item.order = unique_ ? uint32_t(keyCount_) : uint32_t(recNo);
  item.recNo = recNo;
  item.length = uint16_t(key.size());
  keys_.insert(keys_.end(), key.begin(), key.end());
  items_.push_back(item);
  return true;
}

void TcvSorter::SortItems() {
  // std::sort does not keep equal items in place, so order makes the sequence definite. It rises
  // in a descending sort too. Where prefixes are not usable they are all 0 and the whole keys
  // decide.
  std::sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
    if (a.prefix != b.prefix) return (a.prefix < b.prefix) == ascending_;
    const int c = CompareKeys(KeyOf(a), KeyOf(b));
    if (c != 0) return (c < 0) == ascending_;
    return a.order < b.order;
  });
}

bool TcvSorter::EmitItems() {
  // Sorted, the items visit their keys in no order of memory; asking for
  // the keys a little ahead hides most of the misses.
  constexpr size_t kAhead = 16;
  const Item* kept = nullptr;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i + kAhead < items_.size()) __builtin_prefetch(keys_.data() + items_[i + kAhead].offset);
    const Item& item = items_[i];
    const std::string_view key = KeyOf(item);
    // Equal keys stand together after sorting, so comparing with the last one kept is enough, and
    // that is the one with the lowest order.
    if (unique_ && kept && CompareKeys(KeyOf(*kept), key) == 0) continue;
    kept = &item;
    if (!(toRun_ ? WriteEntry(item.recNo, key) : HandOut(item.recNo, key))) return false;
  }
  return true;
}

// Adds the terminating zero that a key in the buffers lacks. The text lives on the stack, so
// Consume must copy what it wants to keep.
bool TcvSorter::HandOut(int32_t recNo, std::string_view key) {
  char text[cvsorter::kMaxKey + 1];
  if (!key.empty()) std::memcpy(text, key.data(), key.size());
  text[key.size()] = 0;
  return Consume(recNo, text);
}

// An entry is the key, a byte with the number of digits, and the digits of the record number.
bool TcvSorter::WriteEntry(int32_t recNo, std::string_view key) {
  uint8_t digits[10];
  const size_t count = FormatDigits(uint32_t(recNo), digits);
  entry_.assign(key.begin(), key.end());
  entry_.push_back(uint8_t(count));
  entry_.insert(entry_.end(), digits, digits + count);
  const size_t length = entry_.size();
  size_t shared = 0;
  // The shared count is written in one byte, hence the limit of 255.
  const size_t limit = std::min({previous_.size(), length, size_t(255)});
  while (shared < limit && previous_[shared] == entry_[shared]) ++shared;
  const size_t fresh = length - shared;
  const size_t size = 2 + fresh + (fresh >= kLongEntry ? 1 : 0);
  // An entry does not cross into the next block. previous_ is kept over the flush, as the reader
  // also carries its entry from block to block.
  if (blockPos_ + size > kBlockLimit && !FlushBlock()) return false;
  uint8_t* b = block_.get() + blockPos_;
  *b++ = uint8_t(shared);
  if (fresh < kLongEntry) {
    *b++ = uint8_t(fresh);
    std::memcpy(b, entry_.data() + shared, fresh);
  } else {
    *b++ = kLongEntry;
    std::memcpy(b, entry_.data() + shared, kLongEntry);
    b += kLongEntry;
    *b++ = uint8_t(fresh - kLongEntry);
    std::memcpy(b, entry_.data() + shared + kLongEntry, fresh - kLongEntry);
  }
  blockPos_ += uint32_t(size);
  previous_.swap(entry_);
  return true;
}

// Tries names of eight hexadecimal digits until one is new; CreateNew reporting an existing file
// leads to another try, any other error ends the search.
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
      // Read under the same lock as the call, before another thread's file operation can replace
      // it.
      code = h == cvfs::kInvalidHandle ? cvfs::LastError() : 0;
    }
    if (h != cvfs::kInvalidHandle) {
      file_ = h;
      runName_ = std::move(name);
      fileSize_ = 0;
      return true;
    }
    if (code != ecFileExists) {
      // The name is set just long enough for Fail to report it.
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
  // A short write that leaves no error code is taken for a full disk.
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
  if (fileSize_ > UINT32_MAX - cvsorter::kBlockSize) {
    Fail(ecDiskFull, scDiskWrite);
    return false;
  }
  if (!WriteAt(fileSize_, block_.get(), cvsorter::kBlockSize)) return false;
  fileSize_ += cvsorter::kBlockSize;
  // The next block needs zeros behind its last entry as the end mark, so nothing of this one may
  // stay.
  std::memset(block_.get(), 0, cvsorter::kBlockSize);
  blockPos_ = 4;
  return true;
}

// Sorts the items in memory and appends them to the file as one run. With nothing held it succeeds
// without adding a run.
bool TcvSorter::WriteRun() {
  if (failed_) return false;
  if (items_.empty()) return true;
  if (file_ == cvfs::kInvalidHandle && !CreateRunFile()) return false;
  runStart_ = fileSize_;
  std::memset(block_.get(), 0, cvsorter::kBlockSize);
  blockPos_ = 4;
  previous_.clear();
  SortItems();
  toRun_ = true;
  const bool written = EmitItems();
  toRun_ = false;
  if (!written) return false;
  if (blockPos_ > 4 && !FlushBlock()) return false;
  uint8_t next[4];
  // Where the next run would start is known only once this one is written, so the link is filled
  // in last. Until Finish clears it, the link of the last run points at the end of the file.
  cvbytes::PutU32LE(next, fileSize_);
  if (!WriteAt(runStart_, next, 4)) return false;
  lastRunStart_ = runStart_;
  ++runCount_;
  items_.clear();
  keys_.clear();
  return true;
}

bool TcvSorter::Finish() {
  if (failed_ || finished_) return false;
  finished_ = true;  // a sorter finishes once
  bool ok;
  if (file_ == cvfs::kInvalidHandle) {
    SortItems();
    ok = EmitItems();
  } else {
    ok = WriteRun();
    const uint8_t last[4] = {0, 0, 0, 0};
    // A zero link ends the chain. WriteRun may have had nothing to write, so lastRunStart_ and not
    // the current position is used.
    ok = ok && WriteAt(lastRunStart_, last, 4) && Merge();
  }
  std::vector<Item>().swap(items_);
  std::vector<uint8_t>().swap(keys_);
  // The file goes whether the merge succeeded or not.
  RemoveRunFile();
  return ok;
}

bool TcvSorter::Merge() {
  std::vector<RunReader> readers;
  readers.reserve(size_t(runCount_));
  // Follow the chain of runs; each run must start on a block inside the file.
  uint32_t start = 0;
  for (;;) {
    if (readers.size() >= size_t(runCount_) || start % cvsorter::kBlockSize != 0 ||
        start + uint64_t(cvsorter::kBlockSize) > fileSize_) {
      Fail(ecShortRead, scDiskRead);
      return false;
    }
    RunReader& r = readers.emplace_back(*this, start, fileSize_);
    if (!r.LoadFirstBlock()) return false;
    const uint32_t next = r.NextRun();
    // Links must rise, so the chain cannot run in a circle. One equal to the file size passes here
    // and fails at the top of the next round.
    if (next != 0 && (next <= start || next > fileSize_)) {
      Fail(ecShortRead, scDiskRead);
      return false;
    }
    if (next == 0) break;
    r.EndAt(next);
    start = next;
  }

  // The heap's top is the reader whose entry comes first; of equal entries
  // the earlier run's, as the record added first is there. In unique mode
  // the keys alone decide.
  auto after = [this, &readers](size_t a, size_t b) {
    const RunReader& ra = readers[a];
    const RunReader& rb = readers[b];
    int c = CompareKeys(ra.Key(), rb.Key());
    if (!ascending_) c = -c;
    if (c != 0) return c > 0;
    // The same tie rule as in SortItems, so the result does not depend on how the budget split the
    // keys into runs.
    if (!unique_ && ra.RecNo() != rb.RecNo()) return ra.RecNo() > rb.RecNo();
    return a > b;
  };
  std::vector<size_t> heap;
  heap.reserve(readers.size());
  for (size_t i = 0; i < readers.size(); ++i) {
    if (!readers[i].Next()) return false;
    if (readers[i].Has()) heap.push_back(i);
  }
  std::make_heap(heap.begin(), heap.end(), after);

  // In unique mode a key that reached several runs is handed out once.
  std::string lastKey;
  bool haveLast = false;
  while (!heap.empty()) {
    // The reader leaves the heap before its entry changes, because the heap's order rests on the
    // current entries.
    std::pop_heap(heap.begin(), heap.end(), after);
    const size_t i = heap.back();
    heap.pop_back();
    RunReader& r = readers[i];
    bool give = true;
    if (unique_) {
      give = !haveLast || CompareKeys(r.Key(), lastKey) != 0;
      if (give) {
        // A copy, since Next overwrites the reader's buffer.
        lastKey.assign(r.Key());
        haveLast = true;
      }
    }
    if (give && !HandOut(r.RecNo(), r.Key())) return false;
    if (!r.Next()) return false;
    if (r.Has()) {
      heap.push_back(i);
      std::push_heap(heap.begin(), heap.end(), after);
    }
  }
  return true;
}

// Sets failed_ before reporting; without a run file the message gets a null name.
void TcvSorter::Fail(int32_t code, int32_t subCode) {
  failed_ = true;
  Error(code, subCode, runName_.empty() ? nullptr : runName_.c_str());
}

// May be called twice: Finish and the destructor both do, and the second call finds no handle.
void TcvSorter::RemoveRunFile() {
  if (file_ == cvfs::kInvalidHandle) return;
  std::lock_guard<std::recursive_mutex> guard(cvFileMutex);
  cvfs::Close(file_);
  file_ = cvfs::kInvalidHandle;
  cvfs::Remove(runName_);
}
