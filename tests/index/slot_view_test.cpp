// Keys compared where a page holds them: the byte comparison a search runs on
// page bytes answers as the buffer comparison does, and a node that keeps its
// page undecoded searches and hands out entries as one whose entries were
// decoded, for every key type and direction of the formats that keep pages so.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/buffer.h"
#include "engine/base/chartables.h"
#include "engine/index/cdxfile.h"
#include "engine/index/indexkey.h"
#include "engine/index/indexnode.h"
#include "engine/index/indextable.h"
#include "engine/index/indextag.h"
#include "engine/index/mdxfile.h"
#include "engine/index/ndxfile.h"
#include "tests/index/support.h"
#include "tests/support/testing.h"

using cvindextest::KeyTable;

namespace {

// Gives the expected answer by copying both keys into buffers. The lengths are cut to 16 bits,
// which the keys here, at most 48 bytes long, stay far below.
int Buffers(std::string_view a, std::string_view b, const uint8_t* table, uint8_t pad, int32_t& pos) {
  TcvBuffer x, y;
  x.SetBytes(a.data(), uint16_t(a.size()));
  y.SetBytes(b.data(), uint16_t(b.size()));
  return CompareBuffers(&x, &y, table, pad, pos);
}

struct CompareCase {
  std::string a;
  std::string b;
  uint8_t pad;
};

TEST(CompareKeyBytes, AnswersAsCompareBuffers) {
  // The pairs differ in length, in trailing pad bytes, by 0x1f, which is just under the space, or
  // late: the two alphabets part at index 25, beyond three words of eight bytes. Keys with zero
  // bytes need their length spelled out, as a plain literal would end at the first zero.
  const std::vector<CompareCase> cases = {
      {"", "", ' '},
      {"", "", 0},
      {"A", "", ' '},
      {"", "A", ' '},
      {"AB", "AB", ' '},
      {"AB", "AB  ", ' '},
      {"AB  ", "AB", ' '},
      {"AB", "ABC", ' '},
      {"ABC", "AB", ' '},
      {"AB\x1f", "AB", ' '},
      {"AB", "AB\x1f", ' '},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWXYz", ' '},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP          x", ' '},
      {"ABCDEFGHIJKLMNOP          x", "ABCDEFGHIJKLMNOP", ' '},
      {std::string("\x02\x35\x31", 3), std::string("\x02\x35", 2), 0},
      {std::string("\x02\x35", 2), std::string("\x02\x35\x00\x00", 4), 0},
      {std::string("\x01\xc9\x38\xff", 4), std::string("\x01\xc9\x38\x37\xff", 5), 0},
      {"abc", "ABC", ' '},
      {"abcdefghij", "ABCDEFGHIJ", ' '},
  };
  for (const uint8_t* table : {static_cast<const uint8_t*>(nullptr), cvUpperTable}) {
    for (const CompareCase& c : cases) {
      // Both positions start at the same odd value, so a comparison that leaves its position unset
      // where the other sets it shows up as a difference.
      int32_t wantPos = -7, gotPos = -7;
      const int want = Buffers(c.a, c.b, table, c.pad, wantPos);
      EXPECT_EQ(CompareKeyBytes(c.a, c.b, table, c.pad, gotPos), want) << c.a << "|" << c.b;
      EXPECT_EQ(gotPos, wantPos) << c.a << "|" << c.b;
    }
  }
  // Keys of few letters, padding among them, at every length up to three words.
  std::mt19937 rng(11);
  // The length 8 keeps the zero byte in the set. The space stands in it twice, so runs of padding
  // come up more often.
  const std::string letters("  AaBb\x00\xff", 8);
  auto random = [&] {
    std::string s(rng() % 25, ' ');
    for (char& ch : s) ch = letters[rng() % letters.size()];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string a = random();
    // Two random keys mostly part within the first bytes. Every other round b therefore begins
    // with a front of a, from nothing up to all of it, which moves the first difference further
    // back.
    std::string b = i % 2 ? random() : a.substr(0, rng() % (a.size() + 1)) + random();
    const uint8_t pad = i % 3 ? ' ' : 0;
    const uint8_t* table = i % 4 ? nullptr : cvUpperTable;
    int32_t wantPos = -7, gotPos = -7;
    const int want = Buffers(a, b, table, pad, wantPos);
    ASSERT_EQ(CompareKeyBytes(a, b, table, pad, gotPos), want) << i;
    ASSERT_EQ(gotPos, wantPos) << i;
  }
}

