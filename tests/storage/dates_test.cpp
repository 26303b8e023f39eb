/*
 * Tests the date functions that convert between calendar dates, day numbers, the eight-character
 * storage text and the display text. Tables of known values cover the edges, and long walks
 * through the calendar check that the conversions undo each other. Display and parsing depend on
 * the global settings cvDateFormat, cvCenturyOn and cvCenturyThreshold, so tests that change them
 * hold a DateSettings object. The last test covers date-time values, which count days by a
 * calendar of their own.
 */
#include "engine/storage/dates.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/storage/fileservices.h"

namespace {

// Restores the engine-wide date settings a test changes.
class DateSettings {
 public:
  DateSettings() : format_(cvDateFormat), century_(cvCenturyOn), threshold_(cvCenturyThreshold) {}
  // Runs on an early return from a failed ASSERT as well, so changed settings cannot leak into the
  // next test.
  ~DateSettings() {
    cvDateFormat = format_;
    cvCenturyOn = century_;
    cvCenturyThreshold = threshold_;
  }

 private:
  uint8_t format_;
  bool century_;
  uint8_t threshold_;
};

// The leading digits of the year, not the ordinal century: 2024 gives 20. Expected values are
// built on it so that they do not depend on the year in which the tests run.
int32_t CurrentCentury() { return cvfs::Today().Year / 100; }

// The Julian day number of 1 January 2000.
constexpr int32_t k20000101 = 2451545;

TEST(Dates, LeapYears) {
  // Beyond the Gregorian rules, multiples of 4000 are not leap years here: 2000 and 2400 are,
  // while 4000, 8000 and 12000 are not. Year 0 is not one either.
  struct {
    int32_t Year;
    bool Leap;
  } cases[] = {{2000, true},  {1900, false}, {4000, false}, {8000, false}, {2004, true}, {2001, false},  {2400, true},
               {2100, false}, {0, false},    {4, true},     {3996, true},  {4004, true}, {12000, false}, {65532, true}};
  for (const auto& c : cases) EXPECT_EQ(IsLeapYear(c.Year), c.Leap) << c.Year;
}

TEST(Dates, ValidDates) {
  struct {
    int32_t Month, Day, Year;
    bool Valid;
  } cases[] = {
      {2, 29, 2000, true},   {2, 29, 1900, false}, {2, 29, 4000, false}, {2, 28, 4000, true},  {2, 29, 2004, true},
      {2, 30, 2000, false},  {4, 30, 2001, true},  {4, 31, 2001, false}, {6, 31, 2001, false}, {9, 31, 2001, false},
      {11, 31, 2001, false}, {12, 31, 2001, true}, {1, 31, 2001, true},  {0, 1, 2001, false},  {13, 1, 2001, false},
      {1, 0, 2001, false},   {3, 1, 0, true},      {2, 29, 0, false},    {1, 1, 0, false},     {12, 31, 65535, true},
      {-1, 1, 2000, false},  {1, -1, 2000, false}, {1, 1, -1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsValidDate(c.Month, c.Day, c.Year), c.Valid) << c.Month << "/" << c.Day << "/" << c.Year;
}

TEST(Dates, KnownDayNumbers) {
  EXPECT_EQ(DateToDayNumber(1, 1, 2000), k20000101);
  EXPECT_EQ(DateToDayNumber(1, 1, 1970), 2440588);
  // These two dates are the ends of the supported range; one day earlier or one year later gives
  // -1.
  EXPECT_EQ(DateToDayNumber(3, 1, 0), cvdates::kMinDayNumber);
  EXPECT_EQ(DateToDayNumber(12, 31, 65535), cvdates::kMaxDayNumber);
  EXPECT_EQ(DateToDayNumber(2, 28, 0), -1);
  EXPECT_EQ(DateToDayNumber(1, 1, 65536), -1);
  EXPECT_EQ(DateToDayNumber(1, 1, 2000000000), -1);  // far out of range, no overflow
  // 29 February is missing in the year 4000, so 1 March follows the 28th directly.
  EXPECT_EQ(DateToDayNumber(3, 1, 4000) - DateToDayNumber(2, 28, 4000), 1);
  EXPECT_FALSE(IsValidDate(2, 29, 0));
}

TEST(Dates, OutOfRangeNumbersGiveNoDate) {
  // The values lie at, just outside and far outside the limits; all of them must give a date of
  // zeros, not a wrapped one.
  for (int32_t n : {0, -1, 5, cvdates::kMinDayNumber - 1, cvdates::kMaxDayNumber + 1, INT32_MAX, INT32_MIN}) {
    const TcvCalendarDate d = DayNumberToDate(n);
    EXPECT_EQ(d.Month, 0) << n;
    EXPECT_EQ(d.Day, 0) << n;
    EXPECT_EQ(d.Year, 0) << n;
  }
  const TcvCalendarDate first = DayNumberToDate(cvdates::kMinDayNumber);
  EXPECT_EQ(first.Month, 3);
  EXPECT_EQ(first.Day, 1);
  EXPECT_EQ(first.Year, 0);
}

// Walks the calendar day by day over [fromYear, toYear] and checks both
// conversions against consecutive day numbers.
void WalkYears(int32_t fromYear, int32_t toYear) {
  // Year 0 has no valid day before 1 March.
  int32_t month = fromYear == 0 ? 3 : 1, day = 1, year = fromYear;
  int32_t n = DateToDayNumber(month, day, year);
  // ASSERT leaves only this function, so the caller goes on to its next span.
  ASSERT_GT(n, 0);
  while (year <= toYear) {
    ASSERT_EQ(DateToDayNumber(month, day, year), n) << month << "/" << day << "/" << year;
    const TcvCalendarDate d = DayNumberToDate(n);
    ASSERT_EQ(d.Month, month) << n;
    ASSERT_EQ(d.Day, day) << n;
    ASSERT_EQ(d.Year, year) << n;
    // IsValidDate finds the month ends: after 28 February 2001 day 29 is refused and the walk
    // moves to 1 March, while in 2000 it takes the 29th first.
    if (IsValidDate(month, day + 1, year)) {
      ++day;
    } else if (month < 12) {
      ++month;
      day = 1;
    } else {
      month = 1;
      day = 1;
      ++year;
    }
    ++n;
  }
  // The loop stops on 1 January of the year after toYear, so n is one past the last day walked.
  if (toYear == 65535) {
    EXPECT_EQ(n - 1, cvdates::kMaxDayNumber);
  }
}

TEST(Dates, RoundTripOverWholeCenturies) {
  // The spans take in both ends of the range and the surroundings of 4000, 8000 and 12000, where
  // the leap rule differs from the Gregorian one.
  const std::pair<int32_t, int32_t> spans[] = {{0, 500},     {1500, 2500},   {3800, 4200},
                                               {7900, 8100}, {11900, 12100}, {65000, 65535}};
  for (const auto& [from, to] : spans) {
    SCOPED_TRACE(from);
    WalkYears(from, to);
  }
}

TEST(Dates, RoundTripSampleOfWholeRange) {
  // A step of 997 days keeps this to about 24,000 samples, spread over different months and days.
  for (int32_t n = cvdates::kMinDayNumber; n <= cvdates::kMaxDayNumber; n += 997) {
    const TcvCalendarDate d = DayNumberToDate(n);
    ASSERT_TRUE(IsValidDate(d.Month, d.Day, d.Year)) << n;
    ASSERT_EQ(DateToDayNumber(d.Month, d.Day, d.Year), n);
  }
}

TEST(Dates, StorageForm) {
  // Two kinds of text stand for no date: 0 and -1 are written as blanks, but a positive number
  // outside the range, such as 5, is written as zeros.
  struct {
    int32_t Number;
    const char* Text;
  } cases[] = {
      {k20000101, "20000101"},
      {0, "        "},
      {-1, "        "},
      {5, "00000000"},
      {cvdates::kMinDayNumber, "00000301"},
      {DateToDayNumber(12, 31, 9999), "99991231"},
      {DateToDayNumber(7, 4, 776), "07760704"},
      {DateToDayNumber(1, 1, 10000), "00000000"},  // five-digit years do not fit
      {cvdates::kMaxDayNumber + 1, "00000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(DayNumberToStorage(c.Number), c.Text) << c.Number;
}

TEST(Dates, StorageToDayNumber) {
  // The text is cut into four, two and two characters and the rest is ignored. "2000+1+1"
  // therefore reads as 2000, +1 and +1, while "2000013 " fails because its day part ends in a
  // blank. Blank text gives -1, so the empty day number 0 does not survive a round trip through
  // storage.
  struct {
    const char* Text;
    int32_t Number;
  } cases[] = {
      {"20000101", k20000101},   {"00000301", cvdates::kMinDayNumber},
      {"20000101xx", k20000101}, {"2000+1+1", k20000101},  // a sign is allowed
      {"2000 1 1", k20000101},                             // and leading blanks
      {"        ", -1},          {"", -1},
      {"2000013 ", -1},  // nothing after the digits
      {"20000230", -1},          {"19000229", -1},
      {"20001301", -1},          {"2000O101", -1},
      {"00000229", -1},          {"-0010301", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(StorageToDayNumber(c.Text), c.Number) << c.Text;
}

// Expected texts for one value of cvDateFormat. Short applies with cvCenturyOn false and Long with
// it true; the Empty forms keep the separators and put blanks where the digits would be.
struct DisplayCase {
  uint8_t Format;
  const char* Short;
  const char* Long;
  const char* EmptyShort;
  const char* EmptyLong;
};

// Several numbers share a layout: 8 looks like 0, 3 and 9 look like 2, and 10 looks like 6.
const DisplayCase kDisplay[] = {
    {0, "12/31/99", "12/31/1999", "  /  /  ", "  /  /    "},  {1, "99.12.31", "1999.12.31", "  .  .  ", "    .  .  "},
    {2, "31/12/99", "31/12/1999", "  /  /  ", "  /  /    "},  {3, "31/12/99", "31/12/1999", "  /  /  ", "  /  /    "},
    {4, "31.12.99", "31.12.1999", "  .  .  ", "  .  .    "},  {5, "31-12-99", "31-12-1999", "  -  -  ", "  -  -    "},
    {6, "99/12/31", "1999/12/31", "  /  /  ", "    /  /  "},  {7, "12-31-99", "12-31-1999", "  -  -  ", "  -  -    "},
    {8, "12/31/99", "12/31/1999", "  /  /  ", "  /  /    "},  {9, "31/12/99", "31/12/1999", "  /  /  ", "  /  /    "},
    {10, "99/12/31", "1999/12/31", "  /  /  ", "    /  /  "},
};

TEST(Dates, DisplayFormsOfEveryFormat) {
  DateSettings keep;
  const int32_t n = DateToDayNumber(12, 31, 1999);
  for (const auto& c : kDisplay) {
    cvDateFormat = c.Format;
    cvCenturyOn = false;
    EXPECT_EQ(DayNumberToDisplay(n), c.Short) << int(c.Format);
    // On display, every unusable number gives the same empty form, unlike in storage, where 5 and
    // 0 differ.
    for (int32_t empty : {0, -1, -100, 5, cvdates::kMaxDayNumber + 1})
      EXPECT_EQ(DayNumberToDisplay(empty), c.EmptyShort) << int(c.Format) << " " << empty;
    cvCenturyOn = true;
    EXPECT_EQ(DayNumberToDisplay(n), c.Long) << int(c.Format);
    EXPECT_EQ(DayNumberToDisplay(0), c.EmptyLong) << int(c.Format);
  }
}

TEST(Dates, DisplayPadsWithZeros) {
  DateSettings keep;
  cvCenturyOn = false;
  cvDateFormat = 8;
  EXPECT_EQ(DayNumberToDisplay(k20000101), "01/01/00");
  cvDateFormat = 1;
  EXPECT_EQ(DayNumberToDisplay(k20000101), "00.01.01");
  cvCenturyOn = true;
  EXPECT_EQ(DayNumberToDisplay(DateToDayNumber(3, 5, 7)), "0007.03.05");
  // Only the last four digits of the year fit: 12345 is shown as 2345.
  EXPECT_EQ(DayNumberToDisplay(DateToDayNumber(3, 5, 12345)), "2345.03.05");
  cvDateFormat = 200;  // outside the table: the default layout
  EXPECT_EQ(DayNumberToDisplay(k20000101), "01/01/2000");
}

TEST(Dates, TextToDayNumberForms) {
  DateSettings keep;
  cvDateFormat = 8;
  cvCenturyOn = false;
  const int32_t c = CurrentCentury();
  // A year of one or two digits takes the current century, so with century 20 the year 5 becomes
  // 2005, while 205 is taken as written. Text without a digit is the empty date 0. Text with some
  // digits but a missing or impossible part is an error, -1.
  struct {
    const char* Text;
    int32_t Number;
  } cases[] = {
      {"20000101", k20000101},
      {"01/01/00", DateToDayNumber(1, 1, c * 100)},
      {"01/01/2000", k20000101},
      {"1/1/2000", k20000101},
      {"01/01/2000xyz", k20000101},  // only 10 characters count
      {"1/1/20000", k20000101},      // a group keeps at most 4 digits
      {"1/2/5", DateToDayNumber(1, 2, c * 100 + 5)},
      {"1/2/205", DateToDayNumber(1, 2, 205)},
      {"12/31/99", DateToDayNumber(12, 31, c * 100 + 99)},
      {"  /  /  ", 0},
      {"  /  /    ", 0},
      {"", 0},
      {"-- ..//", 0},
      {"13/45/00", -1},
      {"02/29/1900", -1},
      {"01/01/  ", -1},
      {"01/01", -1},
      {"2000O101", -1},
      {"20001301", -1},
  };
  for (const auto& t : cases) EXPECT_EQ(TextToDayNumber(t.Text), t.Number) << t.Text;
}

TEST(Dates, TextToDayNumberFollowsEachFormatsOrder) {
  DateSettings keep;
  const int32_t c = CurrentCentury();
  // 23 and 24 cannot be months, and swapping them changes the day, so a format read in the wrong
  // order cannot pass. The year lies in the current century because the short form drops the
  // century and parsing puts the current one back.
  const int32_t thisCentury = DateToDayNumber(11, 23, c * 100 + 24);
  const int32_t longAgo = DateToDayNumber(12, 31, 1999);
  for (const auto& f : kDisplay) {
    cvDateFormat = f.Format;
    // Only the long form is parsed here; the short one would turn 99 into a year of the current
    // century.
    EXPECT_EQ(TextToDayNumber(f.Long), longAgo) << int(f.Format);
    EXPECT_EQ(TextToDayNumber(f.EmptyShort), 0) << int(f.Format);
    EXPECT_EQ(TextToDayNumber(f.EmptyLong), 0) << int(f.Format);
    for (bool century : {false, true}) {
      cvCenturyOn = century;
      EXPECT_EQ(TextToDayNumber(DayNumberToDisplay(thisCentury)), thisCentury)
          << int(f.Format) << " " << DayNumberToDisplay(thisCentury);
    }
    // Eight digits without separators are read year first, whatever the format.
    EXPECT_EQ(TextToDayNumber("20000101"), k20000101) << int(f.Format);
  }
  cvDateFormat = 1;
  // The separator need not be the format's own: format 1 displays dots but accepts hyphens.
  EXPECT_EQ(TextToDayNumber("2000-01-31"), DateToDayNumber(1, 31, 2000));
  cvDateFormat = 4;
  EXPECT_EQ(TextToDayNumber("31.01.2000"), DateToDayNumber(1, 31, 2000));
  // Day and month are not swapped to rescue a date: format 4 reads 31 as the month and refuses it.
  EXPECT_EQ(TextToDayNumber("01.31.2000"), -1);
}

TEST(Dates, CenturyThreshold) {
  DateSettings keep;
  const int32_t c = CurrentCentury();
  // No year is below 0, so a threshold of 0 leaves all of them in the current century.
  cvCenturyThreshold = 0;
  EXPECT_EQ(CenturyDigits(0), std::to_string(c));
  EXPECT_EQ(CenturyDigits(99), std::to_string(c));
  // Years below the threshold move to the next century and the threshold itself does not: with
  // century 20, 49 becomes 2149 and 50 becomes 2050.
  cvCenturyThreshold = 50;
  EXPECT_EQ(CenturyDigits(49), std::to_string(c + 1));
  EXPECT_EQ(CenturyDigits(50), std::to_string(c));
  cvDateFormat = 8;
  EXPECT_EQ(TextToDayNumber("01/01/30"), DateToDayNumber(1, 1, (c + 1) * 100 + 30));
  EXPECT_EQ(TextToDayNumber("01/01/70"), DateToDayNumber(1, 1, c * 100 + 70));
  // A year given with four digits ignores the threshold.
  EXPECT_EQ(TextToDayNumber("01/01/2030"), DateToDayNumber(1, 1, 2030));
}

TEST(Dates, TodayIsTheLocalDate) {
  const cvfs::Date now = cvfs::Today();
  const int32_t today = Today();
  // The clock is read before and after Today(); if the day changed in between, the two dates could
  // differ without any error.
  if (cvfs::Today().Day != now.Day) GTEST_SKIP() << "midnight passed";
  EXPECT_EQ(today, DateToDayNumber(now.Month, now.Day, now.Year));
  EXPECT_GT(today, DateToDayNumber(1, 1, 2020));
}

TEST(Dates, ChooseDateFormatTable) {
  // The first letter, in either case, sets the order and the first character of the separator
  // picks the variant, so "dd" with "-." gives 5. The separator argument counts, not the one
  // inside the format. An empty separator acts like a slash. Combinations without a layout, such
  // as month first with dots or year first with hyphens, end at 8.
  struct {
    const char* Format;
    const char* Separator;
    uint8_t Result;
  } cases[] = {
      {"dd/MM/yyyy", "-", 5},
      {"d.M.yy", ".", 4},
      {"D", "/", 9},
      {"d", "", 9},
      {"M/d/yyyy", "/", 8},
      {"MM-dd-yy", "-", 7},
      {"m", ".", 8},
      {"yyyy.MM.dd", ".", 1},
      {"Y", "/", 10},
      {"y", "-", 8},
      {"y", "", 10},
      {"", "/", 8},
      {"", "", 8},
      {"x", "/", 8},
      {"dd", "-.", 5},
      {"d", " ", 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseDateFormat(c.Format, c.Separator), c.Result) << c.Format << " " << c.Separator;
}

TEST(Dates, FormatFromLocalePattern) {
  // Order and separator come from the first field and the text after it. Flags and modifiers as in
  // "%-d" and "%Ey" are skipped, and so is leading text such as a bracket. A separator without a
  // layout, as in "%d %B %Y", leads to 8.
  struct {
    const char* Pattern;
    uint8_t Result;
  } cases[] = {
      {"%m/%d/%y", 8}, {"%d.%m.%Y", 4},   {"%d/%m/%Y", 9},   {"%d-%m-%Y", 5}, {"%Y-%m-%d", 8},
      {"%F", 8},       {"%Y/%m/%d", 10},  {"%Y.%m.%d", 1},   {"%D", 8},       {"%m-%d-%Y", 7},
      {"%e.%m.%Y", 4}, {"%-d.%-m.%Y", 4}, {"%Ey/%m/%d", 10}, {"%d %B %Y", 8}, {"", 8},
      {"%", 8},        {"(%d.%m.%y)", 4}, {"%d%m%y", 9},     {"%d de %B", 8}, {"%y.%m.%d.", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(DateFormatFromPattern(c.Pattern), c.Result) << c.Pattern;
}

TEST(Dates, InitialFormatFromCLocale) {
  DateSettings keep;
  // Starts from a value other than 8, so that the result must come from the call.
  cvDateFormat = 0;
  InitDateFormatFromLocale();  // tests run in the "C" locale: "%m/%d/%y"
  EXPECT_EQ(cvDateFormat, 8);
}

// T values count in the proleptic Gregorian calendar of FoxPro, without the
// 4000-year rule of D values, and split back into what they were made of.
TEST(Dates, DateTimeValuesSplitAndComposeByTheirOwnCalendar) {
  // The row for 29 February 4000 shows the difference: day 3182089 is that date here, but 1 March
  // 4000 when counted by DateToDayNumber.
  const struct {
    int64_t Day;
    int64_t Year;
    int32_t Month, Dom;
  } cases[] = {
      {1721426, 1, 1, 1},    {2440588, 1970, 1, 1},   {2451545, 2000, 1, 1},  {2451604, 2000, 2, 29},
      {2415021, 1900, 1, 1}, {2816787, 2999, 12, 31}, {3182089, 4000, 2, 29}, {5373484, 9999, 12, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Day);
    const TcvDateTimeParts civil = JulianDayToCivil(c.Day);
    EXPECT_EQ(civil.Year, c.Year);
    EXPECT_EQ(civil.Month, c.Month);
    EXPECT_EQ(civil.Day, c.Dom);
    EXPECT_EQ(CivilToJulianDay(c.Year, c.Month, c.Dom), c.Day);
    // 12 * 3600000 + 34 * 60000 + 56789 = 45296789.
    const long double value = ComposeDateTime(c.Day, 45296789);  // 12:34:56.789
    EXPECT_EQ(DateTimeDay(value), c.Day);
    EXPECT_EQ(DateTimeMsOfDay(value), 45296789);
    const TcvDateTimeParts t = SplitDateTime(value);
    EXPECT_EQ(t.Year, c.Year);
    EXPECT_EQ(t.MsOfDay, 45296789);
    // Compared exactly: composing from the parts must give the very same value as composing from
    // day and milliseconds.
    EXPECT_EQ(ComposeDateTime(t), value);
  }
  // The empty value is day 0; a day past every year std::chrono counts is damage, never a wrapped year.
  EXPECT_EQ(DateTimeDay(ComposeDateTime(0, 0)), 0);
  EXPECT_LT(JulianDayToCivil(int64_t(2147483647)).Year, 0);
  // std::chrono years end at -32767, so a year below -100000 cannot be mistaken for one that
  // wrapped around.
  EXPECT_LT(JulianDayToCivil(-int64_t(2147483647)).Year, -100000);
}

}  // namespace
