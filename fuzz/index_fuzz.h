// The index harnesses: the input is an index file of a small valid table. It
// is opened through the table handler; every tag is walked both ways to its
// end (no step cap: a walk that does not end is a finding, caught by the
// fuzzer's timeout), searched for a few keys, kept up to date through an
// append and a rewrite, and rebuilt. One harness per format names its file.
//
// With CARDECK_FUZZ_SEEDS set to a directory, a harness first writes sound
// index files of the same table there, a starting corpus for the fuzzer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/fileservices.h"
#include "engine/table/tablehandler.h"
#include "fuzz/fuzz_support.h"

namespace cvfuzz {

struct IndexFormat {
  const char* FileName;  // beside T.DBF; the extension picks the format
  bool ManyTags;         // single-order formats get one tag per seed file
};

inline void WriteIndexTable() {
  static const std::vector<FieldSpec> fields = {{"NAME", 'C', 10}, {"AGE", 'N', 3}, {"BORN", 'D', 8}, {"OK", 'L', 1}};
  const std::vector<std::string> records = {" ALICE      3419800101T", " BOB        2719950612F",
                                            "*CAROL      5119700230T", " DAVE         20011231?",
                                            " EVE       10019000101T", " ALICE        2        T"};
  WriteBytes(File("T.DBF"), TableImage(0x03, fields, records));
}

inline void WriteIndexSeeds(const IndexFormat& format, const std::string& dir) {
  struct Tag {
    const char* name;
    const char* key;
    const char* forExpr;
    int32_t duplicates;
    int32_t sort;
  };
  std::vector<std::vector<Tag>> sets = {
      {{"NAME", "NAME", "", 1, 0}},
      {{"NAME", "NAME", "", 1, 0}, {"AGE", "AGE", "", 1, 1}, {"BORN", "BORN", "", 1, 0}},
      {{"UPNAME", "UPPER(NAME)+STR(AGE,3)", "OK", 0, 0}, {"DAYS", "DTOS(BORN)", ".NOT.DELETED()", 1, 1}},
  };
  if (!format.ManyTags) {
    std::vector<std::vector<Tag>> single;
    for (const auto& set : sets)
      for (const auto& tag : set) single.push_back({tag});
    sets = single;
  }
  std::filesystem::create_directories(dir);
  const std::string ext = std::filesystem::path(format.FileName).extension().string();
  int n = 0;
  for (const auto& set : sets) {
    ClearDir();
    WriteIndexTable();
    {
      TcvTableHandler t(File("T.DBF"), cvfs::fmReadWrite);
      if (t.ObjType != otTableHandler || !t.OpenTable()) continue;
      for (const auto& tag : set)
        t.CreateIndex(format.FileName, tag.name, tag.key, tag.forExpr, tag.duplicates, tag.sort);
      t.Close();
    }
    std::error_code ec;
    std::filesystem::copy_file(File(format.FileName), dir + "/seed" + std::to_string(++n) + ext,
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  ClearDir();
}

inline void WalkIndex(TcvTableHandler& t) {
  for (t.GoTo(RecFirst); !t.EndOfTable; t.GoTo(RecNext)) t.GetText(1);
  for (t.GoTo(RecLast); !t.BeginningOfTable; t.GoTo(RecPrevious)) t.GetText(1);
  t.SkipBy(3);
  t.SkipBy(-5);
  for (const char* key : {"ALICE", "B", "ZZZ", "", " 27", "19950612", "2451545"}) t.FindKey(key);
}

inline int IndexInitialize(const IndexFormat& format) {
  Setup();
  if (const char* dir = std::getenv("CARDECK_FUZZ_SEEDS")) WriteIndexSeeds(format, dir);
  return 0;
}

inline int IndexInput(const IndexFormat& format, const uint8_t* data, size_t size) {
  WriteIndexTable();
  WriteBytes(File(format.FileName), data, size);
  {
    TcvTableHandler t(File("T.DBF"), cvfs::fmReadWrite);
    if (t.ObjType == otTableHandler && t.OpenTable() && t.OpenIndexFile(format.FileName) == 0) {
      t.UseDeleted = true;
      for (int32_t n = 1; n <= 48; ++n) {
        TcvIndexTag* tag = t.TagByOrdinal(n);
        if (tag == nullptr) break;
        const std::string name = tag->TagName;
        t.SelectTag(name, false);
        WalkIndex(t);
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
      WalkIndex(t);
      // Every tag built again from what its damaged header says.
      t.RebuildAllIndexes();
      WalkIndex(t);
      t.Close();
    }
  }
  ClearDir();
  return 0;
}

}  // namespace cvfuzz
