// The input is the MDX file of a small valid table. It is opened through the
// table handler; every tag is walked both ways, searched for a few keys,
// kept up to date through an append and a rewrite, and rebuilt.
//
// With CARDECK_FUZZ_SEEDS set to a directory, the harness first writes sound
// MDX files of the same table there, a starting corpus for the fuzzer.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/fileservices.h"
#include "engine/table/tablehandler.h"
#include "fuzz/fuzz_support.h"

namespace {

// Steps per walk: a damaged sibling chain may never reach an end.
constexpr int32_t kMaxSteps = 100;

const std::vector<cvfuzz::FieldSpec> kFields = {
    {"NAME", 'C', 10}, {"AGE", 'N', 3}, {"BORN", 'D', 8}, {"OK", 'L', 1}};

void WriteTable() {
  std::vector<std::string> records = {
      " ALICE      3419800101T", " BOB        2719950612F", "*CAROL      5119700230T",
      " DAVE         20011231?", " EVE       10019000101T", " ALICE        2        T"};
  cvfuzz::WriteBytes(cvfuzz::File("T.DBF"), cvfuzz::TableImage(0x03, kFields, records));
}

void WriteSeeds(const std::string& dir) {
  struct Tag {
    const char* name;
    const char* key;
    const char* forExpr;
    int32_t duplicates;
    int32_t sort;
  };
  const std::vector<std::vector<Tag>> sets = {
      {{"NAME", "NAME", "", 1, 0}},
      {{"NAME", "NAME", "", 1, 0}, {"AGE", "AGE", "", 1, 1}, {"BORN", "BORN", "", 1, 0}},
      {{"UPNAME", "UPPER(NAME)+STR(AGE,3)", "OK", 0, 0}, {"DAYS", "DTOS(BORN)", ".NOT.DELETED()", 1, 1}},
  };
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const auto& set : sets) {
    cvfuzz::ClearDir();
    WriteTable();
    {
      TcvTableHandler t(cvfuzz::File("T.DBF"), cvfs::fmReadWrite);
      if (t.ObjType != otTableHandler || !t.OpenTable()) continue;
      for (const auto& tag : set) t.CreateIndex("T.MDX", tag.name, tag.key, tag.forExpr, tag.duplicates, tag.sort);
      t.Close();
    }
    std::error_code ec;
    std::filesystem::copy_file(cvfuzz::File("T.MDX"), dir + "/seed" + std::to_string(++n) + ".mdx",
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  cvfuzz::ClearDir();
}

void Walk(TcvTableHandler& t) {
  int32_t steps = 0;
  for (t.GoTo(RecFirst); !t.EndOfTable && steps < kMaxSteps; t.GoTo(RecNext), ++steps) t.GetText(1);
  steps = 0;
  for (t.GoTo(RecLast); !t.BeginningOfTable && steps < kMaxSteps; t.GoTo(RecPrevious), ++steps) t.GetText(1);
  t.SkipBy(3);
  t.SkipBy(-5);
  for (const char* key : {"ALICE", "B", "ZZZ", "", " 27", "19950612", "2451545"}) t.FindKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cvfuzz::Setup();
  if (const char* dir = std::getenv("CARDECK_FUZZ_SEEDS")) WriteSeeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteTable();
  cvfuzz::WriteBytes(cvfuzz::File("T.MDX"), data, size);
  {
    TcvTableHandler t(cvfuzz::File("T.DBF"), cvfs::fmReadWrite);
    if (t.ObjType == otTableHandler && t.OpenTable() && t.OpenIndexFile("T.MDX") == 0) {
      t.UseDeleted = true;
      for (int32_t n = 1; n <= 48; ++n) {
        TcvIndexTag* tag = t.TagByOrdinal(n);
        if (tag == nullptr) break;
        const std::string name = tag->TagName;
        t.SelectTag(name, false);
        Walk(t);
      }
      // Index upkeep under the first tag's order: a new record, then a rewrite.
      if (TcvIndexTag* first = t.TagByOrdinal(1)) t.SelectTag(first->TagName, false);
      t.BlankRecord();
      t.PutText(1, "FRANK");
      t.PutText(2, " 44");
      t.PutText(3, "19800515");
      t.PutText(4, "T");
      t.Append();
      if (t.GoTo(2)) {
        t.PutText(1, "AARON");
        t.WriteCurrent();
      }
      Walk(t);
      // Every tag built again from what its damaged header says.
      t.RebuildAllIndexes();
      Walk(t);
      t.Close();
    }
  }
  cvfuzz::ClearDir();
  return 0;
}
