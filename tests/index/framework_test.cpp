// The index framework on a small in-memory format: pages are vectors of
// entries and hold at most a few keys, so that trees grow deep quickly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/index/indexfile.h"
#include "engine/index/indextag.h"
#include "tests/support/testing.h"

namespace {

// In a leaf, Ref is a record number; in an interior page it is the number of a child page, and the
// key is the highest one below that child. The last interior entry may have an empty key and then
// takes whatever sorts above the others. A default page is an empty leaf, which is a valid empty
// tree.
struct MemPage {
  bool leaf = true;
  std::vector<std::pair<int32_t, std::string>> entries;  // Ref, key
};

class MemFile : public TcvIndexFile {
 public:
  MemFile() : TcvIndexFile(nullptr) { Opened = true; }
  ~MemFile() override { CloseTags(); }
  bool CreateTag(std::string_view, std::string_view, std::string_view, bool, bool) override { return false; }
  int32_t NewPage() override { return nextPage++; }
  int32_t RefreshPageCount() override { return PageCount; }
  bool ReadPage(int32_t, void*, uint32_t) override { return false; }
  bool WritePage(int32_t, const void*, uint32_t) override { return false; }
  void Reindex() override {}

  std::map<int32_t, MemPage> pages;
  // Stands in for the root field of a tag header; 0 means that there is no root.
  int32_t rootPage = 0;
  int32_t nextPage = 1;
  int32_t headerWrites = 0;
};

class MemTag : public TcvIndexTag {
 public:
  MemTag(MemFile* file, int16_t maxKeys, char keyType = 'C') : TcvIndexTag(file, "MEM", 0), file_(file) {
    MaxKeys = maxKeys;
    KeyType = keyType;
  }
  // Close runs here and not only in a base destructor, because virtual calls made during
  // destruction reach MemTag's overrides only while this object is still a MemTag.
  ~MemTag() override { Close(); }

  void KeyToIndexForm(TcvIndexKey& key) override {
    if (KeyType == 'C') key.Length = uint16_t(TrimRight(key.View()).size());
  }
  bool DefineTag(std::string_view, std::string_view, std::string_view, bool, bool) override { return false; }
  bool KeyAdd(TcvIndexKey& key, bool placed = true) override { return KeyInsert(key, placed); }
  int32_t ReadRootPage() override { return file_->rootPage; }
  bool PageRead(int32_t page, TcvIndexNode& node) override {
    auto it = file_->pages.find(page);
    if (it == file_->pages.end()) return false;
    node.NodeType = it->second.leaf ? ntLeaf : ntInterior;
    for (const auto& [ref, text] : it->second.entries) {
      auto key = std::make_unique<TcvIndexKey>();
      key->SetKeyText(text);
      key->Ref = ref;
      node.AppendKey(std::move(key));
    }
    return true;
  }
  bool PageWrite(int32_t page, TcvIndexNode& node) override {
    ++writes;
    const bool interior = node.NodeType < ntLeaf && node.Count() > 0;
    int32_t from = 0;
    while (node.Count() - from > MaxKeys) {
      const int32_t part = std::min<int32_t>((node.Count() - from + 1) / 2, MaxKeys);
      const int32_t newPage = IndexFile->NewPage();
      Store(newPage, node, from, from + part, interior);
      TcvIndexKey sep;
      sep.AssignKey(*node.KeyAt(from + part - 1));
      sep.Ref = newPage;
      node.InsertSplitKey(sep);
      from += part;
    }
    Store(page, node, from, node.Count(), interior);
    return true;
  }
  bool ReadHeader() override { return true; }
  bool WriteTagHeader() override {
    if (HeaderChanged) {
      file_->rootPage = RootPage;
      ++file_->headerWrites;
    }
    HeaderChanged = false;
    return true;
  }

  // The tag has no table to take keys from.
  std::unique_ptr<TcvIndexBuilder> MakeBuilder() override { return nullptr; }
  void MakeEmptyRoot() override {
    RootPage = IndexFile->NewPage();
    file_->pages[RootPage] = MemPage{};
  }

  int writes = 0;

