/*
 * Evaluates expressions on small tables made from bytes and checks the result text, type letter,
 * changed mark and error reports. TableFile writes and opens a table, Eval() runs one expression
 * under its own error recorder, and the CardTable fixture takes a long list of cases along that
 * path. FakeTag plays the part of an index tag and HookTable that of a table with its own
 * formulas. Later tests compare key forms with the general evaluation, count their allocations and
 * check declared widths. Evaluation reads the table's current record, so GoTo() has to come first.
 */
#include "engine/expr/evaluator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/chartables.h"
#include "engine/expr/expression.h"
#include "engine/storage/dates.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/dbflayout.h"
#include "tests/expr/allocation_count.h"
#include "tests/support/dbf_image.h"
#include "tests/support/testing.h"

namespace {

using cvtest::DbfField;

// Works both ways: shorter text gets blanks, longer text is cut to n characters.
std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// Order and widths have to agree with CardRecord(). COMPANYNAM has ten characters, the longest
// name a dBase III field can have, and is there for the case that asks for the longer companyname.
const std::vector<DbfField> kCardFields = {
    {"NAME", 'C', 10, 0},  {"FIRST", 'C', 8, 0}, {"CITY", 'C', 12, 0},      {"STATE", 'C', 2, 0},
    {"AMOUNT", 'N', 8, 2}, {"COUNT", 'N', 5, 0}, {"BORN", 'D', 8, 0},       {"ACTIVE", 'L', 1, 0},
    {"NOTES", 'M', 10, 0}, {"RATE", 'F', 6, 3},  {"COMPANYNAM", 'C', 4, 0},
};

// Lays the values out in the order of kCardFields: one flag byte and 74 bytes of fields. Only flag
// and name vary, so the cases can count on the rest.
std::string CardRecord(char flag, const char* name) {
  return std::string(1, flag) + Pad(name, 10) + "John    " + "Jacksonville" + "FL" + "   12.50" + "   42" + "19700315" +
         "T" + "        12" + " 1.250" + "Acme";
}

// A table made from bytes in a temporary folder, opened and on record 1.
class TableFile {
 public:
  // Writes the file at once. The object owns the temporary folder, so it has to outlive the tables
  // opened from it.
  TableFile(uint8_t version, const std::vector<DbfField>& fields, const std::vector<std::string>& records,
            const std::string& name = "T.DBF")
      : name_(name) {
    cvtest::DbfImageSpec spec;
    spec.Version = version;
    spec.Fields = fields;
    spec.Records = records;
    spec.FieldOffsets = true;
    // A record of the wrong length would shift the fields of those after it, so the mistake is
    // reported here and not as a strange result later.
    for (const std::string& r : records) EXPECT_EQ(r.size(), cvtest::NaturalRecordLength(fields));
    cvtest::WriteDbfImage(dir_.File(name_), spec);
  }
  // The type parameter lets a test open its own table class, such as HookTable, in the same way;
  // the class needs a constructor from path and mode.
  template <class Table = TcvDBFFile>
  std::unique_ptr<Table> Open() {
    // The checks are EXPECT and not ASSERT, because ASSERT cannot be used in a function that
    // returns a value.
    auto t = std::make_unique<Table>(dir_.File(name_), cvfs::fmRead);
    EXPECT_EQ(t->ObjType, otDBFFile);
    EXPECT_TRUE(t->OpenTable());
    EXPECT_TRUE(t->GoTo(1));
    return t;
  }

