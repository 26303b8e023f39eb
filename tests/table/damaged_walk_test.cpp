// A tag entry for a record the table does not have: walks through the table
// handler in both directions end, pass over the entry and report it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

using cvtabletest::FieldSpec;
using cvtabletest::Record;
using cvtabletest::WriteTable;

namespace {

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10}};
// File order and key order agree here: ALPHA is record 1, DELTA record 4 and ECHO record 5, so the
// walks below can be checked as plain lists of record numbers.
const std::vector<std::string> kNames = {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"};

TEST(DamagedWalkTest, EntryBeyondTheTableIsPassedOver) {
  // The formats whose leaf entries keep the record number just in front of the key.
  for (const std::string file : {"T.MDX", "T.NDX", "T.NTX"}) {
    SCOPED_TRACE(file);
    cvtest::TempDir dir;
    std::vector<std::string> records;
    for (const auto& name : kNames) records.push_back(Record(kFields, {name}));
    WriteTable(dir.File("T.DBF"), kFields, records);
    {
      TcvTableHandler t(dir.File("T.DBF"), cvfs::fmReadWrite);
      ASSERT_EQ(t.ObjType, otTableHandler);
      ASSERT_TRUE(t.OpenTable());
      t.CreateIndex(file, "NAME", "NAME", "", 1, 0);
      // The index has to be complete on disk before its bytes are read and patched below, so the
      // building handler is closed and its scope ended first.
      t.Close();
    }
    auto bytes = cvtest::ReadFileBytes(dir.File(file));
    std::string key = "DELTA";
    // The search uses the key padded to the field width of 10, so it matches the whole stored key
    // and not just the five letters.
    key.resize(10, ' ');
    const auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
    ASSERT_NE(at, bytes.end());
    const size_t pos = size_t(at - bytes.begin());
    ASSERT_GE(pos, 4u);
    // DELTA is record 4, so finding 4 in the four bytes before the key shows that the patch will
    // hit the record number and nothing else.
    ASSERT_EQ(cvbytes::GetU32LE(&bytes[pos - 4]), 4u);
    // The table has five records, so 99 points past its end while the key itself stays intact.
    cvbytes::PutU32LE(&bytes[pos - 4], 99);
    cvtest::WriteFileBytes(dir.File(file), bytes);

    cvtest::ErrorRecorder errors;
    TcvTableHandler t(dir.File("T.DBF"), cvfs::fmReadWrite);
    ASSERT_TRUE(t.OpenTable());
    ASSERT_EQ(t.OpenIndexFile(file), 0);
    ASSERT_GT(t.SelectTag(t.TagByOrdinal(1)->TagName, false), 0);
    std::vector<int32_t> forward, backward;
    // The limit of 20 stops a walk that never raises its end flag, so such a failure shows up as a
    // wrong list instead of a hang.
    for (t.GoTo(RecFirst); !t.EndOfTable && forward.size() < 20; t.GoTo(RecNext)) forward.push_back(t.CurrentRecord);
    for (t.GoTo(RecLast); !t.BeginningOfTable && backward.size() < 20; t.GoTo(RecPrevious))
      backward.push_back(t.CurrentRecord);
    // Only record 4 drops out; ECHO, whose entry follows the damaged one, must still be reached.
    EXPECT_EQ(forward, (std::vector<int32_t>{1, 2, 3, 5}));
    EXPECT_EQ(backward, (std::vector<int32_t>{5, 3, 2, 1}));
    const bool reported = std::any_of(errors.Reports().begin(), errors.Reports().end(),
                                      [](const cvtest::Report& r) { return r.Code == 2112 && r.SubCode == -7; });
    EXPECT_TRUE(reported);
    t.Close();
  }
}

}  // namespace
