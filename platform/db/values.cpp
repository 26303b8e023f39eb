/*
 * Converts variants, day counts and millisecond date-times to text and parses dates back. A day
 * count is 1 for 0001-01-01; a date-time is that count times MSecsPerDay plus the milliseconds
 * into the day. The date-time functions therefore split off or add the day part and leave the
 * calendar to EncodeDays and DecodeDays. Unusable input is answered with 0, false or empty text.
 */
#include "platform/db/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace cvdb {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only a to z are folded, whatever the locale; bytes outside ASCII must match exactly.
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

namespace {

constexpr int32_t kLastDay = 3652059;  // 9999-12-31

bool IsLeap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t DaysInMonth(int32_t y, int32_t m) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days of the years before y.
int32_t DaysBeforeYear(int32_t y) {
  const int32_t p = y - 1;
  return p * 365 + p / 4 - p / 100 + p / 400;
}

// Shortest of 15 and 17 significant digits that reads back as the same double;
// to_chars, unlike printf, ignores the locale the window program sets.
std::string FloatText(double v) {
  char text[64];
  // 0.1 already reads back at 15 digits, while the sum 0.1 + 0.2 needs 17 and gives
  // 0.30000000000000004.
  for (int precision : {15, 17}) {
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, precision).ptr;
    double back = 0;
    std::from_chars(text, end, back);
    if (back == v || precision == 17) return std::string(text, end);
  }
  return {};
}

// Reads exactly count digits at text[at].
bool Digits(const std::string& text, size_t& at, size_t count, int32_t& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // The position moves only on success; after a failure value may hold a partly built number.
  at += count;
  return true;
}

}  // namespace

bool VarIsNull(const TVariant& v) { return std::holds_alternative<std::monostate>(v); }

std::string VarToStr(const TVariant& v) {
  // The case numbers are positions in TVariant's list of alternatives: if that order changes,
  // std::get throws here. Null gives empty text.
  switch (v.index()) {
    case 1: return std::get<bool>(v) ? "True" : "False";
    case 2: return std::to_string(std::get<int64_t>(v));
    case 3: return FloatText(std::get<double>(v));
    case 4: return std::get<std::string>(v);
    default: return {};
  }
}

int32_t EncodeDays(int32_t year, int32_t month, int32_t day) {
  // The month is checked before DaysInMonth uses it as an array index. 0 can mean an invalid date
  // because real dates start at 1.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return 0;
  int32_t days = DaysBeforeYear(year);
  for (int32_t m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day;
}

bool DecodeDays(int32_t days, int32_t& year, int32_t& month, int32_t& day) {
  if (days < 1 || days > kLastDay) return false;
  // Cycles of 400, 100, 4 and 1 years from 0001-01-01; the last year of each
  // 4-year or 400-year cycle has the leap day, so a count that lands past its
  // end belongs to that last year.
  int32_t n = days - 1;
  const int32_t c400 = n / 146097;
  n %= 146097;
  int32_t c100 = n / 36524;
  // Day 146097 (0400-12-31) shows why both caps are needed: n is 146096, c100 comes out as 4 and
  // is cut to 3, leaving 36524; c4 is 24, leaving 1460; c1 is 4, cut to 3, leaving 365. The year
  // is 300 + 96 + 3 + 1 = 400, and the leap year's last day is found.
  if (c100 == 4) c100 = 3;
  n -= c100 * 36524;
  const int32_t c4 = n / 1461;
  n %= 1461;
  int32_t c1 = n / 365;
  if (c1 == 4) c1 = 3;
  n -= c1 * 365;
  year = c400 * 400 + c100 * 100 + c4 * 4 + c1 + 1;
  month = 1;
  while (n >= DaysInMonth(year, month)) n -= DaysInMonth(year, month++);
  day = n + 1;
  return true;
}

std::string FormatDays(int32_t days) {
  int32_t y = 0, m = 0, d = 0;
  if (!DecodeDays(days, y, m, d)) return {};
  char text[40];  // room for any int, so the compiler sees no truncation
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", int(y), int(m), int(d));
  return text;
}

std::string FormatDateTime(TDateTime value) {
  if (!std::isfinite(value)) return {};
  const double whole = std::nearbyint(value);
  // Checked while still a double, so the integer conversions below cannot overflow. Values inside
  // this bound but outside the calendar, such as day 0, are caught by the empty text from
  // FormatDays.
  if (whole < 0 || whole > double(kLastDay + 1) * MSecsPerDay) return {};
  const auto total = int64_t(whole);
  const auto days = int32_t(total / MSecsPerDay);
  int64_t ms = total % MSecsPerDay;
  std::string text = FormatDays(days);
  if (text.empty()) return {};
  char clock[24];
  std::snprintf(clock, sizeof clock, " %02d:%02d:%02d", int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60));
  text += clock;
  if (ms % 1000 != 0) {
    std::snprintf(clock, sizeof clock, ".%03d", int(ms % 1000));
    text += clock;
  }
  return text;
}

bool ParseDateTime(const std::string& input, TDateTime& value) {
  const size_t first = input.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  const std::string text = input.substr(first, input.find_last_not_of(' ') - first + 1);
  size_t at = 0;
  int32_t y = 0, mo = 0, d = 0;
  if (!Digits(text, at, 4, y) || text[at++] != '-' || !Digits(text, at, 2, mo) || at >= text.size() ||
      text[at++] != '-' || !Digits(text, at, 2, d))
    return false;
  const int32_t days = EncodeDays(y, mo, d);
  if (days == 0) return false;
  int64_t ms = 0;
  if (at < text.size()) {
    if (text[at] != ' ' && text[at] != 'T') return false;
    ++at;
    int32_t h = 0, mi = 0, s = 0;
    if (!Digits(text, at, 2, h) || at >= text.size() || text[at++] != ':' || !Digits(text, at, 2, mi) || h > 23 ||
        mi > 59)
      return false;
    int32_t frac = 0;
    if (at < text.size()) {
      if (text[at++] != ':' || !Digits(text, at, 2, s) || s > 59) return false;
      if (at < text.size()) {
        if (text[at++] != '.') return false;
        const size_t digits = text.size() - at;
        // The fraction must be the entire rest of the text, so trailing characters are refused
        // here.
        if (digits < 1 || digits > 3 || !Digits(text, at, digits, frac)) return false;
        // Pads to milliseconds: ".5" becomes 500 and ".05" becomes 50.
        for (size_t i = digits; i < 3; ++i) frac *= 10;
      }
    }
    ms = ((int64_t(h) * 60 + mi) * 60 + s) * 1000 + frac;
  }
  // The caller's value is written only here, so a failed parse leaves it unchanged.
  value = double(int64_t(days) * MSecsPerDay + ms);
  return true;
}

}  // namespace cvdb