 private:
  cvtest::TempDir dir_;
  std::string name_;
};

// What one call of Evaluate() gave, together with the reports made during it.
struct Outcome {
  bool Ok;
  std::string Result;
  char Typ;
  bool Chg;
  std::vector<std::string> Reports;  // Info of each 1006/5212 report
};

// The recorder lives only for this call, so Reports holds what this evaluation said and nothing
// from an earlier one.
Outcome Eval(TcvObject* owner, const std::string& expression, const char* who = "TAG") {
  cvtest::ErrorRecorder errors;
  Outcome o{};
  // No expected type is a question mark, so an evaluation that forgets to set the type is noticed.
  o.Typ = '?';
  o.Ok = Evaluate(owner, who, expression, o.Chg, o.Typ, o.Result);
  for (const auto& r : errors.Reports()) {
    // Whatever went wrong, the code and subcode are the same; the cause is in Info alone.
    EXPECT_EQ(r.Code, ecBadExpression);
    EXPECT_EQ(r.SubCode, scEvaluate);
    EXPECT_TRUE(r.HasInfo);
    o.Reports.push_back(r.Info);
  }
  return o;
}

// Error: what the one report's Info says after the expression, "" for none.
struct Case {
  const char* Expression;
  int32_t Record;
  // Exact text with its blanks. The width is part of the answer: COUNT+1 comes in ten places,
  // while AMOUNT+COUNT stays in the eight of AMOUNT.
  const char* Result;
  // Zero when the expression gives no value, as with an error or an expression of blanks alone.
  char Typ;
  const char* Error;
};

// Gives each test the card table on record 1 with known date settings. Records 1 to 6 are alike,
// which lets tests move to another record and expect the same values.
class CardTable : public testing::Test {
 protected:
  void SetUp() override {
    // Date format and century are global to the engine, so the old values are kept here and put
    // back in TearDown(); otherwise later tests would run with these.
    format_ = cvDateFormat;
    century_ = cvCenturyOn;
    // With these two settings 15 March 1970 is shown as 03/15/70, which the DTOC cases expect.
    cvDateFormat = 8;
    cvCenturyOn = false;
    std::vector<std::string> records;
    for (int i = 1; i <= 6; ++i) records.push_back(CardRecord(' ', "Smith"));
    records.push_back(CardRecord('*', "Gone"));
    // Blank from end to end, flag included, so record 8 is not deleted and its number, date and
    // logical fields are empty.
    records.push_back(std::string(CardRecord(' ', "").size(), ' '));
    // The file name has a '-' in it, so that the alias cases can test its reading as '_'.
    file_ = std::make_unique<TableFile>(dbflayout::kVersionDBase3, kCardFields, records, "CARD-FILE.DBF");
    table_ = file_->Open();
  }
  void TearDown() override {
    cvDateFormat = format_;
    cvCenturyOn = century_;
  }
  // Declared before table_ so that it is destroyed after it: the table closes before its folder
  // goes.
  std::unique_ptr<TableFile> file_;
  std::unique_ptr<TcvDBFFile> table_;
  uint8_t format_ = 0;
  bool century_ = false;
};

// Adds the case parameter to the fixture. Every case is a test of its own with a new table, so
// none can disturb the next.
class CardCases : public CardTable, public testing::WithParamInterface<Case> {};

TEST_P(CardCases, Evaluates) {
  const Case& c = GetParam();
  ASSERT_TRUE(table_->GoTo(c.Record));
  // A false answer is not the same as an error: LEFT(NAME,0) gives empty text of type C, no report
  // and false, while an error gives type 0 and one report.
  const Outcome o = Eval(table_.get(), c.Expression);
  EXPECT_EQ(o.Result, c.Result);
  EXPECT_EQ(o.Typ, c.Typ);
  // Success is a non-empty result, as Evaluate has always answered.
  EXPECT_EQ(o.Ok, *c.Result != 0);
  // No case uses DATE() or edits a field, the two things that set the mark in the tests below.
  EXPECT_FALSE(o.Chg);
  if (*c.Error == 0) {
    EXPECT_TRUE(o.Reports.empty()) << o.Reports.front();
  } else {
    // Exactly one report per failure. It repeats the expression as written, and its place counts
    // from 1 in that text: in NAME+'abc the open literal is at 6.
    ASSERT_EQ(o.Reports.size(), 1u);
    EXPECT_EQ(o.Reports[0], std::string(c.Expression) + ": " + c.Error);
  }
}

// Record 1: Smith, John, Jacksonville, FL, 12.50, 42, 1970-03-15, true, memo 12,
// 1.250, Acme. Record 7 is deleted; record 8 is blank.
const Case kCardCases[] = {
    // Field references of every dBase III type; a logical field has always answered C.
    {"NAME", 1, "Smith     ", 'C', ""},
    {"name", 1, "Smith     ", 'C', ""},
    {"AMOUNT", 1, "   12.50", 'N', ""},
    {"COUNT", 1, "   42", 'N', ""},
    {"RATE", 1, " 1.250", 'F', ""},
    {"BORN", 1, "19700315", 'D', ""},
    {"ACTIVE", 1, "T", 'C', ""},
    {"NOTES", 1, "        12", 'M', ""},
    // Names: FIELD->, the table's own alias ('-' in its file name read as '_'),
    // a long name by its first 10 characters.
    {"FIELD->NAME", 1, "Smith     ", 'C', ""},
    {"card_file->NAME", 1, "Smith     ", 'C', ""},
    {"CARD_FILE.first", 1, "John    ", 'C', ""},
    {"companyname", 1, "Acme", 'C', ""},
    {"M->NAME", 1, "", 0, "memory variable M->NAME is no field at 1"},
    {"OTHER->NAME", 1, "", 0, "alias OTHER is not this table's at 1"},
    {"NOSUCH", 1, "", 0, "unknown name NOSUCH at 1"},
    {"NAMEX", 1, "", 0, "unknown name NAMEX at 1"},
    // Joins, blanks and moved blanks: a '-' right after a field name joins like '+'.
    {"COUNT+NAME", 1, "   42Smith     ", 'C', ""},
    {"NAME+FIRST", 1, "Smith     John    ", 'C', ""},
    {"NAME-FIRST", 1, "Smith     John    ", 'C', ""},
    {"NAME + FIRST", 1, "Smith     John    ", 'C', ""},
    {"UPPER(NAME)+FIRST", 1, "SMITH     John    ", 'C', ""},
    {"UPPER(NAME)-FIRST", 1, "SMITHJohn         ", 'C', ""},
    {"UPPER( NAME )-FIRST-STATE", 1, "SMITHJohn    FL     ", 'C', ""},
    {"(NAME)-FIRST", 1, "SmithJohn         ", 'C', ""},
    {"NAME-'x'", 1, "Smith     x", 'C', ""},
    {"UPPER(NAME)-'x'", 1, "SMITHx     ", 'C', ""},
    {"UPPER('a'-NAME)", 1, "ASMITH     ", 'C', ""},
    {"(NAME)", 1, "Smith     ", 'C', ""},
    {"((NAME))", 1, "Smith     ", 'C', ""},
    {"NAME+RECNO()", 3, "Smith     3", 'C', ""},
    {"   ", 1, "", 0, ""},
    {"+", 1, "", 0, ""},
    // Literals keep their case.
    {"'abc'", 1, "abc", 'C', ""},
    {"\"abc\"", 1, "abc", 'C', ""},
    {"[a b]", 1, "a b", 'C', ""},
    {"'a b'+\"c'd\"", 1, "a bc'd", 'C', ""},
    {"'AB'+NAME", 1, "ABSmith     ", 'C', ""},
    {"UPPER('ab'+NAME)", 1, "ABSMITH     ", 'C', ""},
    {"42", 1, "        42", 'N', ""},
    {"3.14", 1, "         3.14", 'N', ""},
    {".5", 1, "         0.5", 'N', ""},
    {".T.", 1, "T", 'L', ""},
    {".f.", 1, "F", 'L', ""},
    {".Y.", 1, "T", 'L', ""},
    {".N.", 1, "F", 'L', ""},
    {"{^2024-02-29}", 1, "20240229", 'D', ""},
    {"{03/15/1970}", 1, "19700315", 'D', ""},
    {"{}", 1, "        ", 'D', ""},
    {"{^2023-02-29}", 1, "", 0, "an invalid date {^2023-02-29} at 1"},
    {"'abc", 1, "", 0, "an unterminated literal at 1"},
    {"NAME+'abc", 1, "", 0, "an unterminated literal at 6"},
    // Arithmetic: numbers add (they joined as text before), a leading minus negates.
    {"COUNT+1", 1, "        43", 'N', ""},
    {"AMOUNT+COUNT", 1, "   54.50", 'N', ""},
    {"COUNT-2", 1, "        40", 'N', ""},
    {"AMOUNT*2", 1, "        25.00", 'N', ""},
    {"COUNT/4", 1, "        10.50", 'N', ""},
    {"COUNT%5", 1, "         2", 'N', ""},
    {"2^10", 1, "      1024.00", 'N', ""},
    {"2**3", 1, "         8.00", 'N', ""},
    {"2+3*4", 1, "        14", 'N', ""},
    {"(2+3)*4", 1, "        20", 'N', ""},
    {"-2^2", 1, "         4.00", 'N', ""},
    {"-COUNT", 1, "       -42", 'N', ""},
    {"-AMOUNT", 1, "    -12.50", 'N', ""},
    {"+COUNT", 1, "   42", 'N', ""},
    {"-NAME", 1, "Smith     ", 'C', ""},
    {"COUNT/0", 1, "", 0, "division by zero at 6"},
    {"NAME*2", 1, "", 0, "arithmetic of text and number at 5"},
    // Dates: moved by days, days between.
    {"BORN+1", 1, "19700316", 'D', ""},
    {"1+BORN", 1, "19700316", 'D', ""},
    {"BORN-15", 1, "19700228", 'D', ""},
    {"BORN-{^1970-03-01}", 1, "        14", 'N', ""},
    // Comparisons; text '=' up to the right side's length, '==' exact but for trailing blanks.
    {"COUNT=42", 1, "T", 'L', ""},
    {"COUNT>42", 1, "F", 'L', ""},
    {"COUNT>=42", 1, "T", 'L', ""},
    {"COUNT<50", 1, "T", 'L', ""},
    {"COUNT<=41", 1, "F", 'L', ""},
    {"COUNT<>42", 1, "F", 'L', ""},
    {"COUNT#41", 1, "T", 'L', ""},
    {"COUNT!=42", 1, "F", 'L', ""},
    {"NAME='Smi'", 1, "T", 'L', ""},
    {"NAME=''", 1, "T", 'L', ""},
    {"'Sm'=NAME", 1, "F", 'L', ""},
    {"NAME=='Smith'", 1, "T", 'L', ""},
    {"NAME=='Smi'", 1, "F", 'L', ""},
    {"NAME<'T'", 1, "T", 'L', ""},
    {"NAME>'Sz'", 1, "F", 'L', ""},
    {"'mit'$NAME", 1, "T", 'L', ""},
    {"'x'$NAME", 1, "F", 'L', ""},
    {"BORN={^1970-03-15}", 1, "T", 'L', ""},
    {"BORN<{03/16/1970}", 1, "T", 'L', ""},
    {"STATE='FL'", 1, "T", 'L', ""},
    {"NAME=42", 1, "", 0, "a comparison of text and number at 5"},
    // Logic.
    {"ACTIVE .AND. COUNT>40", 1, "T", 'L', ""},
    {"STATE = 'CA' .AND. COUNT > 30", 1, "F", 'L', ""},
    {"STATE='CA'.OR.COUNT>30", 1, "T", 'L', ""},
    {".NOT. ACTIVE", 1, "F", 'L', ""},
    {"!ACTIVE", 1, "F", 'L', ""},
    {".NOT. COUNT = 42", 1, "F", 'L', ""},
    {"ACTIVE .OR. .F.", 1, "T", 'L', ""},
    {"NAME .AND. .T.", 1, "", 0, ".AND. of text and logical at 6"},
    // Functions without an argument.
    {"RECNO()", 7, "7", 'N', ""},
    {"DELETED()", 7, "T", 'L', ""},
    {"DELETED()", 1, "F", 'L', ""},
    {".NOT.DELETED()", 7, "F", 'L', ""},
    {".NOT.DELETED()", 1, "T", 'L', ""},
    // SUBSTR, LEFT, RIGHT keep the argument's text and type letter.
    {"SUBSTR(NAME,0,3)", 1, "Smith     ", 'C', ""},
    {"SUBSTR(NAME,2,3)", 1, "mit", 'C', ""},
    {"SUBSTR(NAME,2)", 1, "mith     ", 'C', ""},
    {"SUBSTR(NAME,2,0)", 1, "mith     ", 'C', ""},
    {"SUBSTR(NAME,11,2)", 1, "Smith     ", 'C', ""},
    {"SUBSTR(NAME, -2, 3)", 1, "Smith     ", 'C', ""},
    {"SUBSTR(NAME,1+1,COUNT-40)", 1, "mi", 'C', ""},
    {"LEFT(NAME,2)", 1, "Sm", 'C', ""},
    {"LEFT(NAME,0)", 1, "", 'C', ""},
    {"LEFT(NAME,-3)", 1, "", 'C', ""},
    {"LEFT(NAME,300)", 1, "Smith     ", 'C', ""},
    {"RIGHT(CITY,5)", 1, "ville", 'C', ""},
    {"RIGHT(CITY,0)", 1, "", 'C', ""},
    {"RIGHT(CITY,300)", 1, "Jacksonville", 'C', ""},
    {"LEFT(AMOUNT,4)", 1, "   1", 'N', ""},
    {"LEFT(NAME,'2')", 1, "", 0, "LEFT() takes no text as argument 2 at 1"},
    // UPPER, LOWER, nesting.
    {"UPPER(NAME)", 1, "SMITH     ", 'C', ""},
    {"LOWER(NAME+STATE)", 1, "smith     fl", 'C', ""},
    {"UPPER(SUBSTR(NAME,1,3))", 1, "SMI", 'C', ""},
    {"LEFT(UPPER(LOWER(CITY)),4)+RIGHT(NAME,6)", 1, "JACKh     ", 'C', ""},
    {"LEFT('A,B',2)", 1, "A,", 'C', ""},
    {"UPPER(')')+NAME", 1, ")Smith     ", 'C', ""},
    // STR and STRZERO: asterisks when the number does not fit the width given.
    {"STR(AMOUNT)", 1, "   12.50", 'C', ""},
    {"STR(AMOUNT,10)", 1, "     12.50", 'C', ""},
    {"STR(AMOUNT,10,1)", 1, "      12.5", 'C', ""},
    {"STR(AMOUNT,5)", 1, "12.50", 'C', ""},
    {"STR(AMOUNT,3)", 1, "***", 'C', ""},
    {"STR(COUNT,1)", 1, "*", 'C', ""},
    {"STR(COUNT+1,4)", 1, "  43", 'C', ""},
    {"STR(LEFT(AMOUNT,6),3)", 1, " 12", 'C', ""},
    {"STRZERO(AMOUNT,10)", 1, "0000012.50", 'C', ""},
    {"STRZERO(COUNT,5)", 1, "00042", 'C', ""},
    {"STR(COUNT,5)+NAME", 1, "   42Smith     ", 'C', ""},
    {"STR(AMOUNT,40)", 1, "", 0, "a width or decimals of 32 or more at 1"},
    {"STR(NAME,5)", 1, "", 0, "STR() takes no text as argument 1 at 1"},
    // DTOC, DTOS, EMPTY with its meaning.
    {"DTOC(BORN)", 1, "03/15/70", 'C', ""},
    {"DTOC(BORN,1)", 1, "19700315", 'C', ""},
    {"DTOS(BORN)", 1, "19700315", 'C', ""},
    {"DTOS(NAME)", 1, "Smith     ", 'C', ""},
    {"DTOS(BORN)", 8, "        ", 'C', ""},
    {"EMPTY(NAME)", 1, "F", 'L', ""},
    {"EMPTY(COUNT)", 1, "F", 'L', ""},
    {"EMPTY('')", 1, "T", 'L', ""},
    {"EMPTY(NAME)", 8, "T", 'L', ""},
    {"EMPTY(COUNT)", 8, "T", 'L', ""},
    {"EMPTY(BORN)", 8, "T", 'L', ""},
    {"EMPTY(ACTIVE)", 8, "T", 'L', ""},
    // Leading parts of the first fourteen names select by their place in the name text.
    {"DTO(BORN,1)", 1, "19700315", 'C', ""},
    {"D(BORN,1)", 1, "19700315", 'C', ""},
    {"SUB(NAME,2,2)", 1, "mi", 'C', ""},
    {"ST(COUNT,4)", 1, "  42", 'C', ""},
    {"STRZ(COUNT,5)", 1, "00042", 'C', ""},
    {"UP(NAME)", 1, "SMITH     ", 'C', ""},
    {"LO(NAME)", 1, "smith     ", 'C', ""},
    {"L(NAME,1)", 1, "S", 'C', ""},
    {"RI(NAME,2)", 1, "  ", 'C', ""},
    {"RE()", 7, "7", 'N', ""},
    {"DE()", 7, "T", 'L', ""},
    {"EM(NAME)", 1, "F", 'L', ""},
    {"ALLT(NAME)", 1, "Smith", 'C', ""},
    {"XYZ(NAME)", 1, "", 0, "unknown function XYZ at 1"},
    {"S(NAME)", 1, "", 0, "unknown function S at 1"},
    {"R(NAME,2)", 1, "", 0, "unknown function R at 1"},
    {"UPPER()", 1, "", 0, "UPPER() takes 1 argument at 1"},
    {"UPPER(NAME", 1, "", 0, "a missing ')' after the arguments of UPPER at 11"},
    {"UPPER(NOSUCH)", 1, "", 0, "unknown name NOSUCH at 7"},
    {"NAME+NOSUCH+FIRST", 1, "", 0, "unknown name NOSUCH at 6"},
    {"NAME FIRST", 1, "", 0, "an unexpected name FIRST at 6"},
    // Trimming, padding, building text.
    {"ALLTRIM('  ab  ')", 1, "ab", 'C', ""},
    {"LTRIM('  ab  ')", 1, "ab  ", 'C', ""},
    {"RTRIM('  ab  ')", 1, "  ab", 'C', ""},
    {"TRIM(NAME)+'!'", 1, "Smith!", 'C', ""},
    {"PADL('ab',5)", 1, "   ab", 'C', ""},
    {"PADR('ab',5,'*')", 1, "ab***", 'C', ""},
    {"PADC('ab',6)", 1, "  ab  ", 'C', ""},
    {"PADL(COUNT,4)", 1, "  42", 'C', ""},
    {"PADR(FIRST,3)", 1, "Joh", 'C', ""},
    {"SPACE(3)", 1, "   ", 'C', ""},
    {"REPLICATE('ab',3)", 1, "ababab", 'C', ""},
    {"REPLICATE('ab',200)", 1, "", 0, "the text grows over 254 characters at 1"},
    {"LEN(NAME)", 1, "        10", 'N', ""},
    {"LEN(TRIM(NAME))", 1, "         5", 'N', ""},
    {"AT('i',NAME)", 1, "         3", 'N', ""},
    {"AT('z',NAME)", 1, "         0", 'N', ""},
    {"AT('l',CITY,2)", 1, "        11", 'N', ""},
    {"RAT('o',CITY)", 1, "         6", 'N', ""},
    {"STUFF(NAME,2,3,'xx')", 1, "Sxxh     ", 'C', ""},
    {"CHR(65)", 1, "A", 'C', ""},
    {"CHR(300)", 1, "", 0, "CHR() of a code outside 0 to 255 at 1"},
    {"ASC('a')", 1, "        97", 'N', ""},
    {"VAL('12.5x')", 1, "        12.5", 'N', ""},
    {"VAL('abc')", 1, "         0", 'N', ""},
    // Choices and numbers.
    {"IIF(ACTIVE,'yes','no')", 1, "yes", 'C', ""},
    {"IF(COUNT>50,1,2)", 1, "         2", 'N', ""},
    {"IIF(ACTIVE,'yes',2)", 1, "", 0, "IIF() takes no number as argument 3 at 1"},
    {"ABS(-COUNT)", 1, "        42", 'N', ""},
    {"INT(AMOUNT)", 1, "        12", 'N', ""},
    {"ROUND(AMOUNT,0)", 1, "      13", 'N', ""},
    {"ROUND(RATE,1)", 1, "   1.3", 'N', ""},
    {"MOD(COUNT,5)", 1, "         2", 'N', ""},
    {"MOD(-7,3)", 1, "         2", 'N', ""},
    {"MAX(COUNT,50)", 1, "        50", 'N', ""},
    {"MIN(COUNT,50)", 1, "        42", 'N', ""},
    {"MAX(BORN,{^1980-01-01})", 1, "19800101", 'D', ""},
    {"MIN(NAME,'A')", 1, "A", 'C', ""},
    // Parts of dates; Sunday is day 1 of the week.
    {"YEAR(BORN)", 1, "      1970", 'N', ""},
    {"MONTH(BORN)", 1, "         3", 'N', ""},
    {"DAY(BORN)", 1, "        15", 'N', ""},
    {"DOW(BORN)", 1, "         1", 'N', ""},
    {"YEAR(BORN)", 8, "         0", 'N', ""},
    {"CTOD('03/15/1970')", 1, "19700315", 'D', ""},
    {"DTOC(CTOD('03/15/1970'))", 1, "03/15/70", 'C', ""},
    {"CTOD('')", 1, "        ", 'D', ""},
    // Descending orders, binary keys, nulls and lists.
    {"DESCEND(COUNT)", 1, "       -42", 'N', ""},
    {"DESCEND(BORN)", 1, "   2791147", 'N', ""},
    {"DESCEND('ab')", 1, "\x9f\x9e", 'C', ""},
    {"DESCEND(ACTIVE)", 1, "F", 'L', ""},
    {"BINTOC(1,1)", 1, "\x81", 'C', ""},
    {"BINTOC(-1,2)", 1, "\x7f\xff", 'C', ""},
    {"BINTOC(300,1)", 1, "", 0, "BINTOC() of a number its size cannot hold at 1"},
    {"ISNULL(NAME)", 1, "F", 'L', ""},
    {"NVL(NAME,'x')", 1, "Smith     ", 'C', ""},
    {"EVL('','x')", 1, "x", 'C', ""},
    {"EVL(NAME,'x')", 1, "Smith     ", 'C', ""},
    {"INLIST(STATE,'CA','FL')", 1, "T", 'L', ""},
    {"INLIST(COUNT,1,2)", 1, "F", 'L', ""},
    {"BETWEEN(COUNT,40,50)", 1, "T", 'L', ""},
    {"BETWEEN(NAME,'A','M')", 1, "F", 'L', ""},
};

// A failing case is named Cases/CardCases.Evaluates/N, where N is its row in the table above,
// counted from 0.
INSTANTIATE_TEST_SUITE_P(Cases, CardCases, testing::ValuesIn(kCardCases));

TEST_F(CardTable, DateSetsChangedMark) {
  const Outcome o = Eval(table_.get(), "DATE()");
  EXPECT_TRUE(o.Ok);
  EXPECT_EQ(o.Result, DayNumberToStorage(Today()));
  EXPECT_EQ(o.Typ, 'D');
  // The mark says that the value can differ from the one last stored, and today's date does so
  // without any edit to the record.
  EXPECT_TRUE(o.Chg);
  // DA is enough to select DATE. Joined with a name the result is text, but the mark stays.
  const Outcome abbreviated = Eval(table_.get(), "DA()+NAME");
  EXPECT_EQ(abbreviated.Result, DayNumberToStorage(Today()) + "Smith     ");
  EXPECT_EQ(abbreviated.Typ, 'C');
  EXPECT_TRUE(abbreviated.Chg);
  // DATE() gives the storage form, which DTOS and DTOC read as such.
  EXPECT_EQ(Eval(table_.get(), "DTOS(DATE())").Result, DayNumberToStorage(Today()));
  EXPECT_EQ(Eval(table_.get(), "DTOC(DATE())").Result, DayNumberToDisplay(Today()));
  // The mark passes through the functions around DATE() as well.
  EXPECT_TRUE(Eval(table_.get(), "DTOC(DATE(),1)").Chg);
}

TEST_F(CardTable, DtocUsesTheDateFormat) {
  const Outcome o = Eval(table_.get(), "DTOC(BORN)");
  // The expected text comes from the engine's own display function, so this check follows whatever
  // format SetUp() chose. The arguments are month, day, year.
  EXPECT_EQ(o.Result, DayNumberToDisplay(DateToDayNumber(3, 15, 1970)));
  EXPECT_EQ(o.Typ, 'C');
}

TEST_F(CardTable, ChangedFieldSetsChangedMark) {
  // Fields count from 1, so this edits NAME in the current record. The evaluation sees the new
  // text at once.
  ASSERT_TRUE(table_->PutText(1, "Jones"));
  const Outcome name = Eval(table_.get(), "UPPER(NAME)");
  EXPECT_EQ(name.Result, "JONES     ");
  EXPECT_TRUE(name.Chg);
  // Only fields the expression uses matter: FIRST is unchanged, so the edit to NAME leaves the
  // mark off.
  const Outcome first = Eval(table_.get(), "FIRST+'x'");
  EXPECT_FALSE(first.Chg);
  // The mark belongs to the edited record; moving to another one ends it.
  EXPECT_TRUE(table_->GoTo(2));
  EXPECT_FALSE(Eval(table_.get(), "NAME").Chg);
}

TEST_F(CardTable, EmptyExpressionOrNoTableGivesTheName) {
  // With no expression the caller's name is the result, padded to ten characters. Reaching that
  // needs no field, so the type is C and nothing is reported.
  Outcome o = Eval(table_.get(), "", "NAME");
  EXPECT_TRUE(o.Ok);
  EXPECT_EQ(o.Result, "NAME      ");
  EXPECT_EQ(o.Typ, 'C');
  EXPECT_FALSE(o.Chg);
  // Ten is a minimum and not a limit: the twelve characters of this name come back whole.
  o = Eval(nullptr, "NAME+FIRST", "CARDECK_LONG");
  EXPECT_EQ(o.Result, "CARDECK_LONG");
  EXPECT_EQ(o.Typ, 'C');
  // An object that is neither a table nor a tag is treated like no table at all; the expression is
  // not even looked at.
  TcvObject plain;
  EXPECT_EQ(Eval(&plain, "NAME", "X").Result, "X         ");
}

TEST_F(CardTable, LongExpressionsAreRefused) {
  // Blanks go first: a long text that normalizes to 255 characters or fewer is fine.
  const std::string blanks = "NAME" + std::string(300, ' ') + "+FIRST";
  // The text is over 300 characters as written but ten once the blanks are gone, so the limit
  // applies after normalizing.
  EXPECT_EQ(Eval(table_.get(), blanks).Result, "Smith     John    ");
  // Grows in steps of five from 4, so it ends at 259, the first such length over 255.
  std::string longer = "NAME";
  while (longer.size() <= 255) longer += "+NAME";
  const Outcome o = Eval(table_.get(), longer);
  EXPECT_FALSE(o.Ok);
  EXPECT_EQ(o.Result, "");
  ASSERT_EQ(o.Reports.size(), 1u);
  // No place is given, unlike in other errors, since the length of the whole text is at fault.
  EXPECT_EQ(o.Reports[0], longer + ": longer than 255 characters");
}

TEST_F(CardTable, IntoCallerBuffer) {
  // Room for the longest result, 254 characters, and its closing zero.
  char buffer[256];
  // Filled with x so that a missing closing zero would show in the comparison.
  std::memset(buffer, 'x', sizeof buffer);
  // Starts as true, so the check below proves that Evaluate() clears the mark and does not just
  // leave it.
  bool chg = true;
  char typ = 0;
  EXPECT_TRUE(Evaluate(table_.get(), "T", "UPPER(NAME)", chg, typ, buffer));
  EXPECT_STREQ(buffer, "SMITH     ");
  EXPECT_EQ(typ, 'C');
  EXPECT_FALSE(chg);
}

// A table whose formula hook computes one expression itself.
class HookTable : public TcvDBFFile {
 public:
  using TcvDBFFile::TcvDBFFile;
  // True means that result, type and mark are already set and are taken as they are; false hands
  // the expression on to the normal evaluation.
  bool FormulaHook(std::string_view who, std::string_view expression, bool& chg, char& typ,
                   std::string& result) override {
    // Noted before the decision, so a test also sees expressions the hook turns down.
    seen = std::string(who) + ":" + std::string(expression);
    if (expression != "magic") return false;
    result = "42";
    typ = 'N';
    chg = true;
    return true;
  }
  std::string seen;
};

// The word magic is no field of the table, so it can give 42 only if the hook is asked before
// names are looked up.
TEST(EvaluatorHook, TakesOverBeforeParsing) {
  TableFile file(dbflayout::kVersionDBase3, kCardFields, {CardRecord(' ', "Smith")});
  auto table = file.Open<HookTable>();
  Outcome o = Eval(table.get(), "magic", "MYTAG");
  EXPECT_TRUE(o.Ok);
  EXPECT_EQ(o.Result, "42");
  EXPECT_EQ(o.Typ, 'N');
  EXPECT_TRUE(o.Chg);
  EXPECT_EQ(table->seen, "MYTAG:magic");
  o = Eval(table.get(), "upper(name)", "MYTAG");
  EXPECT_EQ(o.Result, "SMITH     ");
  EXPECT_EQ(table->seen, "MYTAG:upper(name)");  // offered as written
}

TEST(EvaluatorLimits, TextStaysBelow255) {
  // Widths chosen for the limit: 100+100+54 is 254 and just fits, while S55 makes 255, one too
  // many.
  const std::vector<DbfField> fields = {
      {"BIG1", 'C', 100, 0}, {"BIG2", 'C', 100, 0}, {"BIG3", 'C', 100, 0}, {"S54", 'C', 54, 0}, {"S55", 'C', 55, 0}};
  const std::string record = " " + std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c') +
                             std::string(54, 'd') + std::string(55, 'e');
  TableFile file(dbflayout::kVersionDBase3, fields, {record});
  auto table = file.Open();
  const std::string ab = std::string(100, 'a') + std::string(100, 'b');

  Outcome o = Eval(table.get(), "BIG1+BIG2+S54");
  EXPECT_EQ(o.Result, ab + std::string(54, 'd'));
  EXPECT_TRUE(o.Reports.empty());

  // The same boundary with a literal as the last term in place of a field.
  o = Eval(table.get(), "BIG1+BIG2+'" + std::string(54, 'x') + "'");
  EXPECT_EQ(o.Result, ab + std::string(54, 'x'));

  // Text over 254 characters anywhere fails the whole expression, once.
  const struct {
    std::string Expression;
    // Where the term begins that takes the text over the limit. In UPPER(BIG1+BIG2+BIG3) that is
    // BIG3, at 17.
    int32_t Place;
  } over[] = {
      {"BIG1+BIG2+S55", 11},        {"BIG1+BIG2+BIG3+S54", 11},    {"BIG1+BIG2+'" + std::string(55, 'x') + "'", 11},
      {"BIG1+BIG2+UPPER(S55)", 11}, {"UPPER(BIG1+BIG2+BIG3)", 17},
  };
  for (const auto& c : over) {
    o = Eval(table.get(), c.Expression);
    EXPECT_FALSE(o.Ok) << c.Expression;
    EXPECT_EQ(o.Result, "") << c.Expression;
    // Comparing the whole list also proves that there is one report and no more, even where
    // further terms follow, as in BIG1+BIG2+BIG3+S54.
    EXPECT_EQ(o.Reports, std::vector<std::string>{c.Expression + ": the text grows over 254 characters at " +
                                                  std::to_string(c.Place)});
  }

  // Moved blanks never make a result longer.
  o = Eval(table.get(), "BIG1-BIG2-S54");
  // A '-' right after a field name joins like '+', so this is again 100+100+54.
  EXPECT_EQ(o.Result.size(), 254u);
}

// The blanks a "-" moves behind the last term count against the result's
// limit too: the result never grows past 254 characters.
TEST(EvaluatorLimits, MovedBlanksStayWithinTheResultLimit) {
  const std::vector<DbfField> fields = {{"A", 'C', 200, 0}, {"B", 'C', 200, 0}};
  // A is one x and 199 blanks, B is full. The '-' after UPPER() moves those blanks behind B, which
  // would make 400 characters.
  const std::string record = " " + Pad("x", 200) + std::string(200, 'y');
  TableFile file(dbflayout::kVersionDBase3, fields, {record});
  auto table = file.Open();
  const Outcome o = Eval(table.get(), "UPPER(A)-B");
  EXPECT_TRUE(o.Ok);
  EXPECT_TRUE(o.Reports.empty());
  // X and 200 y are 201 characters, so 53 of the 199 moved blanks fit below the limit. The rest
  // are dropped without an error, as opposed to text that is too long.
  EXPECT_EQ(o.Result, Pad("X" + std::string(200, 'y'), 254));

  // The longest result must also fit the form that writes into a caller's buffer, with its closing
  // zero.
  char buffer[256];
  bool chg = false;
  char typ = 0;
  EXPECT_TRUE(Evaluate(table.get(), "TAG", "UPPER(A)-B", chg, typ, buffer));
  EXPECT_EQ(std::string(buffer), o.Result);
}

TEST(EvaluatorFields, VisualFoxProTypes) {
  const std::vector<DbfField> fields = {
      {"ID", 'I', 4, 0}, {"PRICE", 'B', 8, 2}, {"STAMP", 'T', 8, 0}, {"COST", 'Y', 8, 4}};
  // One flag byte and fields of 4, 8, 8 and 8 bytes. These types are stored in binary, so the
  // values are written by offset and not as text.
  std::string record(1 + 4 + 8 + 8 + 8, ' ');
  auto* p = reinterpret_cast<uint8_t*>(record.data());
  cvbytes::PutU32LE(p + 1, 42);
  // Stored in full, but shown with the field's two decimals, as 3.14.
  cvbytes::PutF64LE(p + 5, 3.14159);
  // A date and time is a day number followed by the milliseconds since midnight. 43200000 is half
  // a day, so the value reads 2451545.5.
  cvbytes::PutU32LE(p + 13, 2451545);
  cvbytes::PutU32LE(p + 17, 43200000);
  // Currency is a whole number of ten-thousandths: 123456 stands for 12.3456.
  cvbytes::PutU64LE(p + 21, 123456);
  TableFile file(dbflayout::kVersionVfp, fields, {record});
  auto table = file.Open();
  const struct {
    const char* Expression;
    const char* Result;
    char Typ;
  } cases[] = {
      {"ID", "  42", 'I'},       {"PRICE", "    3.14", 'B'},   {"STAMP", " 2.45154550000000E+0006", 'T'},
      {"COST", " 12.3456", 'Y'}, {"STR(ID,6)", "    42", 'C'},
  };
  for (const auto& c : cases) {
    const Outcome o = Eval(table.get(), c.Expression);
    EXPECT_EQ(o.Result, c.Result) << c.Expression;
    EXPECT_EQ(o.Typ, c.Typ) << c.Expression;
    EXPECT_TRUE(o.Reports.empty()) << c.Expression;
  }
}

// An index tag as the evaluator sees it: its table, STR width and date form.
class FakeTag : public TcvObject, public TcvExprContext {
 public:
  // The object type is what marks it as an index tag, so it has to be set here. The table is
  // borrowed and has to outlive the tag.
  FakeTag(TcvDBFFile* table, int16_t width) : table_(table), width_(width) { ObjType = otIndexTag; }
  // May be null, for a tag without a table.
  TcvDBFFile* ExprTable() override { return table_; }
  // The width STR() and STRZERO() use when the expression gives none. The tests below show 0
  // leaving the field's own width and 1 giving the number without padding.
  int16_t ExprStrWidth() override { return width_; }
  // Turns a stored date into its day number, right-aligned in eight places: seven digits get one
  // blank in front. A negative answer for text that is no date is raised to 0, and 0 becomes eight
  // blanks.
  void ExprDateToKey(std::string& text, char& typ) override {
    const int32_t day = std::max(TextToDayNumber(text), 0);
    text = day == 0 ? std::string(8, ' ') : std::string(8 - std::to_string(day).size(), ' ') + std::to_string(day);
    // Counted so that a test can prove that a date was not converted.
    ++conversions;
    (void)typ;
  }
  int conversions = 0;

