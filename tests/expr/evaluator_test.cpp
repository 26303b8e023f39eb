/*
 * Runs the expression evaluator on small table files that are built byte by byte in a temporary
 * folder. TableBytes makes the file, TableFile writes and opens it, and Eval calls Evaluate and
 * gathers result, type, changed mark and error reports in one Outcome. The large case table covers
 * the syntax, while separate tests cover the changed mark, length limits, the formula hook, binary
 * field types and evaluation for an index tag. A table must be on a record before its fields are
 * evaluated, which Open sees to by going to record 1.
 */
#include "engine/expr/evaluator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/expr/dates.h"
#include "engine/storage/dbffile.h"
#include "tests/support/testing.h"

namespace {

struct Fld {
  const char* Name;
  char Type;
  uint8_t Length;
  uint8_t Decimals;
};

// The bytes of a table file: header, descriptors, records (each given whole,
// deletion flag first) and the end-of-file mark.
std::vector<uint8_t> TableBytes(uint8_t version, const std::vector<Fld>& fields,
                                const std::vector<std::string>& records) {
  // Header, one descriptor per field and the terminator: the ten card fields give 32 + 320 + 1 =
  // 353 bytes. Version 0x30 has a reserved block behind the terminator, which stays zero here.
  const uint32_t headerLength =
      32 + 32 * uint32_t(fields.size()) + 1 + (version == 0x30 ? cvVfpReservedSize : 0);
  // Starts at 1 for the deletion flag in front of the fields.
  uint32_t recordLength = 1;
  for (const Fld& f : fields) recordLength += f.Length;
  std::vector<uint8_t> b(headerLength, 0);
  b[0] = version;
  b[1] = 124;
  b[2] = 1;
  b[3] = 1;
  cvbytes::PutU32LE(&b[4], uint32_t(records.size()));
  cvbytes::PutU16LE(&b[8], uint16_t(headerLength));
  cvbytes::PutU16LE(&b[10], uint16_t(recordLength));
  // Offsets count from the deletion flag, so the first field lies at 1 and, after a 10-character
  // NAME, the second at 11.
  uint32_t offset = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = &b[32 + 32 * i];
    std::memcpy(d, fields[i].Name, std::strlen(fields[i].Name));
    d[11] = uint8_t(fields[i].Type);
    cvbytes::PutU32LE(d + 12, offset);
    d[16] = fields[i].Length;
    d[17] = fields[i].Decimals;
    offset += fields[i].Length;
  }
  b[32 + 32 * fields.size()] = cvHeaderTerminator;
  for (const std::string& r : records) {
    // A record of another length would shift all the records behind it, and later failures would
    // be hard to read.
    EXPECT_EQ(r.size(), recordLength);
    b.insert(b.end(), r.begin(), r.end());
  }
  b.push_back(cvEOFMark);
  return b;
}

// Also cuts: a text longer than n loses its end, so the result has exactly n characters.
std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// Order and widths must match the text that CardRecord joins: the fields take 70 bytes, 71 with
// the deletion flag. A change here needs the same change there.
const std::vector<Fld> kCardFields = {
    {"NAME", 'C', 10, 0},  {"FIRST", 'C', 8, 0}, {"CITY", 'C', 12, 0},  {"STATE", 'C', 2, 0},
    {"AMOUNT", 'N', 8, 2}, {"COUNT", 'N', 5, 0}, {"BORN", 'D', 8, 0},   {"ACTIVE", 'L', 1, 0},
    {"NOTES", 'M', 10, 0}, {"RATE", 'F', 6, 3},
};

std::string CardRecord(char flag, const char* name) {
  return std::string(1, flag) + Pad(name, 10) + "John    " + "Jacksonville" + "FL" + "   12.50" + "   42" +
         "19700315" + "T" + "        12" + " 1.250";
}