TEST(PageParents, KeepTheFirstParentUntilCleared) {
  TcvPageParents parents;
  // Enough pages to grow the table a few times, even ones as MDX hands out.
  for (int32_t page = 2; page <= 2000; page += 2) ASSERT_EQ(parents.Enter(page, page / 2), page / 2);
  // Entering a page again answers with the parent it already has: page 100 was entered with 50 and
  // still gives 50 when 7 is offered.
  for (int32_t page = 2; page <= 2000; page += 2) ASSERT_EQ(parents.Enter(page, 7), page / 2) << page;
  parents.clear();
  // Page 4 had parent 2 before the clear, so the answer 9 shows that the old entry is gone, and
  // the next line shows that 9 now stays. Clearing twice in a row below must leave the table just
  // as usable.
  EXPECT_EQ(parents.Enter(4, 9), 9);
  EXPECT_EQ(parents.Enter(4, 2), 9);
  EXPECT_EQ(parents.Enter(6, 1), 1);
  parents.clear();
  parents.clear();
  EXPECT_EQ(parents.Enter(4, 3), 3);
}

// A format, its key field and direction; records tells whether the root is a
// single leaf or an interior page (CDX leaves are decoded as they are read:
// its cases are trees).
enum class Format { Mdx, Ndx, Cdx };

// field picks the key type: NAME is text, AMOUNT a number, BORN a date. records is how many
// records KeptPage appends before the tag is created; KeptLeaf does not read it.
struct NodeCase {
  const char* name;
  Format format;
  const char* field;
  bool ascending;
  int records;
};