 private:
  TcvDBFFile* table_;
  int16_t width_;
};

TEST_F(CardTable, InsideATag) {
  FakeTag mdx(table_.get(), 10);
  // Built from the same day function FakeTag uses, with the one blank that fills seven digits to
  // eight.
  const std::string born = " " + std::to_string(DateToDayNumber(3, 15, 1970));
  // A date field standing alone is turned into key form by the tag but keeps its type D.
  EXPECT_EQ(Eval(&mdx, "BORN").Result, born);
  EXPECT_EQ(Eval(&mdx, "BORN").Typ, 'D');
  // DTOS() has already made text of the date, so the tag does not convert it.
  EXPECT_EQ(Eval(&mdx, "DTOS(BORN)").Result, "19700315");
  EXPECT_EQ(Eval(&mdx, "DTOC(BORN,1)").Result, "19700315");
  // STR() without a width takes the ten places of the tag, not the eight of the field.
  EXPECT_EQ(Eval(&mdx, "STR(AMOUNT)").Result, "     12.50");
  EXPECT_EQ(Eval(&mdx, "STRZERO(COUNT)").Result, "0000000042");
  // A width in the expression goes before the tag's.
  EXPECT_EQ(Eval(&mdx, "STR(AMOUNT,6,1)").Result, "  12.5");
  // A date behind another term is text and keeps its stored form.
  const int before = mdx.conversions;
  EXPECT_EQ(Eval(&mdx, "NAME+BORN").Result, "Smith     19700315");
  // The count proves that the tag was not asked; the text alone would not show a conversion made
  // and thrown away.
  EXPECT_EQ(mdx.conversions, before);
  // Reports of a tag's expression reach the table.
  EXPECT_EQ(Eval(&mdx, "NOSUCH").Reports, std::vector<std::string>{"NOSUCH: unknown name NOSUCH at 1"});

  FakeTag ntx(table_.get(), 0);
  EXPECT_EQ(Eval(&ntx, "STR(AMOUNT)").Result, "   12.50");
  FakeTag ndx(table_.get(), 1);
  // 12.50 needs five places and the tag gives one, yet the number is written in full and not as
  // asterisks.
  EXPECT_EQ(Eval(&ndx, "STR(AMOUNT)").Result, "12.50");
  FakeTag orphan(nullptr, 10);
  // Without a table the tag's expression cannot be evaluated, so the name is the result, as with
  // no owner.
  EXPECT_EQ(Eval(&orphan, "NAME", "ORPHAN").Result, "ORPHAN    ");
  // A key of a tag is as long as its expression declares, whatever it trims.
  EXPECT_EQ(Eval(&mdx, "TRIM(NAME)").Result, "Smith     ");
  // NAME declares ten characters and the literal one, so the key has eleven. The blanks trimmed
  // from NAME come back at the end, behind the exclamation mark.
  EXPECT_EQ(Eval(&mdx, "TRIM(NAME)+'!'").Result, "Smith!     ");
  EXPECT_EQ(Eval(&mdx, "ALLTRIM(FIRST)+TRIM(NAME)").Result, "JohnSmith         ");
  // Outside a tag nothing is padded, and the same expression gives six characters.
  EXPECT_EQ(Eval(table_.get(), "TRIM(NAME)+'!'").Result, "Smith!");
}

// Blanks outside quotes are dropped, except that a run of them next to a comparison sign shrinks
// to one, as in A  =  B. Leading blanks go even before a sign, and blanks inside either kind of
// quotes stay.
TEST(NormalizeExpression, Cases) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"NAME + CITY", "NAME+CITY"},
      {"UPPER( NAME )", "UPPER(NAME)"},
      {"A  =  B", "A = B"},
      {"A=B", "A=B"},
      {"A = B", "A = B"},
      {"  =B", "=B"},
      {"A<>  B", "A<> B"},
      {"A  <>B", "A <>B"},
      {"A ! B", "A ! B"},
      {"'a b' + \"c d\"", "'a b'+\"c d\""},
      {"\"it's a\" + B", "\"it's a\"+B"},
      {"'say \"x y\"' + B", "'say \"x y\"'+B"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.In;
    NormalizeExpression(s);
    EXPECT_EQ(s, c.Out) << c.In;
    // The form for a C string works in place too, and must give the same text as the one for
    // std::string.
    char buffer[64];
    std::strcpy(buffer, c.In);
    NormalizeExpression(buffer);
    EXPECT_STREQ(buffer, c.Out) << c.In;
  }
  // A null pointer is accepted and does nothing.
  NormalizeExpression(static_cast<char*>(nullptr));
}

