/*
 * Feeds known key lists to a sorter and compares what it hands out with a standard-library stable
 * sort, both in memory and under budgets small enough to force run files. The usual path is to add
 * the pairs, call Finish, which delivers them through Consume into the collector's out, and then
 * compare out with the expected list. Other tests read the run file from inside a Consume call,
 * while it still exists, or check that the temporary directory is empty after success, an early
 * stop or destruction. Two tests change process-wide settings and put them back before they end.
 */
#include "engine/expr/sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/chartables.h"
#include "tests/support/testing.h"

namespace {

using Pair = std::pair<int32_t, std::string>;  // record number, key

class Collector : public TcvSorter {
 public:
  using TcvSorter::TcvSorter;
  // The hook runs before the pair is stored, so on the first call it sees an empty out. The pair
  // that reaches the limit is still kept: with stopAfter 10, the tenth call stores its pair and
  // then returns false.
  bool Consume(int32_t recNo, const char* key) override {
    if (onConsume) onConsume(*this);
    out.emplace_back(recNo, key);
    return stopAfter < 0 || int32_t(out.size()) < stopAfter;
  }
  std::vector<Pair> out;
  // Negative means no limit.
  int32_t stopAfter = -1;
  std::function<void(Collector&)> onConsume;
};

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// What the sorter must hand out for pairs added in ascending record order:
// keys without trailing blanks in byte order (a key sorts before the keys that
// extend it), reversed when descending; equal keys by record in both orders;
// unique keeps the first record of a key.
std::vector<Pair> Expected(const std::vector<Pair>& in, bool unique, bool ascending) {
  std::vector<Pair> e;
  // Trimming comes before sorting, so that "AB" and "AB " count as equal keys and keep their input
  // order.
  for (const auto& [rec, key] : in) e.emplace_back(rec, Trimmed(key));
  // Descending swaps the operands instead of reversing the result, because a reversal would also
  // turn round the records of equal keys. std::string compares chars as unsigned, so bytes from
  // 0x80 up sort after ASCII.
  std::stable_sort(e.begin(), e.end(), [ascending](const Pair& a, const Pair& b) {
    return ascending ? a.second < b.second : b.second < a.second;
  });
  // std::unique drops only adjacent repeats and keeps the first of each group, so it depends on
  // the stable sort above.
  if (unique)
    e.erase(std::unique(e.begin(), e.end(), [](const Pair& a, const Pair& b) { return a.second == b.second; }),
            e.end());
  return e;
}

// A budget that holds a few hundred short keys, so that runs are many.
constexpr size_t kTinyBudget = 16384;

// Random keys over a small alphabet, so that equal keys, empty keys, keys made
// of blanks and keys that extend one another are all frequent.
std::vector<Pair> RandomPairs(uint32_t seed, int count, const std::string& alphabet, int maxLength) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> len(0, maxLength);
  // The bounds are inclusive. The alphabet must not be empty, or size() - 1 would wrap round.
  std::uniform_int_distribution<size_t> ch(0, alphabet.size() - 1);
  std::vector<Pair> pairs;
  // Records count up from 1, which gives Expected the ascending record order it relies on.
  for (int i = 1; i <= count; ++i) {
    std::string key(size_t(len(rng)), ' ');
    for (char& c : key) c = alphabet[ch(rng)];
    pairs.emplace_back(i, key);
  }
  return pairs;
}

bool DirectoryEmpty(const std::string& dir) { return std::filesystem::is_empty(std::filesystem::path(dir)); }

// The rows of kCases fill these fields by position, so the order matters. The name becomes part of
// the test name and must be unique and free of blanks and punctuation.
struct SortCase {
  const char* name;
  bool unique;
  bool ascending;
  size_t budget;  // 0: the default
  int count;
  const char* alphabet;
  int maxLength;
};

class SorterAgainstStableSort : public testing::TestWithParam<SortCase> {};