// A table made from bytes in a temporary folder, opened and on record 1.
class TableFile {
 public:
  TableFile(uint8_t version, const std::vector<Fld>& fields, const std::vector<std::string>& records) {
    cvtest::WriteFileBytes(dir_.File("T.DBF"), TableBytes(version, fields, records));
  }
  // The table class is a parameter so that a test can open the same file through a derived class,
  // as HookTable does.
  template <class Table = TcvDBFFile>
  std::unique_ptr<Table> Open() {
    auto t = std::make_unique<Table>(dir_.File("T.DBF"), cvfs::fmRead);
    EXPECT_EQ(t->ObjType, otDBFFile);
    EXPECT_TRUE(t->OpenTable());
    EXPECT_TRUE(t->GoTo(1));
    return t;
  }

 private:
  cvtest::TempDir dir_;
};

struct Outcome {
  bool Ok;
  std::string Result;
  char Typ;
  bool Chg;
  std::vector<std::string> Reports;  // Info of each 1006/5212 report
};

Outcome Eval(TcvObject* owner, const std::string& expression, const char* who = "TAG") {
  // Lives only for this call, so the outcome holds the reports of this one evaluation.
  cvtest::ErrorRecorder errors;
  Outcome o{};
  // A failed evaluation is expected to set the type to 0, so a leftover '?' shows that Evaluate
  // never wrote it.
  o.Typ = '?';
  o.Ok = Evaluate(owner, who, expression, o.Chg, o.Typ, o.Result);
  for (const auto& r : errors.Reports()) {
    // Code and subcode are the same for each report and are checked here, which leaves only the
    // info texts for the tests to compare.
    EXPECT_EQ(r.Code, ecBadExpression);
    EXPECT_EQ(r.SubCode, scEvaluate);
    EXPECT_TRUE(r.HasInfo);
    o.Reports.push_back(r.Info);
  }
  return o;
}

// Typ is 0 where no term gave a type, and Reports lists the info texts in the order they are
// raised.
struct Case {
  const char* Expression;
  int32_t Record;
  const char* Result;
  char Typ;
  bool Ok;
  std::vector<std::string> Reports;
};

class CardTable : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> records;
    // Records 1 to 6 are alike and active and record 7 is deleted, so RECNO() and DELETED() give
    // other values there than on record 1.
    for (int i = 1; i <= 6; ++i) records.push_back(CardRecord(' ', "Smith"));
    records.push_back(CardRecord('*', "Gone"));
    file_ = std::make_unique<TableFile>(0x03, kCardFields, records);
    table_ = file_->Open();
  }
  // Members are destroyed in reverse order, so the table goes before the TableFile that holds its
  // folder. Keep this order.
  std::unique_ptr<TableFile> file_;
  std::unique_ptr<TcvDBFFile> table_;
};

class CardCases : public CardTable, public testing::WithParamInterface<Case> {};

TEST_P(CardCases, Evaluates) {
  const Case& c = GetParam();
  ASSERT_TRUE(table_->GoTo(c.Record));
  const Outcome o = Eval(table_.get(), c.Expression);
  EXPECT_EQ(o.Result, c.Result);
  // A single term keeps its type, and joining makes it text: COUNT is N, COUNT+NAME is C.
  // LEFT(AMOUNT,4) stays N, while STR gives C. The logical field ACTIVE comes out as C, but
  // DELETED() as L.
  EXPECT_EQ(o.Typ, c.Typ);
  // In these cases Ok goes with a non-empty result, not with the absence of reports:
  // NAME+NOSUCH+FIRST is true with a report, and LEFT(NAME,0) is false without one.
  EXPECT_EQ(o.Ok, c.Ok);
  // None of the cases calls DATE() or reads a changed field, so the mark must stay clear.
  EXPECT_FALSE(o.Chg);
  // Order and number count: UPPER(NOSUCH) reports the same text twice, once for the argument and
  // once for the call around it.
  EXPECT_EQ(o.Reports, c.Reports);
}