// The positions are those of one text with the names laid end to end, and a leading part answers
// where it is first found. STR gives 12 because it is met inside SUBSTR, which starts at 9. S is
// first met at 8, the end of DTOS, where no function begins, so it gives 0.
TEST(ExprFunctionPosition, LeadingPartsSelect) {
  const struct {
    const char* Name;
    int32_t Position;
  } cases[] = {
      {"DTOC", 1},
      {"DTO", 1},
      {"D", 1},
      {"DTOS", 5},
      {"SUBSTR", 9},
      {"SUB", 9},
      {"STR", 12},
      {"ST", 12},
      {"UPPER", 15},
      {"UP", 15},
      {"LEFT", 20},
      {"L", 20},
      {"RIGHT", 24},
      {"RI", 24},
      {"RECNO", 29},
      {"RE", 29},
      {"DATE", 34},
      {"DA", 34},
      {"EMPTY", 38},
      {"EM", 38},
      {"LOWER", 43},
      {"LO", 43},
      {".NOT.DELETED", 48},
      {".", 48},
      {"DELETED", 53},
      {"DE", 53},
      {"STRZERO", 60},
      {"STRZ", 60},
      {"S", 0},
      {"U", 0},
      {"E", 0},
      {"R", 0},
      {"XYZ", 0},
      {"NOT.DELETED", 0},
      {"", 0},
      {"ZERO", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ExprFunctionPosition(c.Name), c.Position) << c.Name;
}

// ---- Key forms laid out straight from the record ----

const std::vector<DbfField> kKeyFields = {
    {"NAME", 'C', 13, 0},  {"LAST", 'C', 9, 0}, {"BORN", 'D', 8, 0},
    {"AMOUNT", 'N', 8, 2}, {"RATE", 'N', 7, 3}, {"COUNT", 'N', 4, 0},
};

// Lower case, code page 437 letters, a date that is no date, numbers with
// more digits than their decimals, signs, blanks.
std::string KeyRecord(const char* name, const char* last, const char* born, const char* amount, const char* rate,
                      const char* count) {
  // Puts a number at the right end of its field. The min() keeps the count of blanks from going
  // below zero and wrapping when the text is longer than the field.
  auto right = [](std::string s, size_t n) { return std::string(n - std::min(n, s.size()), ' ') + s; };
  // The parts have to follow kKeyFields: one flag byte and 13, 9, 8, 8, 7 and 4 bytes.
  return " " + Pad(name, 13) + Pad(last, 9) + Pad(born, 8) + right(amount, 8) + right(rate, 7) + right(count, 4);
}

// The tests below pick records by number: 1 and 2 hold rates that end in a 5 at the third decimal,
// 3 is blank, 4 fills its fields, and 5 has numbers that do not reach the right end of theirs.
const std::vector<std::string> kKeyRecords = {
    KeyRecord("smith,john", "o'brien", "19700315", "12.50", "1.005", "42"),
    KeyRecord("\x81"
              "ber \x84rger",
              "ZOE\x94", "20230230", "-0.004", "-2.675", "-7"),
    KeyRecord("", "", "", "", "", ""),
    KeyRecord("ABCDEFGHIJKLM", "abcdefghi", "00000101", "99999.99", "12.345", "9999"),
    KeyRecord("x", "y", "2024022", "1.0 ", "2.5", "1 "),
};

// Forms made of fields, literals, case changes, DTOS, STR and STRZERO, alone and joined. A form
// added here is checked on every record and for every owner, without an expected value to write.
const char* const kKeyForms[] = {
    "NAME",
    "UPPER(NAME)",
    "LOWER(NAME)",
    "NAME+LAST",
    "UPPER(NAME+LAST)",
    "UPPER(NAME)+DTOS(BORN)+STR(COUNT,3)",
    "LAST+BORN",
    "BORN",
    "DTOS(BORN)",
    "'x'+UPPER(LAST+'ab')",
    "AMOUNT",
    "COUNT+NAME",
    "STR(COUNT)",
    "STR(COUNT,2)",
    "STR(AMOUNT,10,1)",
    "STR(RATE,7,2)",
    "STR(RATE,6)",
    "STR(AMOUNT)",
    "STRZERO(AMOUNT,9,2)",
    "STRZERO(COUNT,6)",
    "LOWER(LAST)+STR(RATE,8,4)+DTOS(BORN)",
    "UPPER(BORN)",
};

// The general evaluation, which IIF() takes, is the reference.
std::string General(const std::string& form) { return "IIF(.T.," + form + "," + form + ")"; }

// No results are written down here. The same form is evaluated bare and inside IIF(), and both
// have to agree in text, type and mark.
TEST(KeyForms, GiveWhatTheGeneralEvaluationGives) {
  TableFile file(dbflayout::kVersionDBase3, kKeyFields, kKeyRecords);
  auto table = file.Open();
  // Ten and one are the two default widths of STR(), which makes the forms without a width come
  // out differently per owner.
  FakeTag mdx(table.get(), 10), ndx(table.get(), 1);
  TcvObject* owners[] = {table.get(), &mdx, &ndx};
  for (TcvObject* owner : owners)
    for (int32_t r = 1; r <= int32_t(kKeyRecords.size()); ++r) {
      // Both tags refer to this table, so moving it moves them too.
      ASSERT_TRUE(table->GoTo(r));
      for (const char* form : kKeyForms) {
        SCOPED_TRACE(std::string(form) + " on record " + std::to_string(r));
        // Evaluated on the same record one after the other, so nothing but the way of evaluating
        // can make a difference.
        const Outcome direct = Eval(owner, form);
        const Outcome general = Eval(owner, General(form));
        EXPECT_EQ(direct.Result, general.Result);
        EXPECT_EQ(direct.Typ, general.Typ);
        EXPECT_EQ(direct.Chg, general.Chg);
        EXPECT_TRUE(direct.Reports.empty());
      }
    }
}

// Digits past the decimals asked for round half away from zero, as the
// table's number text of the field's value does.
TEST(KeyForms, NumbersRoundAsTheTableWritesThem) {
  TableFile file(dbflayout::kVersionDBase3, kKeyFields, kKeyRecords);
  auto table = file.Open();
  // Field numbers, counted from 1 in kKeyFields.
  const int32_t rate = 5, amount = 4;
  for (int32_t r = 1; r <= int32_t(kKeyRecords.size()); ++r) {
    ASSERT_TRUE(table->GoTo(r));
    for (int decimals = 0; decimals <= 4; ++decimals) {
      const std::string d = std::to_string(decimals);
      // The expected text comes from the table's own number formatting, then gets blanks up to the
      // twelve places asked for.
      std::string want = cvdbf::FormatNumber(table->GetNumber(rate), decimals);
      want.insert(0, 12 - std::min<size_t>(want.size(), 12), ' ');
      EXPECT_EQ(Eval(table.get(), "STR(RATE,12," + d + ")").Result, want) << r << " " << d;
      want = cvdbf::FormatNumber(table->GetNumber(amount), decimals);
      want.insert(0, 12 - std::min<size_t>(want.size(), 12), ' ');
      EXPECT_EQ(Eval(table.get(), "STR(AMOUNT,12," + d + ")").Result, want) << r << " " << d;
    }
  }
  ASSERT_TRUE(table->GoTo(1));
  // 1.005 has no exact binary form and is held slightly below, so plain rounding of the binary
  // value would give 1.00. The digits as written decide, and the half goes up to 1.01.
  EXPECT_EQ(Eval(table.get(), "STR(RATE,7,2)").Result, "   1.01");
  ASSERT_TRUE(table->GoTo(2));
  // The same half on the negative side goes away from zero: -2.675 becomes -2.68.
  EXPECT_EQ(Eval(table.get(), "STR(RATE,7,2)").Result, "  -2.68");
  // -0.004 rounds to nothing, and no minus sign is left in front of the zeros.
  EXPECT_EQ(Eval(table.get(), "STR(AMOUNT,7,2)").Result, "   0.00");
  // The zeros fill the blanks in front of the number, so they stand before its minus sign.
  EXPECT_EQ(Eval(table.get(), "STRZERO(COUNT,4)").Result, "00-7");
  ASSERT_TRUE(table->GoTo(4));
  // 99999.99 rounds up to 100000.0 at one decimal. That takes eight characters where seven are
  // allowed, so the field fills with asterisks.
  EXPECT_EQ(Eval(table.get(), "STR(AMOUNT,7,1)").Result, "*******");
  EXPECT_EQ(Eval(table.get(), "STR(COUNT,3)").Result, "***");
}

TEST(KeyForms, ChangedFieldsSetTheChangedMark) {
  TableFile file(dbflayout::kVersionDBase3, kKeyFields, kKeyRecords);
  auto table = file.Open();
  // Field 6 is COUNT. The new text must reach the key through STR(), which puts it at the right of
  // three places.
  ASSERT_TRUE(table->PutText(6, "12"));
  const Outcome changed = Eval(table.get(), "UPPER(NAME)+STR(COUNT,3)");
  EXPECT_EQ(changed.Result, "SMITH,JOHN    12");
  EXPECT_TRUE(changed.Chg);
  // The same record is still edited, but this key does not use COUNT, so its mark stays off.
  EXPECT_FALSE(Eval(table.get(), "UPPER(NAME)+DTOS(BORN)").Chg);
}

// A compiled key follows the engine's case tables as they stand when it is
// evaluated.
TEST(KeyForms, FollowTheCaseTables) {
  TableFile file(dbflayout::kVersionDBase3, kKeyFields, kKeyRecords);
  auto table = file.Open();
  // Compiled once, with the normal tables in place, and evaluated twice below.
  TcvExpression key(table.get(), nullptr, "UPPER(NAME)+LAST");
  std::string out;
  bool chg = false;
  char typ = 0;
  ASSERT_TRUE(key.Evaluate("KEY", chg, typ, out));
  EXPECT_EQ(out, "SMITH,JOHN   o'brien  ");
  const uint8_t* upper = cvUpperTable;
  // Only the pointer changes. A key that had kept the table it was compiled with would go on
  // giving capitals.
  cvUpperTable = cvLowerTable;
  key.Evaluate("KEY", chg, typ, out);
  // Put back right after the call, because the pointer is global and other tests need the real
  // table.
  cvUpperTable = upper;
  // NAME goes through the swapped table and comes out in small letters; LAST has no case function
  // and is the same both times.
  EXPECT_EQ(out, "smith,john   o'brien  ");
}

// Once its buffers have grown, a compiled key of the common forms is
// evaluated without asking for memory.
TEST(KeyForms, EvaluateWithoutAllocating) {
  TableFile file(dbflayout::kVersionDBase3, kKeyFields, kKeyRecords);
  auto table = file.Open();
  FakeTag mdx(table.get(), 10);
  const char* const forms[] = {"NAME",
                               "UPPER(NAME)",
                               "NAME+LAST",
                               "STR(AMOUNT,10,2)",
                               "DTOS(BORN)",
                               "UPPER(NAME)+DTOS(BORN)+STR(COUNT,3)",
                               "STRZERO(RATE,9,3)+LOWER(LAST)",
                               "STR(AMOUNT)+NAME"};
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    // Compiling may ask for memory, so it is done before the count is taken.
    TcvExpression key(table.get(), &mdx, form);
    std::string out;
    bool chg = false;
    char typ = 0;
    ASSERT_TRUE(table->GoTo(1));
    // The first evaluation lets the buffers, out among them, grow to the size the key needs.
    ASSERT_TRUE(key.Evaluate("KEY", chg, typ, out));
    // The count covers the whole program, so everything between here and the check has to do
    // without the heap, GoTo() included.
    const size_t before = cvtest::AllocationCount();
    // Several rounds over all records, so that memory asked for only now and then, or only for
    // certain values, shows up too.
    for (int round = 0; round < 3; ++round)
      for (int32_t r = 1; r <= int32_t(kKeyRecords.size()); ++r) {
        table->GoTo(r);
        key.Evaluate("KEY", chg, typ, out);
      }
    EXPECT_EQ(cvtest::AllocationCount() - before, 0u);
  }
}