 private:
  // Copies the entries from "from" up to but not including "to" and replaces whatever the page
  // held before.
  void Store(int32_t page, TcvIndexNode& node, int32_t from, int32_t to, bool interior) {
    MemPage p;
    p.leaf = !interior;
    for (int32_t i = from; i < to; ++i) {
      const TcvIndexKey& k = *node.KeyAt(i);
      p.entries.emplace_back(k.Ref, std::string(k.View()));
    }
    file_->pages[page] = std::move(p);
  }
  MemFile* file_;
};

// The default ref of -1 asks for no particular record: a seek with it accepts any of the equal
// keys, while a real record number must match too.
std::unique_ptr<TcvIndexKey> MakeKey(std::string_view text, int32_t ref = -1) {
  auto k = std::make_unique<TcvIndexKey>();
  k->SetKeyText(text);
  k->Ref = ref;
  return k;
}
// Dereferencing gives an lvalue, which can bind to the non-const key parameters. The key dies at
// the end of the full expression, so a key needed longer must be held through MakeKey, as the
// Ranges test does.
#define Key(...) (*MakeKey(__VA_ARGS__))

class FrameworkTest : public testing::Test {
 protected:
  void SetUp() override {
    file_.pages[1] = MemPage{};
    file_.rootPage = 1;
    // Page 1 is already the root, so the first split must get number 2 or it would overwrite it.
    file_.nextPage = 2;
  }
  // The file's tag list takes the raw pointer, and ~MemFile closes the tags, so callers must not
  // delete the returned tag.
  MemTag& NewTag(int16_t maxKeys = 3, char type = 'C') {
    auto* tag = new MemTag(&file_, maxKeys, type);
    file_.Tags.Insert(tag);
    return *tag;
  }
  // (key, record) pairs in walk order.
  std::vector<std::pair<std::string, int32_t>> WalkForward(MemTag& tag) {
    std::vector<std::pair<std::string, int32_t>> out;
    // KeyRead returns 0 past the end, so record numbers in the tests start at 1. The walk moves
    // the tag's position.
    for (int32_t r = tag.KeyRead(RecFirst); r != 0; r = tag.KeyRead(RecNext))
      out.emplace_back(std::string(tag.CurKey.View()), r);
    return out;
  }
  std::vector<std::pair<std::string, int32_t>> WalkBackward(MemTag& tag) {
    std::vector<std::pair<std::string, int32_t>> out;
    for (int32_t r = tag.KeyRead(RecLast); r != 0; r = tag.KeyRead(RecPrevious))
      out.emplace_back(std::string(tag.CurKey.View()), r);
    return out;
  }
  // Follows the first child only, which gives the depth of the whole tree as long as all leaves
  // lie on one level.
  int Depth() const {
    int depth = 1;
    int32_t page = file_.rootPage;
    while (!file_.pages.at(page).leaf) {
      page = file_.pages.at(page).entries.front().first;
      ++depth;
    }
    return depth;
  }

