/*
 * Checks the value helpers of the database layer: day numbers, date and time text, the text of
 * variants, and the answers of message boxes that no user sees. The calendar and text tests are
 * tables of input and expected result, and the calendar is also walked day by day. The dialog test
 * installs hooks that outlast a single call, so it must clear them again before it ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/dberrors.h"
#include "platform/db/dialogs.h"
#include "platform/db/values.h"

namespace cvdb {
namespace {

// A row of the calendar table. The count is 1 for the first day, which leaves 0 free to mean an
// invalid date.
struct Day {
  int32_t y, m, d, days;  // days 0: no such day
};

// Year 4 ends on day 1461, which is 4 * 365 + 1. March 1 of year 100 is day 36219, one less than
// if that year had a February 29; 2000 has one, 1900 has not.
TEST(Calendar, CountsDaysFromTheFirstOfJanuaryOfYearOne) {
  for (const Day& c : {Day{1, 1, 1, 1}, Day{1, 12, 31, 365}, Day{4, 12, 31, 1461}, Day{100, 3, 1, 36219},
                       Day{1970, 1, 1, 719163}, Day{2000, 1, 1, 730120}, Day{2000, 2, 29, 730179},
                       Day{2000, 12, 31, 730485}, Day{9999, 12, 31, 3652059}, Day{2001, 2, 29, 0}, Day{1900, 2, 29, 0},
                       Day{2023, 13, 1, 0}, Day{0, 12, 31, 0}, Day{10000, 1, 1, 0}, Day{2023, 4, 31, 0}}) {
    EXPECT_EQ(EncodeDays(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    int32_t y = 0, m = 0, d = 0;
    // An invalid date has no day number to decode.
    if (c.days == 0) continue;
    ASSERT_TRUE(DecodeDays(c.days, y, m, d));
    EXPECT_EQ((std::vector<int32_t>{y, m, d}), (std::vector<int32_t>{c.y, c.m, c.d}));
  }
  int32_t y = 0, m = 0, d = 0;
  EXPECT_FALSE(DecodeDays(0, y, m, d));
  EXPECT_FALSE(DecodeDays(3652060, y, m, d));
  // Every day decodes to a date that encodes back to it, and follows the one before.
  int32_t py = 1, pm = 1, pd = 0;
  // Walks the whole range. The previous date starts as day 0 of January, so day 1 passes as its
  // successor; ASSERT stops at the first bad day instead of reporting millions.
  for (int32_t days = 1; days <= 3652059; ++days) {
    ASSERT_TRUE(DecodeDays(days, y, m, d));
    ASSERT_EQ(EncodeDays(y, m, d), days);
    ASSERT_TRUE((y == py && m == pm && d == pd + 1) || (d == 1 && (m == pm + 1 || (m == 1 && y == py + 1))));
    py = y, pm = m, pd = d;
  }
}

struct Text {
  const char* text;
  bool valid;
  const char* formatted;  // FormatDateTime of the parsed value
};

// Blanks around the text are dropped, and a space or a T may stand before the time. Seconds may be
// left out, and a fraction has up to three digits, so .5 means 500 milliseconds. Month, day and
// hour need two digits.
TEST(DateTimeText, ParsesAndFormats) {
  for (const Text& c : {Text{"2000-01-01", true, "2000-01-01 00:00:00"},
                        Text{" 2024-05-06 07:08:09.5 ", true, "2024-05-06 07:08:09.500"},
                        Text{"2024-05-06T23:59:59.999", true, "2024-05-06 23:59:59.999"},
                        Text{"9999-12-31 23:59", true, "9999-12-31 23:59:00"}, Text{"2024-5-6", false, ""},
                        Text{"2024-05-06 7:08", false, ""}, Text{"2024-05-06 07:60", false, ""},
                        Text{"2024-05-06 07:08:09.1234", false, ""}, Text{"2024-05-06x", false, ""},
                        Text{"", false, ""}, Text{"2024-02-30", false, ""}}) {
    // Formats as empty text, so a parse that reports success without setting the value is noticed.
    TDateTime v = -1;
    ASSERT_EQ(ParseDateTime(c.text, v), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(FormatDateTime(v), c.formatted);
    }
  }
  EXPECT_EQ(FormatDays(730120), "2000-01-01");
  EXPECT_EQ(FormatDays(0), "");
  EXPECT_EQ(FormatDateTime(-1), "");
  // The value counts milliseconds on the scale of the day numbers, so 1 past the start of day
  // 730120 is .001; the fraction is printed only when it is not zero.
  EXPECT_EQ(FormatDateTime(double(730120) * MSecsPerDay + 1), "2000-01-01 00:00:00.001");
}

TEST(Variant, TextForms) {
  EXPECT_TRUE(VarIsNull(TVariant()));
  // An empty string is a value, although its text equals that of null.
  EXPECT_FALSE(VarIsNull(TVariant(std::string())));
  // 0.1 keeps its short form, while 1/3 comes out with 17 significant digits. Sixteen would read
  // back to the same double, so a switch to shortest-form printing changes that row.
  const std::vector<std::pair<TVariant, std::string>> cases = {{TVariant(), ""},
                                                               {TVariant(true), "True"},
                                                               {TVariant(false), "False"},
                                                               {TVariant(int64_t(-12)), "-12"},
                                                               {TVariant(0.1), "0.1"},
                                                               {TVariant(100.0), "100"},
                                                               {TVariant(1e-7), "1e-07"},
                                                               {TVariant(1.0 / 3), "0.33333333333333331"},
                                                               {TVariant(std::string("é")), "é"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(VarToStr(v), text);
}

TEST(Dialogs, WithoutAHookTheSafestButtonAnswers) {
  struct Ask {
    TMsgDlgButtons buttons;
    TMsgDlgBtn answer;
  };
  // Cancel wins over No, No over Yes, and Abort over Retry and Ignore; a lone button answers for
  // itself.
  for (const Ask& a : {Ask{mbYes | mbNo, mbNo}, Ask{mbYes | mbNo | mbCancel, mbCancel}, Ask{mbOK, mbOK},
                       Ask{mbOK | mbCancel, mbCancel}, Ask{mbAbort | mbRetry | mbIgnore, mbAbort}, Ask{mbYes, mbYes}})
    EXPECT_EQ(MessageDlg("Delete it?", "", TMsgDlgType::Confirmation, a.buttons), a.answer);

  std::string asked;
  SetMessageDlgHook([&](std::string_view text, std::string_view, TMsgDlgType, TMsgDlgButtons) {
    asked = text;
    return mbYes;
  });
  EXPECT_EQ(MessageDlg("Overwrite?", "Save", TMsgDlgType::Warning, mbYes | mbNo), mbYes);
  EXPECT_EQ(asked, "Overwrite?");
  // Clearing hands back a non-empty result, and the next question gets the default answer again.
  EXPECT_TRUE(SetMessageDlgHook({}));
  EXPECT_EQ(MessageDlg("Overwrite?", "Save", TMsgDlgType::Warning, mbYes | mbNo), mbNo);

  std::vector<std::string> shown;
  SetExceptionHook([&](const std::exception& e) { shown.emplace_back(e.what()); });
  // An EAbort is passed over in silence, so only the second message reaches the hook.
  ShowException(EAbort());
  ShowException(EDatabaseError("Disk full"));
  SetExceptionHook({});
  EXPECT_EQ(shown, std::vector<std::string>{"Disk full"});
}

}  // namespace
}  // namespace cvdb
