// Tables for the index tests: an empty dBase file written byte by byte, and a
// table object whose formula hook computes the keys of a few fixed
// expressions, so that index behaviour is tested without the evaluator.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/strings.h"
#include "engine/index/indexfile.h"
#include "engine/index/indexkey.h"
#include "engine/index/indextable.h"
#include "engine/index/indextag.h"
#include "engine/storage/dates.h"
#include "engine/storage/dbffile.h"
#include "tests/support/dbf_image.h"
#include "tests/support/testing.h"

namespace cvindextest {

struct FieldDef {
  std::string name;
  char type;
  int length;
  int decimals;
};

// An empty dBase table without memo.
inline void WriteEmptyTable(const std::string& path, const std::vector<FieldDef>& fields) {
  cvtest::DbfImageSpec spec;
  uint32_t recordLength = 1;
  for (const auto& f : fields) {
    spec.Fields.push_back({f.name, f.type, uint8_t(f.length), uint8_t(f.decimals)});
    recordLength += uint32_t(f.length);
  }
  spec.RecordLength = uint16_t(recordLength);
  cvtest::WriteDbfImage(path, spec);
}

// Expressions the hook knows: a field name gives the field's text (a date as
// the day-number text of an MDX tag); LIVE gives T for a record that is active
// and not deleted. Index upkeep runs on every write, as the table handler does it.
class KeyTable : public TcvDBFFile, public TcvIndexOwner {
 public:
  KeyTable(const std::string& name, uint8_t mode = 2) : TcvDBFFile(name, mode) {}
  ~KeyTable() override { Close(); }

  bool FormulaHook(std::string_view, std::string_view expression, bool& chg, char& typ, std::string& result) override {
    ++hookCalls;
    chg = false;
    if (expression == "LIVE") {
      const int32_t active = FieldIndex("ACTIVE");
      result = (!IsDeleted() && active > 0 && GetLogical(active)) ? "T" : "F";
      typ = 'C';
      chg = FieldChanged[0] != 0 || (active > 0 && FieldChanged[size_t(active)] != 0);
      return true;
    }
    const int32_t k = FieldIndex(expression);
    if (k == 0) return false;
    result = GetText(k);
    typ = FieldType(k);
    chg = FieldChanged[size_t(k)] != 0;
    if (typ == 'D') {
      const int32_t day = StorageToDayNumber(result);
      if (day > 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%8d", day);
        result = text;
      } else {
        result = "~       ";
      }
    }
    if (typ == 'L') typ = 'C';
    return true;
  }

  bool Notify(int32_t event, int32_t value) override {
    TcvDBFFile::Notify(event, value);
    if (event == evAfterWrite)
      for (TcvIndexFile* f : indexes) f->UpdateAllTags(CurrentRecord, value == 0);
    return true;
  }

  bool IndexExactMatch() const override { return exact; }
  void StatusHook(int32_t a, int32_t b, int32_t c) override { status.push_back({a, b, c}); }

  std::vector<TcvIndexFile*> indexes;
  bool exact = true;
  int hookCalls = 0;
  std::vector<std::vector<int32_t>> status;
};

// A fixture index and its table, copied to a scratch folder so that the
// fixtures stay as they are: the index and every file of the table's base name.
struct FixtureCopy {
  cvtest::TempDir dir;
  std::string index;
  std::unique_ptr<TcvDBFFile> table;  // none without a table, or when it does not open
};

// tableSource may be empty: the index alone.
inline void CopyFixture(const std::filesystem::path& indexSource, const std::filesystem::path& tableSource,
                        FixtureCopy& copy) {
  copy.index = copy.dir.Copy(indexSource);
  if (tableSource.empty()) return;
  for (const auto& e : std::filesystem::directory_iterator(tableSource.parent_path()))
    if (cvtest::SameStem(e.path(), tableSource) && e.path() != indexSource) copy.dir.Copy(e.path());
  copy.table = std::make_unique<TcvDBFFile>(copy.dir.File(tableSource.filename().string()), 0);
  if (copy.table->ObjType != otDBFFile || !copy.table->OpenTable()) copy.table.reset();
}

// CARDECK.DBF of the format tests: NAME C(nameWidth), AMOUNT N(amountWidth,2)
// and BORN D, empty and open.
inline std::unique_ptr<KeyTable> OpenCardTable(const std::string& path, int nameWidth, int amountWidth) {
  WriteEmptyTable(path, {{"NAME", 'C', nameWidth, 0}, {"AMOUNT", 'N', amountWidth, 2}, {"BORN", 'D', 8, 0}});
  auto t = std::make_unique<KeyTable>(path);
  EXPECT_EQ(t->ObjType, otDBFFile);
  EXPECT_TRUE(t->OpenTable());
  return t;
}

inline std::string CardName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "NAME%02d", n);
  return name;
}

// Appends card i: the name of number nameNumber, the amount i * 1.25 (negative
// for odd i), and a date but on every third card.
inline void AppendCard(KeyTable& t, int i, int nameNumber) {
  t.BlankRecord();
  t.PutTextByName("NAME", CardName(nameNumber));
  t.PutNumberByName("AMOUNT", (i % 2 ? -1 : 1) * i * 1.25L);
  t.PutDateByName("BORN", i % 3 ? 2451545 + i : 0);
  EXPECT_TRUE(t.Append());
}

// What a tag says of its keys: their type and length, the size of an entry
// and the entries a page holds.
struct KeyShape {
  char type;
  int keyLength, entrySize, maxKeys;
};

inline void ExpectKeyShape(const TcvIndexTag& tag, const KeyShape& want) {
  SCOPED_TRACE(tag.TagName);
  EXPECT_EQ(tag.KeyType, want.type);
  EXPECT_EQ(tag.KeyLength, want.keyLength);
  EXPECT_EQ(tag.EntrySize, want.entrySize);
  EXPECT_EQ(tag.MaxKeys, want.maxKeys);
}

inline std::unique_ptr<TcvIndexKey> MakeKey(std::string_view text, int32_t ref = -1) {
  auto k = std::make_unique<TcvIndexKey>();
  k->SetKeyText(text);
  k->Ref = ref;
  return k;
}

}  // namespace cvindextest