  // Declared before file_ and therefore destroyed after it, so the recorder is still there while
  // the file closes its tags.
  cvtest::ErrorRecorder errors_;
  MemFile file_;
};

TEST_F(FrameworkTest, EmptyTag) {
  MemTag& tag = NewTag();
  EXPECT_EQ(tag.KeyRead(RecFirst), 0);
  EXPECT_TRUE(tag.AtBOF);
  EXPECT_TRUE(tag.AtEOF);
  EXPECT_EQ(tag.KeyRead(RecLast), 0);
  EXPECT_TRUE(tag.AtBOF && tag.AtEOF);
  EXPECT_EQ(tag.KeyFind(Key("A")), 0);
  EXPECT_TRUE(tag.AtEOF);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(FrameworkTest, ABuildWithoutKeysGivesAnEmptyRootAndWritesTheHeader) {
  MemTag& tag = NewTag();
  ASSERT_TRUE(tag.KeyAdd(Key("A", 1)));
  const int32_t headerWrites = file_.headerWrites;
  // No table: no key comes, and the keys of before are gone.
  EXPECT_TRUE(tag.Build());
  EXPECT_NE(tag.RootPage, 1);
  EXPECT_EQ(file_.rootPage, tag.RootPage);
  EXPECT_TRUE(file_.pages[tag.RootPage].entries.empty());
  EXPECT_EQ(file_.headerWrites, headerWrites + 1);
  EXPECT_EQ(tag.KeyRead(RecFirst), 0);
}

TEST_F(FrameworkTest, TagWithoutRootRefusesInserts) {
  file_.rootPage = 0;
  MemTag& tag = NewTag();
  EXPECT_FALSE(tag.KeyInsert(Key("A", 1)));
  EXPECT_EQ(tag.KeyFind(Key("A")), 0);
  EXPECT_EQ(tag.KeyRead(RecFirst), 0);
}

TEST_F(FrameworkTest, InsertsSplitAndGrowNewRoots) {
  MemTag& tag = NewTag(3);
  std::vector<std::pair<std::string, int32_t>> model;
  for (int32_t i = 1; i <= 200; ++i) {
    const std::string k = "K" + std::to_string((i * 37) % 211);
    ASSERT_TRUE(tag.KeyInsert(Key(k, i)));
    model.emplace_back(k, i);
  }
  std::stable_sort(model.begin(), model.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(WalkForward(tag), model);
  auto back = WalkBackward(tag);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, model);
  EXPECT_GE(Depth(), 4);
  EXPECT_GT(file_.headerWrites, 3);  // every new root went into the header
  for (const auto& [page, p] : file_.pages) EXPECT_LE(p.entries.size(), 3u) << page;
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(FrameworkTest, EqualKeysKeepInsertionOrder) {
  MemTag& tag = NewTag(3);
  for (int32_t i = 1; i <= 20; ++i) ASSERT_TRUE(tag.KeyInsert(Key(i % 2 ? "SAME" : "OTHER", i)));
  auto walk = WalkForward(tag);
  ASSERT_EQ(walk.size(), 20u);
  // Even numbers went in as OTHER, which sorts before SAME, so the walk gives 2, 4 up to 20 and
  // then 1, 3 up to 19. For example, walk[3] is record 8 and walk[12] is record 5.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(walk[i].second, int32_t(2 * i + 2));
  for (size_t i = 10; i < 20; ++i) EXPECT_EQ(walk[i].second, int32_t(2 * (i - 10) + 1));
}

TEST_F(FrameworkTest, UniqueRefusesPresentKeys) {
  MemTag& tag = NewTag(3);
  tag.Unique = true;
  EXPECT_TRUE(tag.KeyInsert(Key("A", 1)));
  EXPECT_TRUE(tag.KeyInsert(Key("B", 2)));
  // The key text alone decides: a different record number does not make the key new.
  EXPECT_FALSE(tag.KeyInsert(Key("A", 3)));
  EXPECT_EQ(WalkForward(tag), (std::vector<std::pair<std::string, int32_t>>{{"A", 1}, {"B", 2}}));
}

TEST_F(FrameworkTest, ExactAndPartialSeeks) {
  MemTag& tag = NewTag(3);
  int32_t rec = 0;
  for (const char* k : {"ADAMS", "SMALL", "SMITH", "SMITHERS", "SMYTHE", "TAYLOR", "ZED"}) tag.KeyInsert(Key(k, ++rec));
  file_.ExactSeek = false;
  EXPECT_EQ(tag.KeyFind(Key("SMI")), 3);
  EXPECT_EQ(std::string(tag.CurKey.View()), "SMITH");
  EXPECT_EQ(tag.KeyFind(Key("SMITHERS")), 4);
  EXPECT_EQ(tag.KeyFind(Key("SMZ")), 0);  // next greater is TAYLOR
  EXPECT_EQ(tag.CurKey.Ref, 6);
  EXPECT_FALSE(tag.AtEOF);
  EXPECT_EQ(tag.KeyFind(Key("ZZ")), 0);
  EXPECT_TRUE(tag.AtEOF);
  file_.ExactSeek = true;
  EXPECT_EQ(tag.KeyFind(Key("SMI")), 0);
  EXPECT_EQ(std::string(tag.CurKey.View()), "SMITH");  // left on the first key that begins with it
  EXPECT_EQ(tag.KeyFind(Key("SMITH")), 3);
  // A record number picks that record among the equal keys.
  tag.KeyInsert(Key("SMITH", 42));
  EXPECT_EQ(tag.KeyFind(Key("SMITH", 42)), 42);
  EXPECT_EQ(tag.KeyFind(Key("SMITH", 43)), 0);
  // Moving on from a seek.
  EXPECT_EQ(tag.KeyFind(Key("SMITH")), 3);
  EXPECT_EQ(tag.KeyRead(RecNext), 42);
  EXPECT_EQ(tag.KeyRead(RecNext), 4);
  EXPECT_EQ(tag.KeyRead(RecPrevious), 42);
}

TEST_F(FrameworkTest, NonTextKeysNeverMatchPartially) {
  MemTag& tag = NewTag(3, 'N');
  tag.KeyInsert(
      Key("\x02\x35"
          "12",
          1));
  file_.ExactSeek = false;
  EXPECT_EQ(tag.KeyFind(Key("\x02\x35"
                            "1")),
            0);
  EXPECT_EQ(tag.KeyFind(Key("\x02\x35"
                            "12")),
            1);
}

TEST_F(FrameworkTest, ShorterKeySortsFirst) {
  MemTag& tag = NewTag(3);
  int32_t pos = 0;
  EXPECT_EQ(tag.CompareKeys(Key("SMI"), Key("SMITH"), pos), -1);
  // The position is 1-based and names the first difference: three characters agree, so it is 4.
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(tag.CompareKeys(Key("SMITH"), Key("SMI"), pos), 1);
  tag.Descending = true;
  EXPECT_EQ(tag.CompareKeys(Key("SMI"), Key("SMITH"), pos), 1);
}

TEST_F(FrameworkTest, EdgesOfTheWalk) {
  MemTag& tag = NewTag(3);
  // Keys run from B for record 1 to K for record 10.
  for (int32_t i = 1; i <= 10; ++i) tag.KeyInsert(Key(std::string(1, char('A' + i)), i));
  EXPECT_EQ(tag.KeyRead(RecLast), 10);
  EXPECT_EQ(tag.KeyRead(RecNext), 0);
  EXPECT_TRUE(tag.AtEOF);
  // Running off the end leaves the tag just behind the last key, so one step back gives that key
  // again, not the one before it.
  EXPECT_EQ(tag.KeyRead(RecPrevious), 10);
  EXPECT_EQ(tag.KeyRead(RecFirst), 1);
  EXPECT_EQ(tag.KeyRead(RecPrevious), 0);
  EXPECT_TRUE(tag.AtBOF);
  EXPECT_EQ(tag.KeyRead(RecNext), 1);
  EXPECT_EQ(tag.KeyRead(RecCurrent), 1);
  // Reverse swaps the direction of the reads over an unchanged tree, and the end flags follow the
  // reading direction: stepping past record 1 now sets AtEOF.
  tag.Reverse = true;
  EXPECT_EQ(tag.KeyRead(RecFirst), 10);
  EXPECT_EQ(tag.KeyRead(RecNext), 9);
  EXPECT_EQ(tag.KeyRead(RecLast), 1);
  EXPECT_EQ(tag.KeyRead(RecNext), 0);
  EXPECT_TRUE(tag.AtEOF);
}

TEST_F(FrameworkTest, Ranges) {
  MemTag& tag = NewTag(3);
  int32_t rec = 0;
  for (const char* k : {"A", "B", "C", "D", "E", "F", "G"}) tag.KeyInsert(Key(k, ++rec));
  auto low = MakeKey("C"), high = MakeKey("E");
  // SetRange returns the record of the first key in the range, and the walk below shows that both
  // bounds belong to it.
  EXPECT_EQ(tag.SetRange(low.get(), true, high.get(), false), 3);
  std::vector<int32_t> seen;
  for (int32_t r = tag.KeyRead(RecFirst); r != 0; r = tag.KeyRead(RecNext)) seen.push_back(r);
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 4, 5}));
  EXPECT_EQ(tag.KeyRead(RecLast), 5);
  EXPECT_EQ(tag.KeyRead(RecPrevious), 4);
  file_.ExactSeek = true;
  // F is in the tree but above the range, so the seek fails as if the key did not exist.
  EXPECT_EQ(tag.KeyFind(Key("F")), 0);
  EXPECT_TRUE(tag.AtEOF);
  EXPECT_EQ(tag.KeyFind(Key("D")), 4);
  // A low bound alone limits only from below.
  EXPECT_EQ(tag.SetRange(low.get(), true, nullptr, false), 3);
  EXPECT_EQ(tag.KeyRead(RecLast), 7);
  EXPECT_EQ(tag.KeyFind(Key("B")), 0);
  EXPECT_EQ(tag.KeyFind(Key("G")), 7);
  // No bounds: everything.
  EXPECT_EQ(tag.SetRange(nullptr, false, nullptr, false), 1);
  EXPECT_EQ(tag.KeyFind(Key("A")), 1);
}