// A "-" after a function moves the trailing blanks of its result behind the next term:
// UPPER(NAME)-FIRST is SMITH, then "John" with its 4 blanks, then the 5 moved ones. After a plain
// field "-" joins like "+", so NAME-FIRST equals NAME+FIRST. A bad term ends the evaluation and
// the text gathered so far remains: NAME+NOSUCH+FIRST gives NAME alone.
const Case kCardCases[] = {
    // Field references of every dBase III type.
    {"NAME", 1, "Smith     ", 'C', true, {}},
    {"name", 1, "Smith     ", 'C', true, {}},
    {"AMOUNT", 1, "   12.50", 'N', true, {}},
    {"COUNT", 1, "   42", 'N', true, {}},
    {"RATE", 1, " 1.250", 'F', true, {}},
    {"BORN", 1, "19700315", 'D', true, {}},
    {"ACTIVE", 1, "T", 'C', true, {}},
    {"NOTES", 1, "        12", 'M', true, {}},
    {"COUNT+NAME", 1, "   42Smith     ", 'C', true, {}},
    // Joins, blanks and moved blanks.
    {"NAME+FIRST", 1, "Smith     John    ", 'C', true, {}},
    {"NAME-FIRST", 1, "Smith     John    ", 'C', true, {}},
    {"NAME + FIRST", 1, "Smith     John    ", 'C', true, {}},
    {"UPPER(NAME)+FIRST", 1, "SMITH     John    ", 'C', true, {}},
    {"UPPER(NAME)-FIRST", 1, "SMITHJohn         ", 'C', true, {}},
    {"UPPER( NAME )-FIRST-STATE", 1, "SMITHJohn    FL     ", 'C', true, {}},
    {"NAME-'x'", 1, "Smith     X", 'C', true, {}},
    {"UPPER(NAME)-'x'", 1, "SMITHX     ", 'C', true, {}},
    {"(NAME)", 1, "Smith     ", 'C', true, {}},
    {"((NAME))", 1, "Smith     ", 'C', true, {}},
    // Literals with both quotes; literals are upper-cased.
    {"'abc'", 1, "ABC", 'C', true, {}},
    {"\"abc\"", 1, "ABC", 'C', true, {}},
    {"'a b'+\"c'd\"", 1, "A BC'D", 'C', true, {}},
    {"'AB'+NAME", 1, "ABSmith     ", 'C', true, {}},
    {"UPPER('ab'+NAME)", 1, "ABSMITH     ", 'C', true, {}},
    {"STATE='FL'", 1, "FL", 'C', true, {}},
    {"'abc", 1, "", 0, false, {"ABC"}},
    {"NAME+'abc", 1, "Smith     ", 'C', true, {"ABC"}},
    // Functions without an argument.
    {"RECNO()", 7, "7", 'N', true, {}},
    {"DELETED()", 7, "T", 'L', true, {}},
    {"DELETED()", 1, "F", 'L', true, {}},
    {".NOT.DELETED()", 7, "F", 'L', true, {}},
    {".NOT.DELETED()", 1, "T", 'L', true, {}},
    {"NAME+RECNO()", 3, "Smith     3", 'C', true, {}},
    // SUBSTR, LEFT, RIGHT.
    {"SUBSTR(NAME,0,3)", 1, "Smith     ", 'C', true, {}},
    {"SUBSTR(NAME,2,3)", 1, "mit", 'C', true, {}},
    {"SUBSTR(NAME,2)", 1, "mith     ", 'C', true, {}},
    {"SUBSTR(NAME,2,0)", 1, "mith     ", 'C', true, {}},
    {"SUBSTR(NAME,11,2)", 1, "Smith     ", 'C', true, {}},
    {"SUBSTR(NAME, -2, 3)", 1, "Smith     ", 'C', true, {}},
    {"LEFT(NAME,2)", 1, "Sm", 'C', true, {}},
    {"LEFT(NAME,0)", 1, "", 'C', false, {}},
    {"LEFT(NAME,-3)", 1, "", 'C', false, {}},
    {"LEFT(NAME,300)", 1, "Smith     ", 'C', true, {}},
    {"LEFT(NAME,2x)", 1, "Sm", 'C', true, {"2X"}},
    {"RIGHT(CITY,5)", 1, "ville", 'C', true, {}},
    {"RIGHT(CITY,0)", 1, "", 'C', false, {}},
    {"RIGHT(CITY,-1)", 1, "", 'C', false, {}},
    {"RIGHT(CITY,300)", 1, "Jacksonville", 'C', true, {}},
    {"LEFT(AMOUNT,4)", 1, "   1", 'N', true, {}},
    // UPPER, LOWER, nesting.
    {"UPPER(NAME)", 1, "SMITH     ", 'C', true, {}},
    {"LOWER(NAME+STATE)", 1, "smith     fl", 'C', true, {}},
    {"UPPER(SUBSTR(NAME,1,3))", 1, "SMI", 'C', true, {}},
    {"LEFT(UPPER(NAME),2)", 1, "SM", 'C', true, {}},
    {"LEFT(UPPER(LOWER(CITY)),4)+RIGHT(NAME,6)", 1, "JACKh     ", 'C', true, {}},
    {"LEFT('A,B',2)", 1, "A,", 'C', true, {}},
    {"LEFT('(X',1)", 1, "(", 'C', true, {}},
    {"UPPER(')')+NAME", 1, ")Smith     ", 'C', true, {}},
    {"UPPER('a'-NAME)", 1, "A", 'C', true, {""}},
    // STR and STRZERO without a tag.
    {"STR(AMOUNT)", 1, "   12.50", 'C', true, {}},
    {"STR(AMOUNT,10)", 1, "     12.50", 'C', true, {}},
    {"STR(AMOUNT,10,1)", 1, "      12.5", 'C', true, {}},
    {"STR(AMOUNT,3)", 1, "12.50", 'C', true, {}},
    {"STR(AMOUNT,40)", 1, "   12.50", 'C', true, {"   12.50"}},
    {"STR(NAME,5)", 1, "Smith", 'C', true, {"Smith     "}},
    {"STRZERO(AMOUNT,10)", 1, "0000012.50", 'C', true, {}},
    {"STRZERO(COUNT,5)", 1, "00042", 'C', true, {}},
    {"STR(COUNT,5)+NAME", 1, "   42Smith     ", 'C', true, {}},
    // DTOC, DTOS, EMPTY.
    {"DTOC(BORN,1)", 1, "19700315", 'C', true, {}},
    {"DTOS(BORN)", 1, "19700315", 'C', true, {}},
    {"DTOS(NAME)", 1, "Smith     ", 'C', true, {}},
    {"EMPTY(NAME)", 1, "F", 'L', true, {}},
    {"EMPTY('')", 1, "", 0, false, {"''"}},
    // Leading parts of names select by their first position in the name text.
    {"DTO(BORN,1)", 1, "19700315", 'C', true, {}},
    {"D(BORN,1)", 1, "19700315", 'C', true, {}},
    {"SUB(NAME,2,2)", 1, "mi", 'C', true, {}},
    {"ST(COUNT,4)", 1, "  42", 'C', true, {}},
    {"STRZ(COUNT,5)", 1, "00042", 'C', true, {}},
    {"UP(NAME)", 1, "SMITH     ", 'C', true, {}},
    {"LO(NAME)", 1, "smith     ", 'C', true, {}},
    {"L(NAME,1)", 1, "S", 'C', true, {}},
    {"RI(NAME,2)", 1, "  ", 'C', true, {}},
    {"RE()", 7, "7", 'N', true, {}},
    {"DE()", 7, "T", 'L', true, {}},
    {"EM(NAME)", 1, "F", 'L', true, {}},
    // Unknown functions: the argument text is reported.
    {"XYZ(NAME)", 1, "", 0, false, {"NAME"}},
    {"S(NAME)", 1, "", 0, false, {"NAME"}},
    {"U(NAME)", 1, "", 0, false, {"NAME"}},
    {"E(NAME)", 1, "", 0, false, {"NAME"}},
    {"R(NAME,2)", 1, "", 0, false, {"NAME,2"}},
    {"NOT.DELETED()", 1, "", 0, false, {""}},
    {"UPPER()", 1, "", 0, false, {""}},
    // Other failures.
    {"NOSUCH", 1, "", 0, false, {"NOSUCH"}},
    {"NAME+NOSUCH+FIRST", 1, "Smith     ", 'C', true, {"NOSUCH"}},
    {"UPPER(NAME", 1, "", 0, false, {"UPPER"}},
    {"UPPER(NOSUCH)", 1, "", 0, false, {"NOSUCH", "NOSUCH"}},
    {"   ", 1, "", 0, false, {}},
    {"+", 1, "", 0, false, {}},
};

