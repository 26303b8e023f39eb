#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/db/memdataset.h"

namespace cvdb::test {
namespace {

// A dataset appending a new record, so every field can be written.
struct Appending {
  MemDataSet ds{2};
  Appending() {
    ds.Open();
    ds.Append();
  }
  TField& F(const char* name) { return ds.FieldByName(name); }
};

struct RoundTrip {
  const char* field;
  const char* input;
  const char* shown;  // AsString afterwards
};

class TextRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(TextRoundTrip, StoresAndShowsTheValue) {
  const auto [field, input, shown] = GetParam();
  Appending a;
  a.F(field).SetAsString(input);
  EXPECT_EQ(a.F(field).AsString(), shown);
  EXPECT_EQ(a.F(field).IsNull(), std::string(shown).empty() && a.F(field).DataType() != TFieldType::Memo);
}

INSTANTIATE_TEST_SUITE_P(Values, TextRoundTrip,
                         ::testing::Values(RoundTrip{"NAME", "Smith", "Smith"},
                                           RoundTrip{"NAME", "ABCDEFGHIJKL", "ABCDEFGHIJ"},
                                           // one stored byte each: ten of the eleven fit
                                           RoundTrip{"NAME", "ééééééééééé", "éééééééééé"}, RoundTrip{"NAME", "", ""},
                                           RoundTrip{"QTY", " 42 ", "42"}, RoundTrip{"QTY", "-7", "-7"},
                                           RoundTrip{"QTY", "", ""}, RoundTrip{"PRICE", "0.1", "0.1"},
                                           RoundTrip{"PRICE", "2.50", "2.5"}, RoundTrip{"PRICE", "1e20", "1e+20"},
                                           RoundTrip{"OK", "y", "True"}, RoundTrip{"OK", "False", "False"},
                                           RoundTrip{"OK", "", ""}, RoundTrip{"BORN", "2000-02-29", "2000-02-29"},
                                           RoundTrip{"BORN", "0001-01-01", "0001-01-01"},
                                           RoundTrip{"SEEN", "2024-05-06 07:08:09.010", "2024-05-06 07:08:09.010"},
                                           RoundTrip{"SEEN", "2024-05-06T07:08", "2024-05-06 07:08:00"},
                                           RoundTrip{"NOTES", "line one\nline two", "line one\nline two"}));

struct Refusal {
  const char* field;
  const char* before;  // a value the field holds first
  const char* input;
  const char* message;
};

class TextRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(TextRefusal, RaisesAndKeepsTheOldValue) {
  const auto [field, initial, input, message] = GetParam();
  Appending a;
  a.F(field).SetAsString(initial);
  const std::string before = a.F(field).AsString();
  try {
    a.F(field).SetAsString(input);
    ADD_FAILURE() << "accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), message);
  }
  EXPECT_EQ(a.F(field).AsString(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TextRefusal,
    ::testing::Values(Refusal{"QTY", "1", "4x", "'4x' is not a valid integer value"},
                      Refusal{"QTY", "1", "3000000000", "'3000000000' is not a valid integer value"},
                      Refusal{"PRICE", "1", "1,5", "'1,5' is not a valid floating point value"},
                      Refusal{"OK", "T", "maybe", "'maybe' is not a valid boolean value"},
                      Refusal{"SEEN", "2000-01-01", "2001-02-29", "'2001-02-29' is not a valid date"},
                      Refusal{"SEEN", "2000-01-01", "2001-02-28 24:00", "'2001-02-28 24:00' is not a valid date"},
                      Refusal{"NAME", "Ann", "Price €5",
                              "Field 'NAME' cannot hold the character '€' in the table's code page"}));

TEST(Fields, ConvertBetweenTheirTypes) {
  Appending a;
  a.F("NAME").SetAsString(" 42");
  EXPECT_EQ(a.F("NAME").AsInteger(), 42);
  EXPECT_DOUBLE_EQ(a.F("NAME").AsFloat(), 42);
  EXPECT_THROW(a.F("NAME").AsBoolean(), EDatabaseError);
  a.F("NAME").SetAsBoolean(true);
  EXPECT_TRUE(a.F("NAME").AsBoolean());
  struct Rounding {
    double value;
    int32_t integer;
    const char* text;
  };
  for (const Rounding& r :
       {Rounding{2.5, 2, "2.5"}, Rounding{3.5, 4, "3.5"}, Rounding{-0.5, 0, "-0.5"},
        Rounding{1.0 / 3, 0, "0.33333333333333331"}, Rounding{0.1 + 0.2, 0, "0.30000000000000004"}}) {
    a.F("PRICE").SetAsFloat(r.value);
    EXPECT_EQ(a.F("PRICE").AsInteger(), r.integer) << r.value;
    EXPECT_EQ(a.F("PRICE").AsString(), r.text);
  }
  a.F("QTY").SetAsFloat(6.5);
  EXPECT_EQ(std::get<int64_t>(a.F("QTY").Value()), 6);
  a.F("QTY").SetValue(TVariant(std::string("12")));
  EXPECT_DOUBLE_EQ(a.F("QTY").AsFloat(), 12);
  a.F("BORN").SetAsDateTime(double(730120) * MSecsPerDay + 5000);
  EXPECT_EQ(a.F("BORN").AsString(), "2000-01-01");
  EXPECT_DOUBLE_EQ(a.F("BORN").AsDateTime(), double(730120) * MSecsPerDay);
  a.F("OK").SetValue(TVariant(int64_t(0)));
  EXPECT_EQ(a.F("OK").Value(), TVariant(false));
  a.F("OK").Clear();
  EXPECT_TRUE(VarIsNull(a.F("OK").Value()));
}

TEST(Fields, ValidateSeesTheNewValueAndMayRefuseIt) {
  Appending a;
  TField& qty = a.F("QTY");
  qty.SetAsInteger(5);
  std::vector<TVariant> seen;
  qty.OnValidate = [&](TField& f) {
    seen.push_back(f.Value());
    if (f.AsInteger() < 0) DatabaseError("no negative quantities");
  };
  qty.SetAsInteger(8);
  EXPECT_THROW(qty.SetAsInteger(-1), EDatabaseError);
  qty.Clear();
  EXPECT_EQ(seen, (std::vector<TVariant>{int64_t(8), int64_t(-1), TVariant()}));
  EXPECT_TRUE(qty.IsNull());
  EXPECT_EQ(qty.ValidateBuffer(), nullptr);
}

TEST(Fields, ReadOnlyAndClosedAndWrongModeWritesAreRefused) {
  MemDataSet ds(2);
  ds.Open();
  TField& name = ds.FieldByName("NAME");
  EXPECT_THROW(name.SetAsString("X"), EDatabaseError);  // browsing
  ds.Edit();
  name.ReadOnly = true;
  name.DisplayLabel = "Surname";
  try {
    name.SetAsString("X");
    ADD_FAILURE() << "written";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Surname' cannot be modified");
  }
  EXPECT_FALSE(name.CanModify());
  EXPECT_TRUE(ds.FieldByName("QTY").CanModify());
  EXPECT_FALSE(ds.FieldByName("QTY").Calculated());
  ds.Cancel();
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 0);
}

TEST(Fields, OldAndNewValueAndTransliteration) {
  MemDataSet ds(2);
  ds.Open();
  TField& name = ds.FieldByName("NAME");
  EXPECT_TRUE(name.Transliterate);
  EXPECT_TRUE(ds.FieldByName("NOTES").Transliterate);
  EXPECT_FALSE(ds.FieldByName("QTY").Transliterate);
  ds.Edit();
  name.SetAsString("Zoë");
  EXPECT_EQ(std::get<std::string>(name.OldValue()), "R0");
  EXPECT_EQ(std::get<std::string>(name.NewValue()), "Zoë");
  EXPECT_EQ(ds.State(), TDataSetState::Edit);
  EXPECT_EQ(static_cast<TStringField&>(name).RawText(), "Zo\xEB");
  name.Transliterate = false;
  name.SetAsString("Zoë1234567");  // 11 bytes of UTF-8: the cut keeps the ë whole
  EXPECT_EQ(name.AsString(), "Zoë123456");
  name.SetAsString("123456789ë");  // the ë would be split: it is left out
  EXPECT_EQ(name.AsString(), "123456789");
}

TEST(Fields, MemoGoesThroughABlobStream) {
  Appending a;
  TField& notes = a.F("NOTES");
  const std::string long_text(10000, 'x');
  notes.SetAsString(long_text);
  EXPECT_EQ(notes.AsString(), long_text);
  EXPECT_TRUE(a.ds.Modified());
  auto stream = a.ds.CreateBlobStream(notes, TBlobStreamMode::Read);
  stream->Seek(9990, soBeginning);
  EXPECT_EQ(stream->Size(), 10000);
  EXPECT_EQ(stream->Position(), 9990);
  EXPECT_EQ(stream->ReadAll(), std::string(10, 'x'));
  EXPECT_THROW(a.ds.CreateBlobStream(a.F("QTY"), TBlobStreamMode::Read), EDatabaseError);
  a.ds.Post();
  EXPECT_EQ(a.ds.rows.back().notes, long_text);
}

TEST(Fields, DefinitionsAndDefaultFieldsFollowTheSource) {
  MemDataSet ds(1);
  ds.Open();
  ASSERT_EQ(ds.FieldDefs().Count(), 7);
  EXPECT_EQ(ds.FieldDefs().Find("born")->FieldNo, 5);
  EXPECT_EQ(ds.FieldDefs().Find("nothing"), nullptr);
  const TFieldType types[] = {TFieldType::String, TFieldType::Integer,  TFieldType::Float, TFieldType::Boolean,
                              TFieldType::Date,   TFieldType::DateTime, TFieldType::Memo};
  const int32_t sizes[] = {11, 4, 8, 1, 4, 8, 0};
  for (int32_t i = 0; i < ds.FieldCount(); ++i) {
    EXPECT_EQ(ds.Fields(i).DataType(), types[i]);
    EXPECT_EQ(ds.Fields(i).DataSize(), sizes[i]);
    EXPECT_EQ(ds.Fields(i).FieldNo(), i + 1);
  }
  EXPECT_TRUE(ds.DefaultFields());
  EXPECT_STREQ(FieldTypeName(TFieldType::DateTime), "DateTime");
  EXPECT_EQ(&ds.FieldByName("qty"), &ds.Fields(1));
  try {
    ds.FieldByName("NOPE");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'NOPE' not found");
  }
}

}  // namespace
}  // namespace cvdb::test