TEST_F(FrameworkTest, KeyFindKeepLeavesThePosition) {
  MemTag& tag = NewTag(3);
  for (int32_t i = 1; i <= 12; ++i) tag.KeyInsert(Key(std::string(1, char('A' + i)), i));
  EXPECT_EQ(tag.KeyRead(RecFirst), 1);
  EXPECT_EQ(tag.KeyRead(RecNext), 2);
  EXPECT_EQ(tag.KeyFindKeep(Key("J")), 9);
  // The seek found record 9, yet the current key is still that of record 2, and the next read goes
  // on to 3.
  EXPECT_EQ(tag.CurKey.Ref, 2);
  EXPECT_EQ(tag.KeyRead(RecNext), 3);
}

TEST_F(FrameworkTest, DeletingEntriesKeepsParentsInStep) {
  MemTag& tag = NewTag(3);
  std::mt19937 rng(7);
  std::multimap<std::string, int32_t> model;
  std::vector<std::pair<std::string, int32_t>> present;
  for (int32_t i = 1; i <= 300; ++i) {
    // Only 97 different keys for 300 records, so many are duplicates and the record number is
    // needed to pick the entry to delete.
    std::string k = "K" + std::to_string(rng() % 97);
    tag.KeyInsert(Key(k, i));
    present.emplace_back(k, i);
  }
  std::shuffle(present.begin(), present.end(), rng);
  file_.ExactSeek = true;
  for (size_t n = 0; n < present.size(); ++n) {
    const auto& [k, rec] = present[n];
    ASSERT_EQ(tag.KeyFind(Key(k, rec)), rec);
    // DeleteCurrent takes no key: it removes the entry on which the seek just left the tag, so
    // KeyFind has to come first.
    tag.Root->DeleteCurrent();
    tag.ReleasePath();
    // A full comparison walks and seeks every remaining key, so it runs only at each 25th deletion
    // and after the last one, when the tree must be empty.
    if (n % 25 == 0 || n + 1 == present.size()) {
      std::vector<std::pair<std::string, int32_t>> expect;
      std::vector<std::pair<std::string, int32_t>> rest(present.begin() + long(n) + 1, present.end());
      std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) {
        // Equal keys are ordered by record number, which matches the tree because records were
        // inserted in rising order.
        return a.first != b.first ? a.first < b.first : a.second < b.second;
      });
      EXPECT_EQ(WalkForward(tag), rest) << n;
      for (auto& [kk, rr] : rest) ASSERT_EQ(tag.KeyFind(Key(kk, rr)), rr);
    }
  }
  EXPECT_EQ(tag.KeyRead(RecFirst), 0);
  // The emptied tag still takes keys.
  EXPECT_TRUE(tag.KeyInsert(Key("NEW", 1)));
  EXPECT_EQ(tag.KeyRead(RecFirst), 1);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(FrameworkTest, DescendingTag) {
  MemTag& tag = NewTag(3);
  tag.Descending = true;
  int32_t rec = 0;
  for (const char* k : {"SMITH", "ADAMS", "SMALL", "ZED", "SMYTHE", "BAKER", "SMITHERS"}) tag.KeyInsert(Key(k, ++rec));
  std::vector<std::string> order;
  for (int32_t r = tag.KeyRead(RecFirst); r != 0; r = tag.KeyRead(RecNext)) order.emplace_back(tag.CurKey.View());
  EXPECT_EQ(order, (std::vector<std::string>{"ZED", "SMYTHE", "SMITHERS", "SMITH", "SMALL", "BAKER", "ADAMS"}));
  file_.ExactSeek = true;
  EXPECT_EQ(tag.KeyFind(Key("SMALL")), 3);
  // A partial key finds the first key of its group in the tag's order.
  file_.ExactSeek = false;
  EXPECT_EQ(tag.KeyFind(Key("SMI")), 7);
  EXPECT_EQ(tag.KeyRead(RecNext), 1);
  EXPECT_EQ(tag.KeyFind(Key("SM")), 5);
}