// On ranges, the cases fix that SUBSTR returns the whole text for a start outside it and runs to
// the end for a count of 0, while LEFT and RIGHT give nothing for 0 or less and the whole text for
// 300. STR to width 3 does not cut 12.50 but drops its blanks; width 40 is reported and leaves the
// text as it was.
INSTANTIATE_TEST_SUITE_P(Cases, CardCases,
                         testing::ValuesIn(kCardCases));

// The value of DATE() comes from the clock instead of the record, and the mark it sets outlasts
// joining and a surrounding DTOC. Joined with NAME, the type D turns into C.
TEST_F(CardTable, DateSetsChangedMark) {
  const Outcome o = Eval(table_.get(), "DATE()");
  EXPECT_TRUE(o.Ok);
  EXPECT_EQ(o.Result, DayNumberToStorage(Today()));
  EXPECT_EQ(o.Typ, 'D');
  EXPECT_TRUE(o.Chg);
  const Outcome abbreviated = Eval(table_.get(), "DA()+NAME");
  EXPECT_EQ(abbreviated.Result, DayNumberToStorage(Today()) + "Smith     ");
  EXPECT_EQ(abbreviated.Typ, 'C');
  EXPECT_TRUE(abbreviated.Chg);
  // DATE() gives the storage form, which DTOS and DTOC read as such.
  EXPECT_EQ(Eval(table_.get(), "DTOS(DATE())").Result, DayNumberToStorage(Today()));
  EXPECT_EQ(Eval(table_.get(), "DTOC(DATE())").Result, DayNumberToDisplay(Today()));
  EXPECT_TRUE(Eval(table_.get(), "DTOC(DATE(),1)").Chg);
}

