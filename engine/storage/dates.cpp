#include "engine/storage/dates.h"

#include <langinfo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "engine/storage/fileservices.h"

uint8_t cvDateFormat = 8;
bool cvCenturyOn = false;
uint8_t cvCenturyThreshold = 0;

namespace {

enum class Part { Month, Day, Year };

struct Layout {
  Part Order[3];
  char Separator;
};

constexpr Part M = Part::Month, D = Part::Day, Y = Part::Year;

constexpr Layout kLayouts[] = {
    {{M, D, Y}, '/'},  // 0
    {{Y, M, D}, '.'},  // 1
    {{D, M, Y}, '/'},  // 2
    {{D, M, Y}, '/'},  // 3
    {{D, M, Y}, '.'},  // 4
    {{D, M, Y}, '-'},  // 5
    {{Y, M, D}, '/'},  // 6
    {{M, D, Y}, '-'},  // 7
    {{M, D, Y}, '/'},  // 8
    {{D, M, Y}, '/'},  // 9
    {{Y, M, D}, '/'},  // 10
};
constexpr uint8_t kDefaultFormat = 8;

// A setting outside the table falls back to the default layout rather than
// reading past it.
const Layout& CurrentLayout() { return kLayouts[cvDateFormat < std::size(kLayouts) ? cvDateFormat : kDefaultFormat]; }

int PartIndex(Part p) { return static_cast<int>(p); }

std::string Digits(int64_t value, int width) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
  return text;
}

// The platform's integer conversion: leading blanks, an optional sign, then
// decimal digits up to the end. Anything else (including no digits at all)
// is not a number.
bool ReadInteger(std::string_view text, int32_t& value) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::string_view Chars(std::string_view text, size_t from, size_t count) {
  return from < text.size() ? text.substr(from, count) : std::string_view{};
}

int32_t DayNumberOf(std::string_view month, std::string_view day, std::string_view year) {
  int32_t m, d, y;
  if (!ReadInteger(month, m) || !ReadInteger(day, d) || !ReadInteger(year, y)) return -1;
  if (!IsValidDate(m, d, y)) return -1;
  return DateToDayNumber(m, d, y);
}

// CCYYMMDD: year in characters 1-4, month in 5-6, day in 7-8.
int32_t StorageFormDayNumber(std::string_view text) {
  return DayNumberOf(Chars(text, 4, 2), Chars(text, 6, 2), Chars(text, 0, 4));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int32_t CurrentYear() { return cvfs::Today().Year; }

}  // namespace

bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) && year % 4000 != 0; }

bool IsValidDate(int32_t month, int32_t day, int32_t year) {
  // The calendar parts are 16-bit unsigned: negative values are no date.
  if (day <= 0 || month <= 0 || month > 12 || year < 0 || year > 0xFFFF) return false;
  if (year == 0 && month <= 2) return false;
  static constexpr int kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int length = month == 2 && IsLeapYear(year) ? 29 : kLength[month - 1];
  return day <= length;
}

int32_t DateToDayNumber(int32_t month, int32_t day, int32_t year) {
  // 64-bit so that absurd arguments end in the range check, not in overflow.
  // The year counts from March, so January and February belong to the year before.
  const int64_t m = month > 2 ? int64_t{month} - 3 : int64_t{month} + 9;
  const int64_t y = month > 2 ? int64_t{year} : int64_t{year} - 1;
  int64_t j = (y / 4000) * 1460969;
  const int64_t r = y % 4000;
  j += ((r / 100) * 146097) / 4 + ((r % 100) * 1461) / 4;
  j += (m * 153 + 2) / 5 + day + 1721119;
  return j >= cvdates::kMinDayNumber && j <= cvdates::kMaxDayNumber ? static_cast<int32_t>(j) : -1;
}

TcvCalendarDate DayNumberToDate(int32_t dayNumber) {
  if (dayNumber < cvdates::kMinDayNumber || dayNumber > cvdates::kMaxDayNumber) return {};
  const int32_t n = dayNumber - cvdates::kMinDayNumber;
  int32_t year = (n / 1460969) * 4000;
  const int32_t q = n % 1460969 + 1;
  const int32_t t = 4 * q - 1;
  const int32_t d = (t % 146097) / 4;
  const int32_t t2 = 4 * d + 3;
  year += (t / 146097) * 100 + t2 / 1461;
  const int32_t d2 = (t2 % 1461 + 4) / 4;
  const int32_t t3 = 5 * d2 - 3;
  int32_t month = t3 / 153;
  const int32_t day = (t3 % 153 + 5) / 5;
  if (month < 10) {
    month += 3;
  } else {
    month -= 9;
    ++year;
  }
  return {static_cast<uint16_t>(month), static_cast<uint16_t>(day), static_cast<uint16_t>(year)};
}