// Pages of 40 entries with long runs of equal keys: every seek lands where a
// walk of the whole tag says it must, in both orders.
TEST_F(FrameworkTest, SeeksOnWidePagesAgreeWithTheWalk) {
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    file_.Tags.FreeAll();
    file_.pages.clear();
    SetUp();
    MemTag& tag = NewTag(40);
    tag.Descending = descending;
    std::mt19937 rng(11);
    const std::vector<std::string> words = {"A", "AB", "ABC", "ABD", "B", "BA", "BAA", "C", "CC", "D"};
    for (int32_t rec = 1; rec <= 900; ++rec) ASSERT_TRUE(tag.KeyInsert(Key(words[rng() % words.size()], rec)));
    const auto walk = WalkForward(tag);
    ASSERT_EQ(walk.size(), 900u);
    ASSERT_GE(Depth(), 2);
    for (const std::string& word : words) {
      SCOPED_TRACE(word);
      const auto first = std::find_if(walk.begin(), walk.end(), [&](const auto& e) { return e.first == word; });
      file_.ExactSeek = true;
      if (first == walk.end()) {
        EXPECT_EQ(tag.KeyFind(Key(word)), 0);
        continue;
      }
      EXPECT_EQ(tag.KeyFind(Key(word)), first->second);
      // Each record of the word is found by its number; a number it lacks is not.
      for (auto e = first; e != walk.end() && e->first == word; ++e)
        EXPECT_EQ(tag.KeyFind(Key(word, e->second)), e->second);
      EXPECT_EQ(tag.KeyFind(Key(word, 901)), 0);
      // A partial key stands on the first entry, in the tag's order, that begins with it.
      file_.ExactSeek = false;
      const auto prefixed =
          std::find_if(walk.begin(), walk.end(), [&](const auto& e) { return e.first.rfind(word, 0) == 0; });
      EXPECT_EQ(tag.KeyFind(Key(word)), prefixed->second);
    }
  }
}