// ---- The width of a result, whatever the record ----

struct WidthCase {
  const char* Expression;
  // The number of characters, or -1 when it depends on the record or cannot be told.
  int32_t Width;
};

// Trimming does not make a declared width smaller. SUBSTR(NAME,8,9) has only places 8 to 10 left,
// so 3, while a start past the end gives the whole ten, as in evaluation. IIF() has a width only
// when both choices have the same one.
const WidthCase kWidthCases[] = {
    {"NAME", 10},
    {"TRIM(NAME)", 10},
    {"ALLTRIM(NAME)+FIRST", 18},
    {"LTRIM(RTRIM(CITY))", 12},
    {"UPPER(TRIM(NAME))+STATE", 12},
    {"TRIM(NAME)-FIRST", 18},
    {"NAME+TRIM(FIRST)", 18},
    {"UPPER(NAME)+DTOS(BORN)+STR(COUNT,3)", 21},
    {"STR(AMOUNT,10,2)", 10},
    {"STR(AMOUNT)", 8},
    {"STRZERO(COUNT,7)", 7},
    {"PADR(TRIM(NAME),20)", 20},
    {"PADL(COUNT,6)", 6},
    {"SUBSTR(NAME,3,4)", 4},
    {"SUBSTR(NAME,8)", 3},
    {"SUBSTR(NAME,8,9)", 3},
    {"SUBSTR(NAME,12,2)", 10},
    {"LEFT(CITY,3)", 3},
    {"RIGHT(CITY,20)", 12},
    {"DTOS(BORN)", 8},
    {"DTOC(BORN,1)", 8},
    {"BORN", 8},
    {"ACTIVE", 1},
    {"COUNT", 5},
    {"'ab'+NAME", 12},
    {"SPACE(4)+NAME", 14},
    {"REPLICATE('-',3)", 3},
    {"CHR(65)", 1},
    {"DESCEND(NAME)", 10},
    {"IIF(ACTIVE,NAME,CITY)", -1},
    {"IIF(ACTIVE,NAME,'x')", -1},
    {"IIF(ACTIVE,STATE,'FL')", 2},
    {"SUBSTR(NAME,COUNT,2)", -1},
    {"RECNO()", -1},
    {"COUNT+1", -1},
    {"LEFT(NAME,COUNT)", -1},
    {"NOSUCH", -1},
};

TEST_F(CardTable, ResultWidths) {
  for (const WidthCase& c : kWidthCases) {
    // The expression is compiled but not evaluated, so no record plays a part. NOSUCH does not
    // compile and answers -1 as well.
    TcvExpression e(table_.get(), nullptr, c.Expression);
    EXPECT_EQ(e.ResultWidth(), c.Width) << c.Expression;
  }
  // STR() without a width takes the tag's, which a longer number overflows.
  FakeTag mdx(table_.get(), 10), ndx(table_.get(), 1);
  // The tag's ten places hold for each number here, so the width is known. With a tag width of 1
  // the text grows with the number, 12.50 taking five places, and no width can be promised.
  EXPECT_EQ(TcvExpression(table_.get(), &mdx, "STR(AMOUNT)").ResultWidth(), 10);
  EXPECT_EQ(TcvExpression(table_.get(), &ndx, "STR(AMOUNT)").ResultWidth(), -1);
}

}  // namespace