TEST_P(SorterAgainstStableSort, SameOrder) {
  const SortCase& c = GetParam();
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  // The seed depends on the case, yet is the same in every run. RunsUnique, for example, gets
  // 49374 + 20000 + 7 + 13 = 69394.
  const auto pairs =
      RandomPairs(0xC0DE + uint32_t(c.count) + c.unique * 7 + c.ascending * 13, c.count, c.alphabet, c.maxLength);
  Collector s(c.unique, dir.Path(), c.ascending, c.budget);
  ASSERT_EQ(s.ObjType, otObject);
  for (const auto& [rec, key] : pairs) ASSERT_TRUE(s.Add(rec, key));
  // KeyCount covers every added pair, including those that unique later drops.
  EXPECT_EQ(s.KeyCount(), c.count);
  ASSERT_TRUE(s.Finish());
  EXPECT_TRUE(errors.Reports().empty());
  const auto expected = Expected(pairs, c.unique, c.ascending);
  // This check has to be fatal, since the loop below indexes s.out up to the expected size.
  ASSERT_EQ(s.out.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(s.out[i], expected[i]) << "at " << i;
  }
  if (c.budget != 0) {
    EXPECT_GT(s.RunCount(), 5);
  }
  // The sorter is still alive here, so Finish itself must have removed the run file, not the
  // destructor.
  EXPECT_TRUE(DirectoryEmpty(dir.Path()));
}

const SortCase kCases[] = {
    {"InMemoryAscending", false, true, 0, 3000, "AB C", 8},
    {"InMemoryDescending", false, false, 0, 3000, "AB C", 8},
    {"InMemoryUnique", true, true, 0, 3000, "AB C", 6},
    {"InMemoryUniqueDescending", true, false, 0, 3000, "AB C", 6},
    {"RunsAscending", false, true, kTinyBudget, 20000, "AB C", 10},
    {"RunsDescending", false, false, kTinyBudget, 20000, "AB C", 10},
    {"RunsUnique", true, true, kTinyBudget, 20000, "AB C", 7},
    {"RunsUniqueDescending", true, false, 2 * kTinyBudget, 20000, "AB C", 7},
    {"RunsWideAlphabet", false, true, 2 * kTinyBudget, 20000, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ abc\x80\xE9\xFF",
     30},
    {"RunsWideDescending", false, false, 2 * kTinyBudget, 20000, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ abc\x80\xE9\xFF",
     30},
    {"RunsLongKeys", false, true, 2 * kTinyBudget, 2000, "XY", 255},
    {"RunsLongKeysDescendingUnique", true, false, 2 * kTinyBudget, 2000, "XY", 255},
    {"SmallBudgetManyRuns", false, true, 16 * kTinyBudget, 60000, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 40},
};

INSTANTIATE_TEST_SUITE_P(Cases, SorterAgainstStableSort, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SortCase>& info) { return info.param.name; });

TEST(Sorter, EqualKeysComeOutByRecordNumber) {
  cvtest::TempDir dir;
  for (bool ascending : {true, false}) {
    Collector s(false, dir.Path(), ascending);
    // Compared as plain text, "10" would come before "9" and "100" before "99". These neighbours
    // show that records are ordered by value, up to the largest int32_t.
    const int32_t recs[] = {5, 9, 10, 99, 100, 1000000000, 2147483647};
    for (int32_t r : recs) s.Add(r, "SAME  ");
    s.Add(7, "");
    s.Add(8, "   ");
    ASSERT_TRUE(s.Finish());
    std::vector<Pair> want = {{7, ""}, {8, ""}};
    for (int32_t r : recs) want.emplace_back(r, "SAME");
    // Descending moves the empty key behind "SAME", while records within each key still ascend.
    // Rotating by two does just that.
    if (!ascending) std::rotate(want.begin(), want.begin() + 2, want.end());
    EXPECT_EQ(s.out, want);
  }
}