TEST(IndexKeyText, LengthWithoutTrailingSpaces) {
  const struct {
    std::string text;
    size_t length;
  } cases[] = {
      {"", 0},
      {"        ", 0},
      {"A", 1},
      {"A       ", 1},
      {"        A", 9},
      {"AB CD" + std::string(35, ' '), 5},
      {std::string(17, 'X'), 17},
      {" X" + std::string(16, ' '), 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LengthWithoutTrailingSpaces(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.length)
        << '"' << c.text << '"';
}

TEST_F(FrameworkTest, KeySyncRepositionsOrReports) {
  MemTag& tag = NewTag(3);
  for (int32_t i = 1; i <= 5; ++i) tag.KeyInsert(Key(std::string(1, char('A' + i)), i));
  tag.KeyRead(RecFirst);
  tag.KeySync(1, false);  // nothing to do
  EXPECT_TRUE(errors_.Reports().empty());
  tag.KeySync(3, false);  // no table: the tag goes to the top and reports
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Code, ecBadIndexFile);
  EXPECT_EQ(errors_.Reports()[0].SubCode, scTagSync);
  // The tag ends on its first key, not on record 3, which was asked for.
  EXPECT_EQ(tag.CurKey.Ref, 1);
}

TEST_F(FrameworkTest, DateToKeyText) {
  MemTag& tag = NewTag(3);
  char type = 'D';
  // A date becomes its Julian day number, right-aligned in eight characters; text already in that
  // form passes unchanged, and blank, malformed or impossible dates such as month 13 give eight
  // blanks.
  EXPECT_EQ(tag.DateToKeyText("20000101", type), " 2451545");
  EXPECT_EQ(tag.DateToKeyText("        ", type), "        ");
  EXPECT_EQ(tag.DateToKeyText(" 2451545", type), " 2451545");
  EXPECT_EQ(tag.DateToKeyText("abc", type), "        ");
  EXPECT_EQ(tag.DateToKeyText("20001345", type), "        ");
}

// ---------------------------------------------------------------- Damage

TEST_F(FrameworkTest, LoopOfPagesEndsWithAReport) {
  // Interior root 1 whose entries point at itself and at a leaf 2.
  file_.pages[1] = MemPage{false, {{1, "M"}, {2, ""}}};
  file_.pages[2] = MemPage{true, {{7, "X"}}};
  MemTag& tag = NewTag(3);
  // The first entry leads back to page 1, which is reported and passed over, so the walk goes on
  // to leaf 2.
  EXPECT_EQ(tag.KeyRead(RecFirst), 7);
  EXPECT_FALSE(errors_.Reports().empty());
  EXPECT_EQ(errors_.Reports()[0].Code, ecBadIndexFile);
  EXPECT_EQ(errors_.Reports()[0].SubCode, scInform);
  errors_.Clear();
  // A sorts below M, so the seek is led into the looping entry and finds nothing.
  EXPECT_EQ(tag.KeyFind(Key("A")), 0);
  EXPECT_EQ(tag.KeyRead(RecLast), 7);
  EXPECT_EQ(tag.KeyRead(RecPrevious), 0);
}

TEST_F(FrameworkTest, PageWithTwoParentsIsWalkedOnce) {
  // Leaf 2 is reached from the root and again from interior page 3: a damaged
  // file whose pages share children, which nested deeply would make a walk
  // exponential.
  file_.pages[1] = MemPage{false, {{2, "C"}, {3, ""}}};
  file_.pages[2] = MemPage{true, {{1, "A"}, {2, "C"}}};
  file_.pages[3] = MemPage{false, {{4, "M"}, {2, ""}}};
  file_.pages[4] = MemPage{true, {{3, "M"}}};
  MemTag& tag = NewTag(3);
  std::vector<int32_t> seen;
  for (int32_t r = tag.KeyRead(RecFirst); r != 0; r = tag.KeyRead(RecNext)) seen.push_back(r);
  // Leaf 2 gives records 1 and 2, page 4 gives 3, and the second way to leaf 2 adds nothing.
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  ASSERT_FALSE(errors_.Reports().empty());
  EXPECT_EQ(errors_.Reports()[0].Code, ecBadIndexFile);
}

TEST_F(FrameworkTest, MissingChildEndsThatSubtree) {
  file_.PageCount = 10;
  // Page 99 is neither in the map nor within PageCount; the entries on both sides of it lead to
  // good leaves.
  file_.pages[1] = MemPage{false, {{2, "C"}, {99, "M"}, {3, ""}}};
  file_.pages[2] = MemPage{true, {{1, "A"}, {2, "C"}}};
  file_.pages[3] = MemPage{true, {{3, "P"}, {4, "Z"}}};
  MemTag& tag = NewTag(3);
  std::vector<int32_t> seen;
  for (int32_t r = tag.KeyRead(RecFirst); r != 0; r = tag.KeyRead(RecNext)) seen.push_back(r);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_FALSE(errors_.Reports().empty());
  file_.ExactSeek = true;
  EXPECT_EQ(tag.KeyFind(Key("Z")), 4);
  // H lies above C and not above M, so its only way down is the missing page, while Z goes through
  // the last, empty key to page 3.
  EXPECT_EQ(tag.KeyFind(Key("H")), 0);
}

}  // namespace