int32_t Today() {
  const cvfs::Date now = cvfs::Today();
  return DateToDayNumber(now.Month, now.Day, now.Year);
}

std::string DayNumberToStorage(int32_t dayNumber) {
  if (dayNumber <= 0) return std::string(8, ' ');
  const TcvCalendarDate date = DayNumberToDate(dayNumber);
  // CCYYMMDD has four year digits: a later year cannot be stored and is
  // written like a number outside the range, as zeros.
  if (date.Year > 9999) return std::string(8, '0');
  return Digits(date.Year, 4) + Digits(date.Month, 2) + Digits(date.Day, 2);
}

std::string DayNumberToDisplay(int32_t dayNumber) {
  const Layout& layout = CurrentLayout();
  const TcvCalendarDate date = dayNumber <= -1 ? TcvCalendarDate{} : DayNumberToDate(dayNumber);
  const bool empty = date.Month == 0;
  const int yearWidth = cvCenturyOn ? 4 : 2;
  std::string text;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) text += layout.Separator;
    const Part part = layout.Order[i];
    const int width = part == Part::Year ? yearWidth : 2;
    if (empty) {
      text.append(width, ' ');
      continue;
    }
    switch (part) {
      case Part::Month: text += Digits(date.Month, 2); break;
      case Part::Day: text += Digits(date.Day, 2); break;
      // The last digits of the year: two without the century, four with it.
      case Part::Year: text += Digits(date.Year % (cvCenturyOn ? 10000 : 100), width); break;
    }
  }
  return text;
}

int32_t StorageToDayNumber(std::string_view text) { return StorageFormDayNumber(text.substr(0, 10)); }

int32_t TextToDayNumber(std::string_view text) {
  text = text.substr(0, 10);
  if (text.find_first_not_of(" -./") == std::string_view::npos) return 0;
  const bool storageForm = std::none_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < '0'; });
  if (storageForm) return StorageFormDayNumber(text);

  // Display form: three digit runs in the order of the current format, each
  // followed by one separator character.
  const Layout& layout = CurrentLayout();
  std::string groups[3];
  std::string_view rest = text;
  for (const Part part : layout.Order) {
    size_t n = 0;
    while (n < rest.size() && n < 4 && IsDigit(rest[n])) ++n;
    groups[PartIndex(part)] = std::string(rest.substr(0, n));
    rest.remove_prefix(std::min(n + 1, rest.size()));
  }

  std::string& year = groups[PartIndex(Part::Year)];
  int32_t shortYear;
  if (year.size() < 3 && ReadInteger(year, shortYear)) {
    // A one-digit year counts as a two-digit one: "5" in the 2000s is 2005.
    if (year.size() == 1) year.insert(0, 1, '0');
    year.insert(0, CenturyDigits(shortYear));
  }
  return DayNumberOf(groups[PartIndex(Part::Month)], groups[PartIndex(Part::Day)], year);
}

std::string CenturyDigits(int32_t twoDigitYear) {
  int32_t century = CurrentYear() / 100;
  if (twoDigitYear < cvCenturyThreshold) ++century;
  return Digits(century, 2);
}

uint8_t ChooseDateFormat(std::string_view shortFormat, std::string_view separator) {
  const char letter = shortFormat.empty() ? '\0' : shortFormat[0];
  const char sep = separator.empty() ? '/' : separator[0];
  switch (letter) {
    case 'd':
    case 'D':
      if (sep == '-') return 5;
      if (sep == '.') return 4;
      if (sep == '/') return 9;
      break;
    case 'm':
    case 'M':
      if (sep == '-') return 7;
      break;
    case 'y':
    case 'Y':
      if (sep == '.') return 1;
      if (sep == '/') return 10;
      break;
  }
  return kDefaultFormat;
}