TEST_F(CardTable, DtocUsesTheDateFormat) {
  const Outcome o = Eval(table_.get(), "DTOC(BORN)");
  // Expected text comes from the engine's own formatter, so the check holds for whichever date
  // format is set. With a second argument of 1, DTOC gives the storage form instead.
  EXPECT_EQ(o.Result, DayNumberToDisplay(DateToDayNumber(3, 15, 1970)));
  EXPECT_EQ(o.Typ, 'C');
}

TEST_F(CardTable, ChangedFieldSetsChangedMark) {
  // Field 1 is NAME, and the new value is only in the current record's buffer when the expression
  // reads it.
  ASSERT_TRUE(table_->PutText(1, "Jones"));
  const Outcome name = Eval(table_.get(), "UPPER(NAME)");
  EXPECT_EQ(name.Result, "JONES     ");
  EXPECT_TRUE(name.Chg);
  // The mark depends on the fields an expression reads, not on the record: NAME has changed, FIRST
  // has not.
  const Outcome first = Eval(table_.get(), "FIRST+'x'");
  EXPECT_FALSE(first.Chg);
  // The change belonged to record 1, so the same field on another record is unmarked.
  EXPECT_TRUE(table_->GoTo(2));
  EXPECT_FALSE(Eval(table_.get(), "NAME").Chg);
}

// The name is filled with blanks to 10 characters but never cut: NAME gets 6 blanks, and the 12
// characters of CARDECK_LONG stay.
TEST_F(CardTable, EmptyExpressionOrNoTableGivesTheName) {
  Outcome o = Eval(table_.get(), "", "NAME");
  EXPECT_TRUE(o.Ok);
  EXPECT_EQ(o.Result, "NAME      ");
  EXPECT_EQ(o.Typ, 'C');
  EXPECT_FALSE(o.Chg);
  o = Eval(nullptr, "NAME+FIRST", "CARDECK_LONG");
  EXPECT_EQ(o.Result, "CARDECK_LONG");
  EXPECT_EQ(o.Typ, 'C');
  // An object that is neither a table nor a tag has no fields to offer, so it is treated like a
  // null owner.
  TcvObject plain;
  EXPECT_EQ(Eval(&plain, "NAME", "X").Result, "X         ");
}