class KeptPage : public testing::TestWithParam<NodeCase> {
 protected:
  std::unique_ptr<KeyTable> MakeTable(int records) {
    auto t = cvindextest::OpenCardTable(dir_.File("CARDECK.DBF"), 20, 10);
    for (int i = 1; i <= records; ++i) {
      t->BlankRecord();
      // Equal keys, keys that are the front of others, blanks, negatives, no date.
      char name[32];
      // Record 9 gets N3X2 and record 10 gets N3, which is the front of it. The shorter format
      // leaves its second argument unused, which snprintf allows. Every eleventh name is blank,
      // and those are the equal text keys.
      std::snprintf(name, sizeof name, i % 5 == 0 ? "N%d" : "N%dX%d", i / 3, i % 7);
      t->PutTextByName("NAME", i % 11 == 0 ? "" : name);
      // Signs alternate, so record 4 gets 2.5 and record 5 gets -2.5. In the dates below, records
      // 2 and 3 share 2451546 and every fourth record has none.
      t->PutNumberByName("AMOUNT", (i % 2 ? -1 : 1) * (i / 2) * 1.25L);
      t->PutDateByName("BORN", i % 4 ? 2451545 + i / 2 : 0);
      EXPECT_TRUE(t->Append());
    }
    return t;
  }
  // The key texts the tag's expression gives for every record, then some
  // that are no record's.
  static std::vector<std::string> Texts(KeyTable& t, TcvIndexTag& tag) {
    // The probes are plain text for every key type; the caller must pass each through
    // KeyToIndexForm before searching. They include fronts of real names, numbers with and without
    // a sign, and texts that sort near either end.
    std::vector<std::string> texts = {"", "N", "N1", "N1X", "ZZZ", "-3", "0", "1.5", "999999", "       0", "~"};
    for (int32_t r = 1; r <= cvindextable::RecordCount(t); ++r) {
      // The key expression is evaluated on the table's current record, so the table has to move
      // first. A record whose expression fails adds no text.
      t.GoTo(r);
      std::string text;
      char type = 0;
      bool changed = false;
      if (tag.EvaluateExpression(tag.KeyExpr, text, type, changed)) texts.push_back(text);
    }
    return texts;
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

TEST_P(KeptPage, SearchesAsDecoded) {
  const NodeCase& c = GetParam();
  // The records are there before the tag is, so CreateTag builds the whole tree from them and the
  // root has its final shape when it is read.
  auto table = MakeTable(c.records);
  std::unique_ptr<TcvIndexFile> file;
  switch (c.format) {
    case Format::Mdx: file = std::make_unique<TcvMDXFile>(table.get(), "CARDECK", cvindex::kCreateMode); break;
    case Format::Ndx: file = std::make_unique<TcvNDXFile>(table.get(), "CARDECK", cvindex::kCreateMode); break;
    case Format::Cdx: file = std::make_unique<TcvCDXFile>(table.get(), "CARDECK", cvindex::kCreateMode); break;
  }
  ASSERT_TRUE(file->Opened);
  ASSERT_TRUE(file->CreateTag("K", c.field, "", c.ascending, false));
  // An NDX file holds a single index and is asked for it by position; the other two find theirs by
  // name.
  TcvIndexTag* tag = c.format == Format::Ndx ? file->TagAt(0) : file->FindTag("K");
  ASSERT_NE(tag, nullptr);
  const int32_t root = tag->ReadRootPage();
  ASSERT_GT(root, 0);
  const std::vector<std::string> texts = Texts(*table, *tag);
  TcvIndexKey form;
  for (const std::string& text : texts) {
    // KeyToIndexForm changes the key in place, so the text is set anew each round rather than
    // converted twice.
    form.SetKeyText(text);
    tag->KeyToIndexForm(form);
    // Records 4 and 11 begin the runs of blank dates and names.
    for (const int32_t recArg :
         {int32_t(-1), cvindex::kBehindEqualKeys, int32_t(4), int32_t(11), int32_t(c.records / 2)}) {
      for (const bool exact : {true, false}) {
        // Both nodes are made afresh for each search. A search moves Current, and a node that had
        // once been decoded would no longer test the undecoded path.
        TcvIndexNode kept(tag, root, nullptr);
        TcvIndexNode decoded(tag, root, nullptr);
        ASSERT_EQ(kept.ObjType, otIndexList);
        // The next line takes entry 0, so an empty root has to stop the test here.
        ASSERT_GT(decoded.Count(), 0);
        decoded.KeyAt(0);  // takes an entry: the page is decoded
        const int r = kept.Search(form, recArg, exact);
        EXPECT_EQ(r, decoded.Search(form, recArg, exact)) << text << " " << recArg << " " << exact;
        EXPECT_EQ(kept.Current, decoded.Current) << text;
        TcvIndexKey a, b;
        // The two answers are compared with each other and not required to be true, because a
        // probe can land behind the last entry, where there is no current key.
        EXPECT_EQ(kept.CurrentKey(a), decoded.CurrentKey(b));
        EXPECT_EQ(a.View(), b.View()) << text;
        EXPECT_EQ(a.Ref, b.Ref) << text;
      }
    }
  }
  // Every entry of the kept page, taken one by one, is the decoded one.
  TcvIndexNode kept(tag, root, nullptr);
  TcvIndexNode decoded(tag, root, nullptr);
  // Makes sure that the larger cases do test an interior page; if the tree stayed a single leaf
  // they would only repeat the small ones.
  if (c.records >= 200) {
    EXPECT_FALSE(kept.IsLeaf());
  }
  for (int32_t i = 0; i < decoded.Count(); ++i) {
    EXPECT_EQ(kept.RefAt(i), decoded.KeyAt(i)->Ref);
    // An interior entry is checked by its reference alone. On a leaf, GoCurrent puts the entry
    // into the tag's CurKey, which both nodes share, so it is compared before anything else can
    // move the tag.
    if (!kept.IsLeaf()) continue;
    kept.Current = i;
    EXPECT_TRUE(kept.GoCurrent());
    EXPECT_EQ(tag->CurKey.View(), decoded.KeyAt(i)->View()) << i;
  }
  tag->ReleasePath();
  EXPECT_TRUE(errors_.Reports().empty());
}

// A leaf kept undecoded takes inserts in its page bytes; what it then writes
// is byte for byte what the same page decoded and written whole gives, and
// it hands out the same entries.
// CDX leaves are decoded as they are read: MDX and NDX only.
class KeptLeaf : public KeptPage {};

TEST_P(KeptLeaf, InsertsInThePageWriteWhatADecodedPageWrites) {
  const NodeCase& c = GetParam();
  // Three records leave the leaf nearly empty, so the loop below covers inserts from a few entries
  // up to a full page.
  auto table = MakeTable(3);
  std::unique_ptr<TcvIndexFile> file;
  if (c.format == Format::Mdx)
    file = std::make_unique<TcvMDXFile>(table.get(), "CARDECK", cvindex::kCreateMode);
  else
    file = std::make_unique<TcvNDXFile>(table.get(), "CARDECK", cvindex::kCreateMode);
  ASSERT_TRUE(file->Opened);
  ASSERT_TRUE(file->CreateTag("K", c.field, "", c.ascending, false));
  TcvIndexTag* tag = c.format == Format::Ndx ? file->TagAt(0) : file->FindTag("K");
  ASSERT_NE(tag, nullptr);
  const int32_t root = tag->ReadRootPage();
  // The index was created as CARDECK with neither folder nor extension; the file is read back from
  // beside the table.
  const std::string indexPath = dir_.File(c.format == Format::Mdx ? "CARDECK.MDX" : "CARDECK.NDX");
  TcvIndexNode kept(tag, root, nullptr);
  TcvIndexNode decoded(tag, root, nullptr);
  ASSERT_TRUE(kept.IsLeaf());
  decoded.KeyAt(0);
  // Confirms that taking an entry dropped the page bytes. Otherwise both nodes would insert the
  // same way and the comparison would prove nothing.
  ASSERT_EQ(decoded.KeptPage(), nullptr);
  const std::vector<std::string> texts = Texts(*table, *tag);
  TcvIndexKey form;
  // Stops at MaxKeys, so no insert has to split the page. The texts are used in turn again and
  // again, which yields equal keys, and the reference 100 + i tells them apart from each other and
  // from records 1 to 3.
  for (size_t i = 0; kept.Count() < tag->MaxKeys; ++i) {
    form.SetKeyText(texts[i % texts.size()]);
    tag->KeyToIndexForm(form);
    form.Ref = int32_t(100 + i);
    for (TcvIndexNode* n : {&kept, &decoded}) {
      // InsertAt is given no position, so the search must come right before it to set the place
      // where the key belongs.
      n->Search(form, form.Ref, true);
      n->InsertAt(form, false);
    }
    ASSERT_NE(kept.KeptPage(), nullptr) << "the insert decoded the page";
    kept.WriteBack();
    // Both nodes stand for the same page of the same file, so the bytes have to be read before
    // decoded writes over them. The whole file is compared, which also catches a stray write
    // outside the page.
    const std::vector<uint8_t> written = cvtest::ReadFileBytes(indexPath);
    decoded.WriteBack();
    ASSERT_EQ(written, cvtest::ReadFileBytes(indexPath)) << "after insert " << i;
  }
  ASSERT_EQ(kept.Count(), decoded.Count());
  for (int32_t i = 0; i < decoded.Count(); ++i) {
    EXPECT_EQ(kept.RefAt(i), decoded.RefAt(i));
    // KeyAt decodes the kept node as well, so entries are taken from it only now that all inserts
    // are done.
    EXPECT_EQ(kept.KeyAt(i)->View(), decoded.KeyAt(i)->View()) << i;
  }
  EXPECT_TRUE(errors_.Reports().empty());
}

// The cases of 20 to 40 records are meant to fit one leaf, those of 200 and 400 to need a tree.
// Where a format has Down cases, they run the same comparison with descending order.
INSTANTIATE_TEST_SUITE_P(Formats, KeptPage,
                         testing::Values(NodeCase{"MdxText", Format::Mdx, "NAME", true, 20},
                                         NodeCase{"MdxTextDown", Format::Mdx, "NAME", false, 20},
                                         NodeCase{"MdxTextTree", Format::Mdx, "NAME", true, 200},
                                         NodeCase{"MdxTextTreeDown", Format::Mdx, "NAME", false, 200},
                                         NodeCase{"MdxNumber", Format::Mdx, "AMOUNT", true, 40},
                                         NodeCase{"MdxNumberDown", Format::Mdx, "AMOUNT", false, 200},
                                         NodeCase{"MdxDate", Format::Mdx, "BORN", true, 40},
                                         NodeCase{"MdxDateDown", Format::Mdx, "BORN", false, 200},
                                         NodeCase{"NdxText", Format::Ndx, "NAME", true, 20},
                                         NodeCase{"NdxTextTree", Format::Ndx, "NAME", true, 200},
                                         NodeCase{"NdxNumber", Format::Ndx, "AMOUNT", true, 30},
                                         NodeCase{"NdxNumberTree", Format::Ndx, "AMOUNT", true, 200},
                                         NodeCase{"NdxDateTree", Format::Ndx, "BORN", true, 200},
                                         NodeCase{"CdxTextTree", Format::Cdx, "NAME", true, 400},
                                         NodeCase{"CdxTextTreeDown", Format::Cdx, "NAME", false, 400},
                                         NodeCase{"CdxNumberTree", Format::Cdx, "AMOUNT", true, 400},
                                         NodeCase{"CdxDateTreeDown", Format::Cdx, "BORN", false, 400}),
                         [](const testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

// The record count is 0 throughout because the test makes its own three records. No case needs a
// tree, as inserts in page bytes concern leaves.
INSTANTIATE_TEST_SUITE_P(Formats, KeptLeaf,
                         testing::Values(NodeCase{"MdxText", Format::Mdx, "NAME", true, 0},
                                         NodeCase{"MdxTextDown", Format::Mdx, "NAME", false, 0},
                                         NodeCase{"MdxNumber", Format::Mdx, "AMOUNT", true, 0},
                                         NodeCase{"MdxNumberDown", Format::Mdx, "AMOUNT", false, 0},
                                         NodeCase{"MdxDate", Format::Mdx, "BORN", true, 0},
                                         NodeCase{"NdxText", Format::Ndx, "NAME", true, 0},
                                         NodeCase{"NdxNumber", Format::Ndx, "AMOUNT", true, 0},
                                         NodeCase{"NdxDate", Format::Ndx, "BORN", true, 0}),
                         [](const testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

}  // namespace