TEST(Sorter, PrefixesSortFirst) {
  Collector s(false, "", true);
  const char* keys[] = {"ABC", "AB", "ABCD", "A", "AB C", "ABD", ""};
  for (int i = 0; i < 7; ++i) s.Add(i + 1, keys[i]);
  ASSERT_TRUE(s.Finish());
  // An inner blank is part of the key, and as 0x20 it sorts below 'C', which puts "AB C" before
  // "ABC".
  const std::vector<Pair> want = {{7, ""}, {4, "A"}, {2, "AB"}, {5, "AB C"}, {1, "ABC"}, {3, "ABCD"}, {6, "ABD"}};
  EXPECT_EQ(s.out, want);
}

TEST(Sorter, UniqueKeepsFirstRecordAddedInMemory) {
  Collector s(true, "", true);
  // Record 3 is added before record 1 under the same key and is the one kept: the order of adding
  // decides, not the smaller number.
  s.Add(3, "K");
  s.Add(1, "K ");
  s.Add(2, "J");
  s.Add(4, "");
  s.Add(5, "  ");
  ASSERT_TRUE(s.Finish());
  const std::vector<Pair> want = {{4, ""}, {2, "J"}, {3, "K"}};
  EXPECT_EQ(s.out, want);
  EXPECT_EQ(s.KeyCount(), 5);
  // The length is taken before trailing blanks are trimmed, so "K " counts as 2.
  EXPECT_EQ(s.LongestKey(), 2);
}

TEST(Sorter, EmptySortCreatesNoFile) {
  cvtest::TempDir dir;
  Collector s(false, dir.Path(), true, kTinyBudget);
  EXPECT_TRUE(s.Finish());
  EXPECT_TRUE(s.out.empty());
  EXPECT_EQ(s.RunFileName(), "");
  EXPECT_TRUE(DirectoryEmpty(dir.Path()));
  EXPECT_FALSE(s.Add(1, "late"));
}

TEST(Sorter, RunFileNameAndLayout) {
  cvtest::TempDir dir;
  const auto pairs = RandomPairs(99, 8000, "ABCDEFGH", 12);
  Collector s(false, dir.Path(), true, kTinyBudget);
  bool checked = false;
  // Runs inside Finish, at the first delivered pair, when the run file is still on disk. A failed
  // ASSERT here leaves only the lambda, and checked is set early so that later pairs don't repeat
  // the decoding.
  s.onConsume = [&](Collector& c) {
    if (checked) return;
    checked = true;
    const std::string name = c.RunFileName();
    ASSERT_TRUE(std::regex_match(name, std::regex(".*/[0-9A-F]{8}\\.CPL")));
    EXPECT_EQ(name.substr(0, dir.Path().size() + 1), dir.Path() + "/");
    const auto bytes = cvtest::ReadFileBytes(name);
    ASSERT_EQ(bytes.size() % cvsorter::kBlockSize, 0u);
    // Decode every run: entries ascending inside a run, chain of run offsets
    // ending in 0, at least four zero bytes behind each block's entries.
    std::vector<std::string> entries;
    uint32_t start = 0;
    int runs = 0;
    for (;;) {
      const uint32_t next = cvbytes::GetU32LE(bytes.data() + start);
      const uint32_t end = next ? next : uint32_t(bytes.size());
      // Offsets must rise from run to run, otherwise following the chain might never end.
      ASSERT_GT(end, start);
      // Kept across the blocks of a run, so the first entry of a block may share bytes with the
      // last one of the block before. Each run starts afresh.
      std::string previous, entry;
      bool first = true;
      for (uint32_t b = start; b < end; b += cvsorter::kBlockSize) {
        // Only the first block of a run carries the offset of the next run; the others hold 0
        // there.
        if (b != start) {
          EXPECT_EQ(cvbytes::GetU32LE(bytes.data() + b), 0u);
        }
        uint32_t pos = 4;
        // Two zero counts end a block. No real entry looks like that, as it holds at least a digit
        // count and one digit. Keys here have at most 12 characters and records 4 digits, so
        // entries stay within 17 bytes and one-byte counts are enough.
        while (bytes[b + pos] != 0 || bytes[b + pos + 1] != 0) {
          const uint8_t shared = bytes[b + pos], fresh = bytes[b + pos + 1];
          ASSERT_LE(shared, previous.size());
          ASSERT_LE(pos + 2 + fresh, 1020u);
          // After "ABC", 1, '7', the entry "ABD", 1, '9' is stored as shared 2, fresh 3 and the
          // bytes 'D', 1, '9', so pos moves on by 5.
          entry = previous.substr(0, shared) +
                  std::string(reinterpret_cast<const char*>(bytes.data() + b + pos + 2), fresh);
          if (!first) {
            // Strictly less, even for equal keys, because the record number makes every entry
            // different.
            EXPECT_LT(previous, entry);
          }
          first = false;
          previous = entry;
          entries.push_back(entry);
          pos += 2 + fresh;
        }
        for (uint32_t k = pos; k < pos + 4; ++k) EXPECT_EQ(bytes[b + k], 0);
      }
      ++runs;
      if (next == 0) break;
      start = next;
    }
    EXPECT_EQ(runs, c.RunCount());
    // An entry is the trimmed key, the digit count and the digits.
    std::vector<std::string> want;
    for (const auto& [rec, key] : pairs) {
      const std::string digits = std::to_string(rec);
      // The digit count is a raw byte, not a printed digit: key "AB " with record 42 gives 'A',
      // 'B', 2, '4', '2'. With the count in front, shorter numbers sort first, so byte order
      // equals numeric order.
      want.push_back(Trimmed(key) + char(digits.size()) + digits);
    }
    // Entries were gathered run by run and ascend only within a run, so both lists are sorted
    // before comparing.
    std::sort(want.begin(), want.end());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, want);
  };
  for (const auto& [rec, key] : pairs) s.Add(rec, key);
  ASSERT_TRUE(s.Finish());
  // Without this, a hook that never ran would let the layout checks pass unnoticed.
  EXPECT_TRUE(checked);
  EXPECT_EQ(s.out, Expected(pairs, false, true));
  EXPECT_TRUE(DirectoryEmpty(dir.Path()));
}

