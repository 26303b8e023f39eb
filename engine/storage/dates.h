// Dates: day numbers, the CCYYMMDD storage form and the display form.
//
// A day number is the astronomical Julian day number of the proleptic
// Gregorian calendar, except that a year divisible by 4000 is not a leap
// year. 0 is the empty date, -1 an invalid one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvdates {

constexpr int32_t kMinDayNumber = 1721120;   // 1 March of year 0
constexpr int32_t kMaxDayNumber = 25657575;  // 31 December 65535

}  // namespace cvdates

extern uint8_t cvDateFormat;        // 0..10, layout of the display form
extern bool cvCenturyOn;            // display forms carry a four-digit year
extern uint8_t cvCenturyThreshold;  // two-digit years below it belong to the next century

struct TcvCalendarDate {
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Year = 0;
};

bool IsLeapYear(int32_t year);
bool IsValidDate(int32_t month, int32_t day, int32_t year);
int32_t DateToDayNumber(int32_t month, int32_t day, int32_t year);  // or -1
TcvCalendarDate DayNumberToDate(int32_t dayNumber);                 // all 0 outside the valid range
int32_t Today();

std::string DayNumberToStorage(int32_t dayNumber);  // 8 characters
std::string DayNumberToDisplay(int32_t dayNumber);  // 8 or 10 characters
int32_t StorageToDayNumber(std::string_view text);  // or -1
int32_t TextToDayNumber(std::string_view text);     // day number, 0 or -1
std::string CenturyDigits(int32_t twoDigitYear);

namespace cvdates {

// T values (date and time). The engine hands them around as one number:
// milliseconds since the start of day cvdates::kTimeBaseDay, the day before 1 January
// of year 1. On disk they are a day number and the milliseconds of that day;
// day 0 is the empty value. Their calendar is the proleptic Gregorian one
// without the 4000-year rule of D values, as FoxPro counts them.
constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kTimeBaseDay = 1721425;

}  // namespace cvdates

struct TcvDateTimeParts {
  int64_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
  int64_t MsOfDay = 0;  // 0 .. cvdates::kMsPerDay - 1
};

// The day number and milliseconds of a T value.
int64_t DateTimeDay(long double value);
int64_t DateTimeMsOfDay(long double value);
// A T value's calendar date and time of day.
TcvDateTimeParts SplitDateTime(long double value);
// The T value of a day number and milliseconds, and of a calendar date and time.
long double ComposeDateTime(int64_t dayNumber, int64_t msOfDay);
long double ComposeDateTime(const TcvDateTimeParts& parts);
// The proleptic Gregorian calendar of T values, by astronomical Julian day number.
TcvDateTimeParts JulianDayToCivil(int64_t dayNumber);
int64_t CivilToJulianDay(int64_t year, int32_t month, int32_t day);

// The format for a platform short date format and separator ("" counts as none).
uint8_t ChooseDateFormat(std::string_view shortFormat, std::string_view separator);
// The format for a strftime date pattern such as nl_langinfo(D_FMT) gives ("%d.%m.%Y").
uint8_t DateFormatFromPattern(std::string_view pattern);
// Sets cvDateFormat from the C library's locale (nl_langinfo(D_FMT)); runs at start.
void InitDateFormatFromLocale();