TEST_F(CardTable, LongExpressionsAreRefused) {
  // Blanks go first: a long text that normalizes to 255 characters or fewer is fine.
  const std::string blanks = "NAME" + std::string(300, ' ') + "+FIRST";
  EXPECT_EQ(Eval(table_.get(), blanks).Result, "Smith     John    ");
  // Grows by 5 from 4 characters and stops at 259, the first length above 255. Each term is valid,
  // so only the length can cause the refusal, and the whole text is the report's info.
  std::string longer = "NAME";
  while (longer.size() <= 255) longer += "+NAME";
  const Outcome o = Eval(table_.get(), longer);
  EXPECT_FALSE(o.Ok);
  EXPECT_EQ(o.Result, "");
  ASSERT_EQ(o.Reports.size(), 1u);
  EXPECT_EQ(o.Reports[0], longer);
}

TEST_F(CardTable, IntoCallerBuffer) {
  char buffer[256];
  // Filled with x and without a terminator, so the comparison below holds only if Evaluate writes
  // its own.
  std::memset(buffer, 'x', sizeof buffer);
  // Starts as true to show that Evaluate clears the mark and does not just leave it alone.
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
  // Returning true makes the three outputs final; returning false hands the expression on to the
  // parser.
  bool FormulaHook(std::string_view who, std::string_view expression, bool& chg, char& typ,
                   std::string& result) override {
    // Copied into a string, because the views need not stay valid after the call.
    seen = std::string(who) + ":" + std::string(expression);
    if (expression != "magic") return false;
    result = "42";
    typ = 'N';
    chg = true;
    return true;
  }
  std::string seen;
};

TEST(EvaluatorHook, TakesOverBeforeParsing) {
  TableFile file(0x03, kCardFields, {CardRecord(' ', "Smith")});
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
  const std::vector<Fld> fields = {
      {"BIG1", 'C', 100, 0}, {"BIG2", 'C', 100, 0}, {"BIG3", 'C', 100, 0}, {"S54", 'C', 54, 0}, {"S55", 'C', 55, 0}};
  const std::string record = " " + std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c') +
                             std::string(54, 'd') + std::string(55, 'e');
  TableFile file(0x03, fields, {record});
  auto table = file.Open();
  const std::string ab = std::string(100, 'a') + std::string(100, 'b');

  // 100 + 100 + 54 = 254 characters, the longest result accepted.
  Outcome o = Eval(table.get(), "BIG1+BIG2+S54");
  EXPECT_EQ(o.Result, ab + std::string(54, 'd'));
  EXPECT_TRUE(o.Reports.empty());

  // One character more, 255: the last term is left out whole, not cut, and reported, while the
  // text before it still counts as a success.
  o = Eval(table.get(), "BIG1+BIG2+S55");
  EXPECT_TRUE(o.Ok);
  EXPECT_EQ(o.Result, ab);
  EXPECT_EQ(o.Reports, std::vector<std::string>{"S55"});

  // The refused BIG3 ends the evaluation, so S54 is not added although it would fit behind the
  // first two.
  o = Eval(table.get(), "BIG1+BIG2+BIG3+S54");
  EXPECT_EQ(o.Result, ab);
  EXPECT_EQ(o.Reports, std::vector<std::string>{"BIG3"});

  // The quotes do not count towards the limit, so 54 characters between them still fit.
  o = Eval(table.get(), "BIG1+BIG2+'" + std::string(54, 'x') + "'");
  EXPECT_EQ(o.Result, ab + std::string(54, 'X'));
  o = Eval(table.get(), "BIG1+BIG2+'" + std::string(55, 'x') + "'");
  EXPECT_EQ(o.Result, ab);
  EXPECT_EQ(o.Reports, std::vector<std::string>{std::string(55, 'X')});

  // For a function whose result does not fit, the report names the argument text, not the
  // function.
  o = Eval(table.get(), "BIG1+BIG2+UPPER(S55)");
  EXPECT_EQ(o.Result, ab);
  EXPECT_EQ(o.Reports, std::vector<std::string>{"S55"});

  // Inside an argument the argument's own text is the limit.
  o = Eval(table.get(), "UPPER(BIG1+BIG2+BIG3)");
  EXPECT_EQ(o.Result, std::string(100, 'A') + std::string(100, 'B'));
  EXPECT_EQ(o.Reports, std::vector<std::string>{"BIG3"});

  // Moved blanks never make a result longer.
  o = Eval(table.get(), "BIG1-BIG2-S54");
  EXPECT_EQ(o.Result.size(), 254u);
}