TEST(Sorter, ConsumerStopRemovesRunFile) {
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  const auto pairs = RandomPairs(5, 10000, "ABC", 10);
  Collector s(false, dir.Path(), true, kTinyBudget);
  s.stopAfter = 10;
  for (const auto& [rec, key] : pairs) s.Add(rec, key);
  EXPECT_GT(s.RunCount(), 1);
  // A stop by the consumer makes Finish return false but counts as no error, so nothing is
  // reported.
  EXPECT_FALSE(s.Finish());
  EXPECT_EQ(s.out.size(), 10u);
  EXPECT_TRUE(errors.Reports().empty());
  EXPECT_TRUE(DirectoryEmpty(dir.Path()));
  EXPECT_FALSE(s.Finish());
}

TEST(Sorter, DestroyedBeforeFinishRemovesRunFile) {
  cvtest::TempDir dir;
  {
    Collector s(false, dir.Path(), true, kTinyBudget);
    for (const auto& [rec, key] : RandomPairs(6, 10000, "ABC", 10)) s.Add(rec, key);
    EXPECT_GT(s.RunCount(), 1);
    EXPECT_FALSE(DirectoryEmpty(dir.Path()));
  }
  EXPECT_TRUE(DirectoryEmpty(dir.Path()));
}

TEST(Sorter, RunFileThatCannotBeCreatedIsReported) {
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  Collector s(false, dir.File("missing"), true, kTinyBudget);
  bool refused = false;
  // The file is first needed when the budget is used up, so early calls to Add succeed and the
  // refusal comes somewhere in the loop.
  for (const auto& [rec, key] : RandomPairs(7, 10000, "ABC", 10))
    if (!s.Add(rec, key)) {
      refused = true;
      break;
    }
  EXPECT_TRUE(refused);
  ASSERT_EQ(errors.Reports().size(), 1u);
  EXPECT_EQ(errors.Reports()[0].Code, ecFileNotFound);
  EXPECT_EQ(errors.Reports()[0].SubCode, scDiskCreate);
  EXPECT_TRUE(std::regex_match(errors.Reports()[0].Info, std::regex(".*/missing/[0-9A-F]{8}\\.CPL")));
  EXPECT_FALSE(s.Finish());
  EXPECT_TRUE(s.out.empty());
}