namespace {

// The C library describes the locale's date as a strftime pattern, e.g.
// "%d.%m.%Y" or "%m/%d/%y". It stands for the platform's short date format
// and date separator like this: the short format is the sequence of the
// pattern's conversion letters, read as d (%d, %e), m (%m, %b, %B, %h) and
// y (%y, %Y, %C, %G, %g), with %D and %F expanded to "%m/%d/%y" and
// "%Y-%m-%d"; the separator is the first character after the first
// conversion that is neither part of a conversion nor a letter. Flags,
// widths and the E/O modifiers of a conversion are skipped; other
// conversions contribute nothing.
void ReadDatePattern(std::string_view pattern, std::string& shortFormat, std::string& separator) {
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%') {
      if (!shortFormat.empty() && separator.empty() && !isLetter(c)) separator = c;
      continue;
    }
    ++i;
    while (i < pattern.size() && std::string_view("_-0^#").find(pattern[i]) != std::string_view::npos) ++i;
    while (i < pattern.size() && IsDigit(pattern[i])) ++i;
    if (i < pattern.size() && (pattern[i] == 'E' || pattern[i] == 'O')) ++i;
    if (i >= pattern.size()) break;
    switch (pattern[i]) {
      case 'd':
      case 'e': shortFormat += 'd'; break;
      case 'm':
      case 'b':
      case 'B':
      case 'h': shortFormat += 'm'; break;
      case 'y':
      case 'Y':
      case 'C':
      case 'G':
      case 'g': shortFormat += 'y'; break;
      case 'D': ReadDatePattern("%m/%d/%y", shortFormat, separator); break;
      case 'F': ReadDatePattern("%Y-%m-%d", shortFormat, separator); break;
      default: break;
    }
  }
}

}  // namespace

uint8_t DateFormatFromPattern(std::string_view pattern) {
  std::string shortFormat, separator;
  ReadDatePattern(pattern, shortFormat, separator);
  return ChooseDateFormat(shortFormat, separator);
}

void InitDateFormatFromLocale() {
  const char* pattern = nl_langinfo(D_FMT);
  cvDateFormat = DateFormatFromPattern(pattern ? pattern : "");
}

namespace {
// The date unit chooses its format when the program starts. Before main the
// C library is in its "C" locale ("%m/%d/%y": format 8); a host that adopts
// the user's locale calls InitDateFormatFromLocale again after setlocale.
[[maybe_unused]] const bool kDateFormatChosen = (InitDateFormatFromLocale(), true);
}  // namespace

// ---------------------------------------------------------------------------
// T values

namespace {
// 1 January 1970, where std::chrono's system days begin.
constexpr int64_t kUnixEpochDay = 2440588;
}  // namespace

int64_t DateTimeDay(long double value) {
  return int64_t(std::floor(value / cvdates::kMsPerDay)) + cvdates::kTimeBaseDay;
}

int64_t DateTimeMsOfDay(long double value) {
  const long double days = std::floor(value / cvdates::kMsPerDay);
  return int64_t(value - days * cvdates::kMsPerDay);
}

TcvDateTimeParts JulianDayToCivil(int64_t dayNumber) {
  using namespace std::chrono;
  TcvDateTimeParts parts;
  // Beyond the years std::chrono counts: a damaged value, told by a year of -1e9.
  const int64_t first = sys_days{year::min() / January / 1}.time_since_epoch().count() + kUnixEpochDay;
  const int64_t last = sys_days{year::max() / December / 31}.time_since_epoch().count() + kUnixEpochDay;
  if (dayNumber < first || dayNumber > last) {
    parts.Year = -1000000000;
    return parts;
  }
  const year_month_day ymd{sys_days{days{dayNumber - kUnixEpochDay}}};
  parts.Year = int(ymd.year());
  parts.Month = int32_t(unsigned(ymd.month()));
  parts.Day = int32_t(unsigned(ymd.day()));
  return parts;
}

int64_t CivilToJulianDay(int64_t year, int32_t month, int32_t day) {
  using namespace std::chrono;
  const sys_days d{std::chrono::year{int(year)} / std::chrono::month{unsigned(month)} /
                   std::chrono::day{unsigned(day)}};
  return int64_t(d.time_since_epoch().count()) + kUnixEpochDay;
}

TcvDateTimeParts SplitDateTime(long double value) {
  TcvDateTimeParts parts = JulianDayToCivil(DateTimeDay(value));
  parts.MsOfDay = DateTimeMsOfDay(value);
  return parts;
}

long double ComposeDateTime(int64_t dayNumber, int64_t msOfDay) {
  return (long double)(dayNumber - cvdates::kTimeBaseDay) * cvdates::kMsPerDay + msOfDay;
}

long double ComposeDateTime(const TcvDateTimeParts& parts) {
  return ComposeDateTime(CivilToJulianDay(parts.Year, parts.Month, parts.Day), parts.MsOfDay);
}