// The blanks a "-" moves behind the last term count against the result's
// limit too: the result never grows past 254 characters.
TEST(EvaluatorLimits, MovedBlanksStayWithinTheResultLimit) {
  const std::vector<Fld> fields = {{"A", 'C', 200, 0}, {"B", 'C', 200, 0}};
  const std::string record = " " + Pad("x", 200) + std::string(200, 'y');
  TableFile file(0x03, fields, {record});
  auto table = file.Open();
  // The 199 blanks behind the x move behind the second field: 1 + 200 = 201 characters of text
  // leave room for 53 of them, and the other 146 are dropped without a report.
  const Outcome o = Eval(table.get(), "UPPER(A)-B");
  EXPECT_TRUE(o.Ok);
  EXPECT_TRUE(o.Reports.empty());
  EXPECT_EQ(o.Result, Pad("X" + std::string(200, 'y'), 254));

  // The 254 characters and the terminator fit into 256 bytes, and both forms of Evaluate must
  // agree.
  char buffer[256];
  bool chg = false;
  char typ = 0;
  EXPECT_TRUE(Evaluate(table.get(), "TAG", "UPPER(A)-B", chg, typ, buffer));
  EXPECT_EQ(std::string(buffer), o.Result);
}

TEST(EvaluatorFields, VisualFoxProTypes) {
  const std::vector<Fld> fields = {{"ID", 'I', 4, 0}, {"PRICE", 'B', 8, 2}, {"STAMP", 'T', 8, 0}, {"COST", 'Y', 8, 4}};
  // The deletion flag and four binary fields, which start at offsets 1, 5, 13 and 21.
  std::string record(1 + 4 + 8 + 8 + 8, ' ');
  auto* p = reinterpret_cast<uint8_t*>(record.data());
  cvbytes::PutU32LE(p + 1, 42);
  cvbytes::PutF64LE(p + 5, 3.14159);
  // The 8-byte T field holds a day number and then the milliseconds of the day: 43200000 is 12
  // hours, so the expected value is the day number plus 0.5.
  cvbytes::PutU32LE(p + 13, 2451545);
  cvbytes::PutU32LE(p + 17, 43200000);
  // The Y field is an integer in ten-thousandths, so 123456 reads as 12.3456.
  cvbytes::PutU64LE(p + 21, 123456);
  TableFile file(0x30, fields, {record});
  auto table = file.Open();
  const struct {
    const char* Expression;
    const char* Result;
    char Typ;
  } cases[] = {
      {"ID", "  42", 'I'},
      {"PRICE", "    3.14", 'B'},
      {"STAMP", " 2.45154550000000E+0006", 'T'},
      {"COST", " 12.3456", 'Y'},
      {"STR(ID,6)", "    42", 'C'},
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
  FakeTag(TcvDBFFile* table, int16_t width) : table_(table), width_(width) { ObjType = otIndexTag; }
  TcvDBFFile* ExprTable() override { return table_; }
  // Width for STR and STRZERO when the call gives none. With 10, AMOUNT becomes five blanks and
  // 12.50; with 0 it keeps its 8 characters as stored; with 1 it is 12.50 without blanks, since a
  // number is not cut.
  int16_t ExprStrWidth() override { return width_; }
  void ExprDateToKey(std::string& text, char& typ) override {
    // An unreadable date gives -1, which is raised to 0 and so becomes a blank key like an empty
    // date.
    const int32_t day = std::max(TextToDayNumber(text), 0);
    // Right-aligns the number in 8 characters, so that keys sort as text in date order. The
    // highest day number has 8 digits, so the subtraction cannot go below zero.
    text = day == 0 ? std::string(8, ' ') : std::string(8 - std::to_string(day).size(), ' ') + std::to_string(day);
    // Lets a test show that a date was left unconverted, which the text alone would not prove.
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
  // The day number has 7 digits, hence one blank in front to make the key's 8 characters.
  const std::string born = " " + std::to_string(DateToDayNumber(3, 15, 1970));
  EXPECT_EQ(Eval(&mdx, "BORN").Result, born);
  EXPECT_EQ(Eval(&mdx, "BORN").Typ, 'D');
  // DTOS and DTOC turn the date into text, so the tag does not convert it to a day number.
  EXPECT_EQ(Eval(&mdx, "DTOS(BORN)").Result, "19700315");
  EXPECT_EQ(Eval(&mdx, "DTOC(BORN,1)").Result, "19700315");
  EXPECT_EQ(Eval(&mdx, "STR(AMOUNT)").Result, "     12.50");
  EXPECT_EQ(Eval(&mdx, "STRZERO(COUNT)").Result, "0000000042");
  EXPECT_EQ(Eval(&mdx, "STR(AMOUNT,6,1)").Result, "  12.5");
  // A date behind another term is text and keeps its stored form.
  const int before = mdx.conversions;
  EXPECT_EQ(Eval(&mdx, "NAME+BORN").Result, "Smith     19700315");
  EXPECT_EQ(mdx.conversions, before);
  // Reports of a tag's expression reach the table.
  EXPECT_EQ(Eval(&mdx, "NOSUCH").Reports, std::vector<std::string>{"NOSUCH"});

  FakeTag ntx(table_.get(), 0);
  EXPECT_EQ(Eval(&ntx, "STR(AMOUNT)").Result, "   12.50");
  FakeTag ndx(table_.get(), 1);
  EXPECT_EQ(Eval(&ndx, "STR(AMOUNT)").Result, "12.50");
  // A tag without a table behaves like a null owner: the result is its name, filled to 10
  // characters.
  FakeTag orphan(nullptr, 10);
  EXPECT_EQ(Eval(&orphan, "NAME", "ORPHAN").Result, "ORPHAN    ");
}

// Blanks outside quotes are removed, except that a run beside a comparison character shrinks to
// one: "A  =  B" gives "A = B", but "A=B" gains none. Blanks at the very start go even before "=".
// Within quotes everything stays, and a quote of the other kind does not end the literal.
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
    // Must hold the longest input and its terminator; the text only shrinks, so it can be
    // rewritten in place.
    char buffer[64];
    std::strcpy(buffer, c.In);
    NormalizeExpression(buffer);
    EXPECT_STREQ(buffer, c.Out) << c.In;
  }
  // A null buffer has to be accepted; a crash here would be the failure.
  NormalizeExpression(static_cast<char*>(nullptr));
}