TEST(Sorter, FullLengthKeysThroughRuns) {
  // Entries longer than 255 characters with little in common with the one
  // before take the long form in the run file.
  cvtest::TempDir dir;
  std::vector<Pair> pairs;
  std::mt19937 rng(3);
  for (int i = 1; i <= 1500; ++i) {
    std::string key(254, 'A');
    for (char& ch : key) ch = char('A' + rng() % 3);
    // Gives distinct records from 1000000000 to 1999999999, ten digits each, so an entry takes 254
    // + 1 + 10 = 265 bytes. The remainder wraps: i = 999 gives 1999002997, i = 1000 gives
    // 1000003000.
    pairs.emplace_back(int32_t(int64_t(i) * 1000003 % 1000000000 + 1000000000), key);
  }
  // Sorts by record, since the wrapped numbers don't ascend and Expected needs them to.
  std::sort(pairs.begin(), pairs.end());
  Collector s(false, dir.Path(), true, kTinyBudget);
  for (const auto& [rec, key] : pairs) ASSERT_TRUE(s.Add(rec, key));
  ASSERT_TRUE(s.Finish());
  EXPECT_GT(s.RunCount(), 5);
  EXPECT_EQ(s.out, Expected(pairs, false, true));
}

TEST(Sorter, KeysBeyondTheLimitAreCut) {
  Collector s(false, "", true);
  const std::string longKey(300, 'Q');
  s.Add(1, longKey);
  s.Add(2, std::string("AB\0CD", 5));  // a key is a C text
  ASSERT_TRUE(s.Finish());
  ASSERT_EQ(s.out.size(), 2u);
  EXPECT_EQ(s.out[0], Pair(2, "AB"));
  EXPECT_EQ(s.out[1], Pair(1, longKey.substr(0, cvsorter::kMaxKey)));
  // The reported length is that of the key as passed in, before the cut to kMaxKey.
  EXPECT_EQ(s.LongestKey(), 300);
}

TEST(Sorter, CollatingTableMakesKeysEqual) {
  const uint8_t* saved = cvKeyCompareTable;
  cvKeyCompareTable = cvUpperTable;
  Collector s(true, "", true);
  s.Add(1, "abc");
  s.Add(2, "ABC");
  s.Add(3, "abd");
  const bool ok = s.Finish();
  // The table is global, so it is restored before the first ASSERT, which could leave the test and
  // let the changed table affect later ones.
  cvKeyCompareTable = saved;
  ASSERT_TRUE(ok);
  // The table affects comparison only: the surviving key keeps the spelling it was added with.
  const std::vector<Pair> want = {{1, "abc"}, {3, "abd"}};
  EXPECT_EQ(s.out, want);
}

}  // namespace

namespace {

TEST(Sorter, BudgetSettingDecidesWhenRunsAreWritten) {
  cvtest::TempDir dir;
  const auto pairs = RandomPairs(11, 20000, "ABCDEFGH", 20);
  const auto sortWith = [&](size_t budget) {
    Collector s(false, dir.Path(), false, budget);
    for (const auto& [rec, key] : pairs) s.Add(rec, key);
    EXPECT_TRUE(s.Finish());
    EXPECT_EQ(s.out, Expected(pairs, false, false));
    return s.RunCount();
  };
  EXPECT_EQ(sortWith(0), 0);  // the default holds them all
  SetSorterMemoryBudget(kTinyBudget);
  EXPECT_EQ(SorterMemoryBudget(), kTinyBudget);
  // A budget of 0 makes the sorter take the current setting, so the same call that wrote no runs
  // above now writes many.
  const int runs = sortWith(0);
  // Zero brings back the default, so that later tests don't inherit the tiny budget.
  SetSorterMemoryBudget(0);
  EXPECT_EQ(SorterMemoryBudget(), cvsorter::kDefaultBudget);
  EXPECT_GT(runs, 20);
  EXPECT_TRUE(DirectoryEmpty(dir.Path()));
}

}  // namespace