// The numbers are 1-based positions in one string of joined names: DTOC at 1, DTOS at 5, SUBSTR at
// 9, and STR at 12 inside SUBSTR. A name selects a function only if its first occurrence is where
// a function starts. "D" is found at 1 and means DTOC, but "S" is first found at 8, the end of
// DTOS, and gives 0. Reordering the names would therefore change what short forms mean.
TEST(ExprFunctionPosition, LeadingPartsSelect) {
  const struct {
    const char* Name;
    int32_t Position;
  } cases[] = {
      {"DTOC", 1},  {"DTO", 1},     {"D", 1},      {"DTOS", 5},     {"SUBSTR", 9},    {"SUB", 9},
      {"STR", 12},  {"ST", 12},     {"UPPER", 15}, {"UP", 15},      {"LEFT", 20},     {"L", 20},
      {"RIGHT", 24}, {"RI", 24},    {"RECNO", 29}, {"RE", 29},      {"DATE", 34},     {"DA", 34},
      {"EMPTY", 38}, {"EM", 38},    {"LOWER", 43}, {"LO", 43},      {".NOT.DELETED", 48}, {".", 48},
      {"DELETED", 53}, {"DE", 53},  {"STRZERO", 60}, {"STRZ", 60},  {"S", 0},         {"U", 0},
      {"E", 0},     {"R", 0},       {"XYZ", 0},    {"NOT.DELETED", 0}, {"", 0},        {"ZERO", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ExprFunctionPosition(c.Name), c.Position) << c.Name;
}

}  // namespace
