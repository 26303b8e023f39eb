// The functions of the expression language.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/base/chartables.h"
#include "engine/base/codepage.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/exprnodes.h"
#include "engine/storage/dates.h"
#include "engine/storage/dbffile.h"

namespace cvexpr {

namespace {

class CallNode;
using Impl = void (*)(CallNode& call, Run& run);
// Appends the call's text to out; false, with nothing appended, hands the
// call to its Impl.
using AppendImpl = bool (*)(CallNode& call, Run& run, std::string& out, char& letter);
using WidthImpl = int32_t (*)(const CallNode& call, TcvExprContext* context);

// One function call in the expression tree. MakeCall fills it from a row of kFunctions; Eval lets
// impl write into out_ and returns a reference to it, so the value holds until this node is
// evaluated again. The append route skips out_ and writes straight behind the text already in a
// key, and must give the same text as impl.
class CallNode : public Node {
 public:
  const Value& Eval(Run& run) override {
    impl(*this, run);
    return out_;
  }
  void AppendTerm(Run& run, bool first, std::string& out, char& letter) override {
    if (append != nullptr && append(*this, run, out, letter)) return;
    Node::AppendTerm(run, first, out, letter);
  }
  // -1 stands for a length that cannot be told without a record, and the width functions pass it
  // upward.
  int32_t TermWidth(TcvExprContext* context) const override { return width != nullptr ? width(*this, context) : -1; }
  bool AddSteps(const TcvDBFFile& table, TcvExprContext* context, bool first, Steps& steps,
                char& letter) const override;
  // A whole-number argument known without a record; fallback otherwise.
  int64_t ConstantCount(size_t i, int64_t fallback) const {
    if (i >= args.size()) return fallback;
    const Value* v = args[i]->Constant();
    if (v == nullptr || v->kind != Kind::Number) return fallback;
    const long double t = std::trunc(v->num);
    // The fraction is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. The limits of one
    // thousand million either way come before the cast, because converting a real outside the
    // integer's range is undefined.
    return t > 1e9L ? int64_t(1e9) : t < -1e9L ? int64_t(-1e9) : int64_t(t);
  }
  // An absent argument counts as known, since ConstantCount then answers its fallback. The width
  // functions ask this first, as the fallback alone would not tell an absent count from one that
  // depends on the record.
  bool ArgKnown(size_t i) const { return i >= args.size() || args[i]->Constant() != nullptr; }
  const Value& Arg(size_t i, Run& run) { return args[i]->Eval(run); }
  // A whole-number argument; absent ones give fallback.
  int64_t Count(size_t i, Run& run, int64_t fallback = 0) {
    if (i >= args.size()) return fallback;
    // Bit i of settled_ says that counts_[i] holds the value already. Arguments that are not
    // constant, or stand at index 4 or later, are evaluated for each record.
    if (i < kSettled && (settled_ & (1u << i)) != 0) return counts_[i];
    const long double v = std::trunc(Arg(i, run).num);
    return v > 1e9L ? int64_t(1e9) : v < -1e9L ? int64_t(-1e9) : int64_t(v);
  }
  // Counts known without a record are taken once: truncating an extended
  // real for every record costs more than the rest of a key.
  void SettleCounts() {
    settled_ = 0;
    for (size_t i = 0; i < args.size() && i < kSettled; ++i) {
      const Value* v = args[i]->Constant();
      if (v == nullptr || v->kind != Kind::Number) continue;
      counts_[i] = ConstantCount(i, 0);
      settled_ |= 1u << i;
    }
  }
  Value& Out() { return out_; }
  // A value a function builds on the way, kept between records.
  Value& Scratch() { return scratch_; }
  void SetText(Run& run) {
    out_.kind = Kind::Text;
    // The length is checked after the text is built, so functions whose count could ask for a huge
    // text, such as SPACE and REPLICATE, test it themselves before they allocate.
    if (out_.text.size() > kMaxText) run.Fail(pos, "the text grows over 254 characters");
  }
  void SetNumber(long double v, int16_t width, int16_t decimals) {
    out_.kind = Kind::Number;
    out_.letter = 'N';
    out_.num = v;
    out_.width = width;
    out_.decimals = decimals;
    out_.exact = false;
  }
  void SetLogical(bool v) {
    out_.kind = Kind::Logical;
    out_.letter = 'L';
    out_.flag = v;
  }
  // A computed date has no stored text behind it. Clearing rawDate makes DTOS format it from the
  // day number instead of taking whatever text out_ still holds.
  void SetDate(int32_t day) {
    out_.kind = Kind::Date;
    out_.letter = 'D';
    out_.rawDate = false;
    out_.keyForm = true;
    out_.day = day;
  }

  Impl impl = nullptr;
  AppendImpl append = nullptr;
  WidthImpl width = nullptr;
  std::vector<NodePtr> args;
  const char* name = "";

 private:
  static constexpr size_t kSettled = 4;
  Value scratch_;
  std::array<int64_t, kSettled> counts_{};
  uint32_t settled_ = 0;
};

// ---- Helpers ----

// The text of an argument as a chain of terms gave it: a tag's date form for
// a date, numbers in their width.
void TermText(const Value& v, Run& run, std::string& out, char& letter) {
  // AppendTermText only adds to the end, so text left from the previous record has to go first.
  out.clear();
  AppendTermText(v, true, run, out, letter);
}

// An empty text is blank too. Tabs and line ends count as blank here, whereas the trimming helpers
// below remove spaces alone: a text holding one tab is EMPTY but survives ALLTRIM.
bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::string_view TrimLeftView(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}
std::string_view TrimRightView(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// UPPER and LOWER: the argument's term text, case changed in place, keeping
// its type letter (text functions have always taken any argument). Tables
// marked for code page 437 (or not at all) keep the engine's case tables,
// which index files already written depend on; the others change case by
// their own page's letters.
bool AppendCase(CallNode& c, Run& run, std::string& out, char& letter, bool upper) {
  // out may already hold earlier terms of a chain. Remembering its length limits the case change,
  // and the length check at the end, to the bytes this argument adds.
  const size_t from = out.size();
  c.args[0]->AppendTerm(run, true, out, letter);
  // The pointer is taken after the append, which may have moved the string's buffer.
  char* text = out.data() + from;
  const size_t n = out.size() - from;
  // Byte 29 of the table header selects the letters; without a table the mark is 0.
  const uint8_t mark = run.table != nullptr ? run.table->HeaderImage[29] : 0;
  if (cvcodepages::MarkKeepsKeyTables437(mark)) {
    const uint8_t* table = upper ? cvUpperTable : cvLowerTable;
    for (size_t i = 0; i < n; ++i) text[i] = char(table[uint8_t(text[i])]);
  } else if (upper) {
    cvcodepages::Upper(cvcodepages::PageOfMark(mark), text, n);
  } else {
    cvcodepages::Lower(cvcodepages::PageOfMark(mark), text, n);
  }
  if (n > kMaxText) run.Fail(c.pos, "the text grows over 254 characters");
  return true;
}
void FnCase(CallNode& c, Run& run, bool upper) {
  Value& o = c.Out();
  o.text.clear();
  AppendCase(c, run, o.text, o.letter, upper);
  c.SetText(run);
}
void FnUpper(CallNode& c, Run& run) { FnCase(c, run, true); }
void FnLower(CallNode& c, Run& run) { FnCase(c, run, false); }
bool AppendUpper(CallNode& c, Run& run, std::string& out, char& letter) {
  return AppendCase(c, run, out, letter, true);
}
bool AppendLower(CallNode& c, Run& run, std::string& out, char& letter) {
  return AppendCase(c, run, out, letter, false);
}

// The argument's text into the output, for the functions that cut it.
void ArgText(CallNode& c, Run& run) {
  // A text argument keeps its own type letter, while any other kind is first turned into its term
  // text, which sets the letter. SUBSTR, LEFT and RIGHT can therefore cut digits out of a number
  // or a date.
  const Value& a = c.Arg(0, run);
  Value& o = c.Out();
  if (a.kind == Kind::Text) {
    o.letter = a.letter;
    o.text = a.text;
  } else {
    TermText(a, run, o.text, o.letter);
  }
}

void FnSubstr(CallNode& c, Run& run) {
  ArgText(c, run);
  const int64_t x = c.Count(1, run);
  const int64_t y = c.Count(2, run);
  std::string& t = c.Out().text;
  // A start outside the text keeps all of it, a length of 0 or less the rest.
  if (x >= 1 && size_t(x) <= t.size()) {
    // SUBSTR("ABCDEF", 3, 2) erases two characters, leaving "CDEF", and then cuts that to "CD". A
    // missing length arrives as 0 and so keeps "CDEF".
    t.erase(0, size_t(x) - 1);
    if (y > 0 && size_t(y) < t.size()) t.resize(size_t(y));
  }
  c.SetText(run);
}

void FnLeft(CallNode& c, Run& run) {
  ArgText(c, run);
  const int64_t x = c.Count(1, run);
  std::string& t = c.Out().text;
  // A count of 0 or less gives the empty text, and one at or beyond the length leaves the text
  // whole; it is never padded.
  if (x <= 0)
    t.clear();
  else if (size_t(x) < t.size())
    t.resize(size_t(x));
  c.SetText(run);
}

void FnRight(CallNode& c, Run& run) {
  ArgText(c, run);
  const int64_t x = c.Count(1, run);
  std::string& t = c.Out().text;
  // For "ABCDE" and 2 the first 5 - 2 = 3 characters are erased, leaving "DE".
  if (x <= 0)
    t.clear();
  else if (size_t(x) < t.size())
    t.erase(0, t.size() - size_t(x));
  c.SetText(run);
}

void FnDtoc(CallNode& c, Run& run) {
  const Value& a = c.Arg(0, run);
  Value& o = c.Out();
  if (a.kind == Kind::Date) {
    const int64_t x = c.Count(1, run);
    // Only a second argument of 1 selects the storage form; any other value, or none, gives the
    // display form. An argument that is no date passes through as its term text.
    o.text = x == 1 ? DayNumberToStorage(a.day) : DayNumberToDisplay(a.day);
  } else {
    char letter = 0;
    TermText(a, run, o.text, letter);
  }
  o.letter = 'C';
  c.SetText(run);
}

// A false answer sends CallNode::AppendTerm on to the general route, where FnDtos does the work.
bool AppendDtos(CallNode& c, Run& run, std::string& out, char& letter) {
  letter = 'C';
  return c.args[0]->AppendStorageDate(run, out);
}

void FnDtos(CallNode& c, Run& run) {
  const Value& a = c.Arg(0, run);
  Value& o = c.Out();
  if (a.kind == Kind::Date) {
    // A valid stored date is its own storage form.
    if (a.rawDate && a.storageForm)
      o.text = a.text;
    else
      o.text = DayNumberToStorage(a.day);
  } else {
    char letter = 0;
    TermText(a, run, o.text, letter);
  }
  o.letter = 'C';
  c.SetText(run);
}

// STR and STRZERO appended to out: the width and decimals given, or the
// tag's width and the number's own decimals; asterisks when the number does
// not fit.
void StrInto(CallNode& c, Run& run, bool zeros, std::string& out) {
  const size_t from = out.size();
  // Everything from here is measured from the old end of out, so that padding, asterisks and zeros
  // touch this call's own characters and not the key text in front of them.
  const Value& a = c.Arg(0, run);
  int32_t decimals = a.decimals;
  size_t args = c.args.size();
  const Value* number = &a;
  if (a.kind == Kind::Text) {
    Value& parsed = c.Scratch();
    // Text cut from a number: read back.
    const std::string_view t = TrimRightView(a.text);
    // Text carries no decimals of its own, so they are counted behind the point: "12.50" has its
    // point at 2 and gives 5 - 2 - 1 = 2.
    const size_t point = t.find('.');
    decimals = point == std::string_view::npos ? 0 : int32_t(t.size() - point - 1);
    parsed.kind = Kind::Number;
    if (!t.empty() && !cvdbf::ParseNumber(t, parsed.num)) {
      run.Fail(c.args[0]->pos, "STR() of a text that is no number");
      return;
    }
    number = &parsed;
  }
  int64_t width = c.Count(1, run);
  // The tag's width keeps the whole number, as keys in files have it.
  const bool tagWidth = args == 1 && run.context != nullptr && run.context->ExprStrWidth() > 0;
  if (tagWidth) {
    // Setting args to 2 sends the call down the formatting branch as if the width had been written
    // in the expression. Without a tag width, a lone argument keeps its own text form.
    width = run.context->ExprStrWidth();
    args = 2;
  }
  if (args == 1) {
    if (a.kind == Kind::Text)
      out += a.text;
    else
      AppendNumber(out, a);
  } else {
    if (args >= 3) decimals = int32_t(c.Count(2, run));
    // Refused before anything is appended, so out is unchanged by the failure. AddSteps and
    // WidthStr use the same bound of 32 and have to follow if it changes.
    if (width >= 32 || decimals >= 32) {
      run.Fail(c.pos, "a width or decimals of 32 or more");
      return;
    }
    AppendNumberText(out, *number, std::max(decimals, 0), number == &a);
    const size_t w = size_t(std::max<int64_t>(width, 0));
    const size_t n = out.size() - from;
    // STR(7, 4) gives "7", which gets three blanks in front. STR(12345, 3) needs five characters
    // and becomes "***"; under a tag's width the five digits would stay.
    if (n < w) {
      out.insert(from, w - n, ' ');
    } else if (n > w && !tagWidth) {
      out.resize(from);
      out.append(w, '*');
    }
  }
  // Only the leading blanks turn into zeros, so 7 in a width of 3 gives "007", and a row of
  // asterisks is left alone.
  if (zeros)
    for (size_t i = from; i < out.size() && out[i] == ' '; ++i) out[i] = '0';
  if (out.size() - from > kMaxText) run.Fail(c.pos, "the text grows over 254 characters");
}
void FnStrCommon(CallNode& c, Run& run, bool zeros) {
  Value& o = c.Out();
  o.letter = 'C';
  o.kind = Kind::Text;
  o.text.clear();
  StrInto(c, run, zeros, o.text);
}
void FnStr(CallNode& c, Run& run) { FnStrCommon(c, run, false); }
void FnStrZero(CallNode& c, Run& run) { FnStrCommon(c, run, true); }
bool AppendStr(CallNode& c, Run& run, std::string& out, char& letter) {
  letter = 'C';
  StrInto(c, run, false, out);
  return true;
}
bool AppendStrZero(CallNode& c, Run& run, std::string& out, char& letter) {
  letter = 'C';
  StrInto(c, run, true, out);
  return true;
}

void FnRecno(CallNode& c, Run& run) { c.SetNumber(run.table->CurrentRecord, 0, 0); }

void FnDate(CallNode& c, Run& run) {
  c.SetDate(Today());
  c.Out().keyForm = false;  // DATE() has always stood in its storage form
  // The day comes from the clock and not from the record, so the result can change while the
  // record stays the same.
  run.changed = true;
}

void FnDeleted(CallNode& c, Run& run) { c.SetLogical(run.table->IsDeleted()); }

// Shared by EMPTY and EVL. Zero, false, blank text and a day of 0 or less are empty; for a
// date-time the day alone decides, whatever its time.
bool EmptyValue(const Value& v) {
  switch (v.kind) {
    case Kind::Text: return IsBlank(v.text);
    case Kind::Number: return v.num == 0;
    case Kind::Date: return v.day <= 0;
    case Kind::Logical: return !v.flag;
    case Kind::DateTime: return v.day <= 0;
  }
  return false;
}
void FnEmpty(CallNode& c, Run& run) { c.SetLogical(EmptyValue(c.Arg(0, run))); }

void TrimCommon(CallNode& c, Run& run, bool left, bool right) {
  const Value& a = c.Arg(0, run);
  // The view looks into the argument's text, which belongs to another node, so assigning it to
  // this node's output involves no overlap.
  std::string_view t = a.text;
  if (left) t = TrimLeftView(t);
  if (right) t = TrimRightView(t);
  Value& o = c.Out();
  o.text.assign(t.data(), t.size());
  o.letter = 'C';
  c.SetText(run);
}
void FnAllTrim(CallNode& c, Run& run) { TrimCommon(c, run, true, true); }
void FnLTrim(CallNode& c, Run& run) { TrimCommon(c, run, true, false); }
void FnRTrim(CallNode& c, Run& run) { TrimCommon(c, run, false, true); }

// The text a value shows where a function pads it.
void DisplayText(const Value& v, Run& run, std::string& out) {
  out.clear();
  switch (v.kind) {
    case Kind::Text: out = v.text; break;
    case Kind::Number: {
      AppendNumber(out, v);
      const std::string_view t = TrimLeftView(out);
      // t points into out itself. A separate string is built first and then moved over it, so the
      // characters are not overwritten while they are read. Dropping the leading blanks lets PADL
      // fill in front of the digits and not in front of a field's own padding.
      out = std::string(t);
      break;
    }
    case Kind::Date: out = DayNumberToDisplay(v.day); break;
    case Kind::Logical: out = v.flag ? "T" : "F"; break;
    case Kind::DateTime: {
      char letter = 0;
      AppendTermText(v, false, run, out, letter);
      break;
    }
  }
}

// where is -1 to fill on the left, 1 on the right and 0 on both sides. Only the first character of
// the fill text is used, and an empty one means a blank.
void PadCommon(CallNode& c, Run& run, int where) {
  Value& o = c.Out();
  DisplayText(c.Arg(0, run), run, o.text);
  const int64_t n = c.Count(1, run);
  char fill = ' ';
  if (c.args.size() > 2) {
    const Value& f = c.Arg(2, run);
    if (!f.text.empty()) fill = f.text[0];
  }
  o.letter = 'C';
  // A count can be as large as one thousand million, so it is refused before a text of that size
  // would be allocated.
  if (n > int64_t(kMaxText)) {
    run.Fail(c.pos, "the text grows over 254 characters");
    return;
  }
  const size_t w = size_t(std::max<int64_t>(n, 0));
  if (o.text.size() >= w) {
    // Text that is too long loses its end in all three functions, PADL included: "ABCDE" padded to
    // 3 gives "ABC".
    o.text.resize(w);
  } else {
    const size_t more = w - o.text.size();
    // PADC("abc", 8) has 5 characters to add: 5 / 2 = 2 go in front and the other 3 behind, so an
    // odd one falls on the right.
    const size_t before = where < 0 ? more : where == 0 ? more / 2 : 0;
    o.text.insert(0, before, fill);
    o.text.append(more - before, fill);
  }
  c.SetText(run);
}
void FnPadL(CallNode& c, Run& run) { PadCommon(c, run, -1); }
void FnPadR(CallNode& c, Run& run) { PadCommon(c, run, 1); }
void FnPadC(CallNode& c, Run& run) { PadCommon(c, run, 0); }

void FnSpace(CallNode& c, Run& run) {
  const int64_t n = c.Count(0, run);
  Value& o = c.Out();
  o.letter = 'C';
  if (n > int64_t(kMaxText)) {
    run.Fail(c.pos, "the text grows over 254 characters");
    return;
  }
  o.text.assign(size_t(std::max<int64_t>(n, 0)), ' ');
  c.SetText(run);
}

void FnReplicate(CallNode& c, Run& run) {
  const Value& a = c.Arg(0, run);
  const int64_t n = c.Count(1, run);
  Value& o = c.Out();
  o.letter = 'C';
  o.text.clear();
  if (n <= 0 || a.text.empty()) return c.SetText(run);
  // The product is tested in 64 bits before the loop builds anything. As n is capped by Count it
  // cannot overflow, and 100 copies of "abc" are refused as 300 characters.
  if (uint64_t(n) * a.text.size() > kMaxText) {
    run.Fail(c.pos, "the text grows over 254 characters");
    return;
  }
  for (int64_t i = 0; i < n; ++i) o.text += a.text;
  c.SetText(run);
}

void FnLen(CallNode& c, Run& run) { c.SetNumber((long double)c.Arg(0, run).text.size(), 10, 0); }

void AtCommon(CallNode& c, Run& run, bool last) {
  const std::string& needle = c.Arg(0, run).text;
  const std::string& hay = c.Arg(1, run).text;
  const int64_t occurrence = c.Count(2, run, 1);
  size_t found = 0;
  // An empty text to look for, an occurrence below 1, or one longer than the text searched gives
  // 0, the answer for not found.
  if (!needle.empty() && occurrence >= 1 && needle.size() <= hay.size()) {
    int64_t seen = 0;
    if (!last) {
      // Positions are counted from 1, and the search resumes one character on, so overlapping
      // matches count: "aa" occurs twice in "aaa". For "a" in "banana" the second occurrence is at
      // index 3, giving 4.
      for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        if (++seen == occurrence) {
          found = at + 1;
          break;
        }
    } else {
      // The search runs from the right, so occurrence 1 is the last match. A match at index 0 has
      // to end the loop: at - 1 would wrap to the largest position and start again from the end.
      for (size_t at = hay.rfind(needle); at != std::string::npos;
           at = at == 0 ? std::string::npos : hay.rfind(needle, at - 1))
        if (++seen == occurrence) {
          found = at + 1;
          break;
        }
    }
  }
  c.SetNumber((long double)found, 10, 0);
}
void FnAt(CallNode& c, Run& run) { AtCommon(c, run, false); }
void FnRat(CallNode& c, Run& run) { AtCommon(c, run, true); }

void FnStuff(CallNode& c, Run& run) {
  const std::string& s = c.Arg(0, run).text;
  const int64_t start = std::max<int64_t>(c.Count(1, run), 1);
  const int64_t count = std::max<int64_t>(c.Count(2, run), 0);
  const std::string& insert = c.Arg(3, run).text;
  Value& o = c.Out();
  o.letter = 'C';
  // Start and count are brought inside the text, so a start beyond the end appends and a count too
  // large cuts to the end. STUFF("ABCDE", 2, 3, "x") keeps "A", drops "BCD", and gives "AxE".
  const size_t at = std::min(size_t(start - 1), s.size());
  const size_t cut = std::min(size_t(count), s.size() - at);
  o.text.assign(s, 0, at);
  o.text += insert;
  o.text.append(s, at + cut, std::string::npos);
  c.SetText(run);
}

void FnChr(CallNode& c, Run& run) {
  const int64_t n = c.Count(0, run);
  Value& o = c.Out();
  o.letter = 'C';
  if (n < 0 || n > 255) {
    run.Fail(c.pos, "CHR() of a code outside 0 to 255");
    return;
  }
  o.text.assign(1, char(uint8_t(n)));
  c.SetText(run);
}

void FnAsc(CallNode& c, Run& run) {
  const std::string& s = c.Arg(0, run).text;
  // The cast to an unsigned byte keeps characters above 127 positive, so ASC undoes CHR over its
  // whole range. An empty text gives 0.
  c.SetNumber(s.empty() ? 0 : uint8_t(s[0]), 10, 0);
}

void FnVal(CallNode& c, Run& run) {
  std::string_view s = TrimLeftView(c.Arg(0, run).text);
  // The longest leading piece that reads as a number; 0 when none does.
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0, decimals = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits, ++decimals;
  }
  long double v = 0;
  // At least one digit is needed, so "-" or "." gives 0. For "12.50abc" the scan stops at "12.50",
  // with 4 digits of which 2 are decimals.
  if (digits > 0 && !cvdbf::ParseNumber(s.substr(0, i), v)) v = 0;
  const int16_t dec = int16_t(std::min<size_t>(decimals, 15));
  // The width is 10, plus the decimals and their point when there are any: two decimals give 13.
  c.SetNumber(v, int16_t(10 + (dec ? dec + 1 : 0)), dec);
}

void FnIif(CallNode& c, Run& run) {
  const bool which = c.Arg(0, run).flag;
  // Only the chosen branch is evaluated, so a division by zero in the other one causes no failure.
  // The value is copied whole, with its letter, width and decimals.
  c.Out() = c.Arg(which ? 1 : 2, run);
}

void FnAbs(CallNode& c, Run& run) {
  const Value& a = c.Arg(0, run);
  c.SetNumber(std::fabs(a.num), a.width, a.decimals);
}

void FnInt(CallNode& c, Run& run) {
  const Value& a = c.Arg(0, run);
  // Decimals and point are taken off the width, but it never falls below 10: a number of width 15
  // with 2 decimals gives 12, and one of width 12 gives 10, not 9.
  c.SetNumber(std::trunc(a.num), std::max<int16_t>(10, int16_t(a.width - (a.decimals ? a.decimals + 1 : 0))), 0);
}

// ROUND shifts the wanted digit to the units place, rounds there and shifts back. Negative places
// round to tens and hundreds: for 1250 and -2, p is 0.01, t is 12.5, the floor of 13 is 13, and
// the result is 1300. The decimals shown never fall below 0.
void FnRound(CallNode& c, Run& run) {
  const Value& a = c.Arg(0, run);
  const long double x = a.num;
  const int16_t w = a.width;
  const int64_t d = std::clamp<int64_t>(c.Count(1, run), -15, 15);
  const long double p = std::pow(10.0L, (long double)d);
  const long double t = std::fabs(x) * p;
  // Half away from zero, with room for the binary error of a decimal half.
  const long double r = std::floor(t + 0.5L + t * 1e-15L) / p;
  // The sign is put back last because the rounding worked on the absolute value: -2.5 to 0 places
  // gives -3, not -2.
  c.SetNumber(x < 0 ? -r : r, w, int16_t(std::max<int64_t>(d, 0)));
}

void FnMod(CallNode& c, Run& run) {
  const Value& a = c.Arg(0, run);
  const long double x = a.num;
  const int16_t wa = a.width, da = a.decimals;
  const Value& b = c.Arg(1, run);
  if (b.num == 0) {
    run.Fail(c.pos, "division by zero");
    return;
  }
  // Rounding the quotient down gives the result the sign of the divisor: -7 and 3 have a quotient
  // floor of -3 and give -7 + 9 = 2, whereas 7 and -3 give -2.
  c.SetNumber(x - b.num * std::floor(x / b.num), std::max(wa, b.width), std::max(da, b.decimals));
}

// Answers -1, 0 or 1 and looks only at the member that a's kind uses, so both values must be of
// one kind. The argument pattern '1' sees to that when the call is built.
int Order(const Value& a, const Value& b) {
  switch (a.kind) {
    case Kind::Number: return a.num < b.num ? -1 : a.num > b.num ? 1 : 0;
    case Kind::Date: return a.day < b.day ? -1 : a.day > b.day ? 1 : 0;
    case Kind::Logical: return int(a.flag) - int(b.flag);
    case Kind::DateTime: {
      // Day and time are joined into milliseconds in 64 bits, as a day number times 86400000 soon
      // outgrows 32 bits.
      const int64_t x = int64_t(a.day) * 86400000 + a.ms, y = int64_t(b.day) * 86400000 + b.ms;
      return x < y ? -1 : x > y ? 1 : 0;
    }
    // Bytes decide, and of two texts where one begins the other the shorter is less. Compare below
    // treats the same pair differently.
    case Kind::Text: return a.text.compare(b.text) < 0 ? -1 : a.text == b.text ? 0 : 1;
  }
  return 0;
}

void MaxMin(CallNode& c, Run& run, bool max) {
  const Value& a = c.Arg(0, run);
  const Value& b = c.Arg(1, run);
  const int r = Order(a, b);
  // On a tie the first argument is taken by both MAX and MIN.
  const Value& pick = (max ? r >= 0 : r <= 0) ? a : b;
  const int16_t width = std::max(a.width, b.width), dec = std::max(a.decimals, b.decimals);
  c.Out() = pick;
  if (pick.kind == Kind::Number) {
    // Both arguments set the shape of the result, so its width and decimals do not depend on which
    // one a record happens to pick.
    c.Out().width = width;
    c.Out().decimals = dec;
    c.Out().exact = false;
  }
}
void FnMax(CallNode& c, Run& run) { MaxMin(c, run, true); }
void FnMin(CallNode& c, Run& run) { MaxMin(c, run, false); }

void DatePart(CallNode& c, Run& run, int part) {
  const Value& a = c.Arg(0, run);
  const int32_t day = a.day;
  long double n = 0;
  // A day of 0 or less is the empty date and gives 0 for every part.
  if (day > 0) {
    const TcvCalendarDate d = DayNumberToDate(day);
    if (part == 0)
      n = d.Year;
    else if (part == 1)
      n = d.Month;
    else if (part == 2)
      n = d.Day;
    else
      n = ((day + 1) % 7) + 1;  // 1 for Sunday
    // A day number that converts to month 0 gives 0 as well, for the weekday too, although that
    // was worked out without the calendar.
    if (d.Month == 0) n = 0;
  }
  c.SetNumber(n, 10, 0);
}
void FnYear(CallNode& c, Run& run) { DatePart(c, run, 0); }
void FnMonth(CallNode& c, Run& run) { DatePart(c, run, 1); }
void FnDay(CallNode& c, Run& run) { DatePart(c, run, 2); }
void FnDow(CallNode& c, Run& run) { DatePart(c, run, 3); }

void FnCtod(CallNode& c, Run& run) {
  const std::string_view t = TrimRightView(TrimLeftView(c.Arg(0, run).text));
  const int32_t day = t.empty() ? 0 : TextToDayNumber(t);
  // Blank text gives the empty date, and so does a negative day from the conversion; CTOD itself
  // reports neither.
  c.SetDate(day < 0 ? 0 : day);
}

void FnTtod(CallNode& c, Run& run) { c.SetDate(c.Arg(0, run).day); }

void FnTtoc(CallNode& c, Run& run) {
  const Value& a = c.Arg(0, run);
  const int32_t day = a.day;
  const int64_t ms = a.ms;
  const int64_t form = c.Count(1, run);
  Value& o = c.Out();
  o.letter = 'C';
  // The milliseconds since midnight are split by division: 45296000 gives 12 hours, 34 minutes and
  // 56 seconds. Fractions of a second are dropped.
  const int h = int(ms / 3600000), m = int(ms / 60000 % 60), s = int(ms / 1000 % 60);
  char buf[64];
  if (form == 1) {
    // An empty date-time gives 14 blanks, the length of the 8 date digits and 6 time digits below,
    // so this form keeps one length.
    if (day <= 0) {
      o.text.assign(14, ' ');
    } else {
      std::snprintf(buf, sizeof buf, "%s%02d%02d%02d", DayNumberToStorage(day).c_str(), h, m, s);
      o.text = buf;
    }
  } else {
    // Hours 0 and 12 both show as 12, the first with AM and the second with PM; 13 shows as 01 PM.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d %s", h % 12 == 0 ? 12 : h % 12, m, s, h < 12 ? "AM" : "PM");
    o.text = form == 2 ? std::string(buf) : DayNumberToDisplay(day) + " " + buf;
    // The text is built first and then blanked, so that an empty value takes the same length as
    // the text it replaces.
    if (day <= 0) o.text.assign(o.text.size(), ' ');
  }
  c.SetText(run);
}

void FnDescend(CallNode& c, Run& run) {
  const Value& a = c.Arg(0, run);
  Value& o = c.Out();
  switch (a.kind) {
    case Kind::Text:
      o.text.resize(a.text.size());
      // Each byte is taken from 256, so 'A' (65) becomes 191 and 'B' (66) becomes 190, and
      // ascending order of the results runs from B to A. Applied twice it gives back the original.
      for (size_t i = 0; i < a.text.size(); ++i) o.text[i] = char(uint8_t(256 - uint8_t(a.text[i])));
      o.letter = 'C';
      c.SetText(run);
      break;
    case Kind::Number: c.SetNumber(-a.num, 10, a.decimals); break;
    case Kind::Date:
    case Kind::DateTime:
      // Clipper's descending date: a number that falls as the day rises.
      c.SetNumber(5231808.0L - a.day, 10, 0);
      break;
    case Kind::Logical: c.SetLogical(!a.flag); break;
  }
}

void FnBintoc(CallNode& c, Run& run) {
  const long double v = std::trunc(c.Arg(0, run).num);
  const int64_t size = c.Count(1, run, 4);
  Value& o = c.Out();
  o.letter = 'C';
  const long double limit = std::ldexp(1.0L, int(size * 8 - 1));
  // The size has to be checked before the shifts below, which need a count under 64. For size 1
  // the limit is 128, so -128 to 127 are accepted.
  if ((size != 1 && size != 2 && size != 4 && size != 8) || v < -limit || v >= limit) {
    run.Fail(c.pos, "BINTOC() of a number its size cannot hold");
    return;
  }
  // Big-endian with the sign bit flipped: the bytes sort as the numbers do.
  uint64_t bits = uint64_t(int64_t(v)) ^ (uint64_t(1) << (size * 8 - 1));
  // The lowest byte is written last. In two bytes, 1 becomes 80 01 and -1 becomes 7F FF in
  // hexadecimal, so -1 sorts first; without the flipped sign bit, FF FF would sort behind.
  o.text.resize(size_t(size));
  for (int64_t i = size - 1; i >= 0; --i) {
    o.text[size_t(i)] = char(uint8_t(bits & 0xFF));
    bits >>= 8;
  }
  c.SetText(run);
}

void FnIsNull(CallNode& c, Run& run) {
  // The value is not used, but evaluating the argument lets a failure inside it come out.
  c.Arg(0, run);
  c.SetLogical(false);  // the engine reads no null values
}

// With no nulls to replace, the first argument is the answer and the second is never evaluated,
// though its kind was checked when the call was built.
void FnNvl(CallNode& c, Run& run) { c.Out() = c.Arg(0, run); }

void FnEvl(CallNode& c, Run& run) {
  const Value& a = c.Arg(0, run);
  c.Out() = EmptyValue(a) ? c.Arg(1, run) : a;
}

// Unlike Order, texts are compared over the length of b alone, with a filled up by blanks. "SMITH"
// against "SM" gives 0, but "SM" against "SMITH" gives -1, so the order of the arguments matters.
// An empty b equals any text.
int Compare(const Value& a, const Value& b) {
  if (a.kind == Kind::Text) {
    for (size_t i = 0; i < b.text.size(); ++i) {
      const uint8_t x = i < a.text.size() ? uint8_t(a.text[i]) : uint8_t(' ');
      const uint8_t y = uint8_t(b.text[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  return Order(a, b);
}

void FnInList(CallNode& c, Run& run) {
  const Value& a = c.Arg(0, run);
  bool found = false;
  // The loop stops at the first match, leaving later arguments unevaluated. Each listed text works
  // as a beginning: INLIST("SMITH", "SM") is true.
  for (size_t i = 1; i < c.args.size() && !found; ++i) found = Compare(a, c.Arg(i, run)) == 0;
  c.SetLogical(found);
}

void FnBetween(CallNode& c, Run& run) {
  const Value& a = c.Arg(0, run);
  const bool low = Compare(a, c.Arg(1, run)) >= 0;
  // The upper bound is evaluated only when the lower one holds. Through Compare a text bound takes
  // in everything that begins with it, so "SMITH" lies between "A" and "SM".
  c.SetLogical(low && Compare(a, c.Arg(2, run)) <= 0);
}

// ---- Key steps ----

// The single step of an argument that is a plain field, or null.
const Step* FieldStep(const Node& arg, const TcvDBFFile& table, TcvExprContext* context, Steps& scratch, char& letter) {
  scratch.clear();
  // The pointer returned leads into scratch and holds only while that vector is left alone.
  // Callers pass their own list and then change its first step, the very one this points to.
  if (!arg.AddSteps(table, context, false, scratch, letter) || scratch.size() != 1 || scratch[0].field == 0)
    return nullptr;
  return &scratch[0];
}

bool CallNode::AddSteps(const TcvDBFFile& table, TcvExprContext* context, bool, Steps& steps, char& letter) const {
  // Steps are gathered here and handed over only at the end, so a refusal leaves the caller's list
  // untouched. Whatever is accepted must produce the same bytes as the general evaluation, or one
  // key would have two spellings.
  Steps own;
  if (impl == FnUpper || impl == FnLower) {
    const uint8_t mark = table.HeaderImage[29];
    // The same test as in AppendCase: tables whose mark asks for another code page go through the
    // general evaluation.
    if (!cvcodepages::MarkKeepsKeyTables437(mark)) return false;
    if (!args[0]->AddSteps(table, context, true, own, letter)) return false;
    for (Step& s : own) {
      // Literals are left to the general evaluation, which cases them by the
      // tables as they stand.
      if (s.op != Step::Op::Bytes && s.op != Step::Op::DateBytes) return false;
      CaseStep(s, impl == FnLower, mark);
    }
  } else if (impl == FnDtos) {
    char argLetter = 0;
    const Step* d = FieldStep(*args[0], table, context, own, argLetter);
    // Only a date field of 8 bytes qualifies; other arguments of DTOS are left to FnDtos.
    if (d == nullptr || d->op != Step::Op::DateBytes || d->length != 8) return false;
    own[0].op = Step::Op::Dtos;
    letter = 'C';
  } else if (impl == FnStr || impl == FnStrZero) {
    char argLetter = 0;
    const Step* n = FieldStep(*args[0], table, context, own, argLetter);
    if (n == nullptr || n->op != Step::Op::Number) return false;
    Step& s = own[0];
    if (args.size() == 1) {
      const int16_t tag = context != nullptr ? context->ExprStrWidth() : 0;
      if (tag > 0) {
        s.width = tag;
        // Mirrors StrInto, where a number longer than the tag's width is kept whole and not turned
        // into asterisks. With no tag width the step stays a plain number step.
        s.overflow = true;
        s.op = Step::Op::Str;
      }
    } else {
      // A width or decimals that depend on the record cannot be fixed in a step.
      if (!ArgKnown(1) || !ArgKnown(2)) return false;
      const int64_t w = ConstantCount(1, 0);
      const int64_t d = args.size() >= 3 ? ConstantCount(2, 0) : s.decimals;
      // Widths of 0 or less and counts of 32 or more go back to StrInto, which has the rules and
      // the report for them.
      if (w <= 0 || w >= 32 || d < 0 || d >= 32) return false;
      s.width = int16_t(w);
      s.decimals = int16_t(d);
      s.op = Step::Op::Str;
    }
    s.zeros = impl == FnStrZero;
    letter = 'C';
  } else {
    return false;
  }
  for (Step& s : own) steps.push_back(std::move(s));
  return true;
}

// ---- Widths ----

int32_t ArgWidth(const CallNode& c, size_t i, TcvExprContext* context) {
  return i < c.args.size() ? c.args[i]->TermWidth(context) : -1;
}
int32_t WidthOfArg(const CallNode& c, TcvExprContext* context) { return ArgWidth(c, 0, context); }
int32_t WidthEight(const CallNode&, TcvExprContext*) { return 8; }
int32_t WidthOne(const CallNode&, TcvExprContext*) { return 1; }

int32_t WidthDescend(const CallNode& c, TcvExprContext* context) {
  const Kind k = c.args[0]->kind;
  // Numbers and dates become numbers under DESCEND, whose length is not fixed here, hence -1.
  return k == Kind::Text ? ArgWidth(c, 0, context) : k == Kind::Logical ? 1 : -1;
}

int32_t WidthSubstr(const CallNode& c, TcvExprContext* context) {
  const int32_t w = ArgWidth(c, 0, context);
  if (w < 0 || !c.ArgKnown(1) || !c.ArgKnown(2)) return -1;
  const int64_t x = c.ConstantCount(1, 0), y = c.ConstantCount(2, 0);
  // Follows FnSubstr: a start outside the text keeps all of it. For a width of 10, start 3 leaves
  // 10 - 3 + 1 = 8, and a length of 4 cuts that to 4.
  if (x < 1 || x > w) return w;
  const int64_t rest = w - x + 1;
  return int32_t(y > 0 && y < rest ? y : rest);
}
int32_t WidthLeftRight(const CallNode& c, TcvExprContext* context) {
  const int32_t w = ArgWidth(c, 0, context);
  if (w < 0 || !c.ArgKnown(1)) return -1;
  // A negative count gives width 0 and one beyond the argument gives the argument's width, as LEFT
  // and RIGHT do.
  return int32_t(std::clamp<int64_t>(c.ConstantCount(1, 0), 0, w));
}
int32_t WidthDtoc(const CallNode& c, TcvExprContext* context) {
  if (c.args[0]->kind != Kind::Date) return ArgWidth(c, 0, context);
  if (!c.ArgKnown(1)) return -1;
  // The display form is measured on day 0, so this width follows the formatting function if its
  // form changes.
  return c.ConstantCount(1, 0) == 1 ? 8 : int32_t(DayNumberToDisplay(0).size());
}
int32_t WidthDtos(const CallNode& c, TcvExprContext* context) {
  return c.args[0]->kind == Kind::Date ? 8 : ArgWidth(c, 0, context);
}
int32_t WidthStr(const CallNode& c, TcvExprContext* context) {
  const int32_t own = ArgWidth(c, 0, context);
  if (c.args.size() == 1) {
    const int16_t tag = context != nullptr ? context->ExprStrWidth() : 0;
    if (tag <= 0) return own;
    // The tag's width keeps a longer number whole.
    return own >= 0 && own <= tag ? tag : -1;
  }
  if (!c.ArgKnown(1)) return -1;
  const int64_t w = c.ConstantCount(1, 0);
  return w >= 0 && w < 32 ? int32_t(w) : -1;
}
int32_t WidthPad(const CallNode& c, TcvExprContext*) {
  if (!c.ArgKnown(1)) return -1;
  const int64_t n = c.ConstantCount(1, 0);
  // Over 254 the evaluation fails, so there is no width to promise.
  return n <= int64_t(kMaxText) ? int32_t(std::max<int64_t>(n, 0)) : -1;
}
int32_t WidthSpace(const CallNode& c, TcvExprContext*) {
  if (!c.ArgKnown(0)) return -1;
  const int64_t n = c.ConstantCount(0, 0);
  return n <= int64_t(kMaxText) ? int32_t(std::max<int64_t>(n, 0)) : -1;
}
int32_t WidthReplicate(const CallNode& c, TcvExprContext* context) {
  const int32_t w = ArgWidth(c, 0, context);
  if (w < 0 || !c.ArgKnown(1)) return -1;
  const int64_t n = std::max<int64_t>(c.ConstantCount(1, 0), 0);
  return n * w <= int64_t(kMaxText) ? int32_t(n * w) : -1;
}
int32_t WidthBintoc(const CallNode& c, TcvExprContext*) {
  if (!c.ArgKnown(1)) return -1;
  return int32_t(c.ConstantCount(1, 4));
}
// IIF, EVL, NVL: the width their choices share.
int32_t WidthChoice(const CallNode& c, TcvExprContext* context) {
  // With three arguments the choices are the second and third, as in IIF; with two they are both
  // arguments, as in EVL and NVL. Differing widths give -1, because the record decides which one
  // applies.
  const size_t first = c.args.size() == 3 ? 1 : 0;
  const int32_t a = ArgWidth(c, first, context), b = ArgWidth(c, first + 1, context);
  return a == b ? a : -1;
}

// ---- The table of functions ----

// Argument kinds: '*' any, C N D L T, 'd' a date or date-time, 's' a number
// or text cut from one, '1' the first argument's kind, '2' the second's.
// Result: C N D L T, '1' or '2' the kind of that argument, 'x' DESCEND's.
struct Function {
  const char* name;
  const char* args;  // one letter for each argument; those after '|' may be left out
  char result;
  Impl impl;
  bool variadic = false;  // the last letter repeats
  AppendImpl append = nullptr;
  WidthImpl width = nullptr;
};

// Names are matched exactly, in capitals. '1' must not stand for the first argument, and '2' may
// come only after the second, because Fits compares with arguments already there. A row without a
// width function gets 8 for a date and 1 for a logical when the call is built, and otherwise an
// unknown width.
const Function kFunctions[] = {
    {"ABS", "N", 'N', FnAbs},
    {"ALLTRIM", "C", 'C', FnAllTrim, false, nullptr, WidthOfArg},
    {"ASC", "C", 'N', FnAsc},
    {"AT", "CC|N", 'N', FnAt},
    {"BETWEEN", "*11", 'L', FnBetween},
    {"BINTOC", "N|N", 'C', FnBintoc, false, nullptr, WidthBintoc},
    {"CHR", "N", 'C', FnChr, false, nullptr, WidthOne},
    {"CTOD", "C", 'D', FnCtod},
    {"DATE", "", 'D', FnDate},
    {"DAY", "d", 'N', FnDay},
    {"DELETED", "", 'L', FnDeleted},
    {"DESCEND", "*", 'x', FnDescend, false, nullptr, WidthDescend},
    {"DOW", "d", 'N', FnDow},
    {"DTOC", "*|N", 'C', FnDtoc, false, nullptr, WidthDtoc},
    {"DTOS", "*", 'C', FnDtos, false, AppendDtos, WidthDtos},
    {"EMPTY", "*", 'L', FnEmpty},
    {"EVL", "*1", '1', FnEvl, false, nullptr, WidthChoice},
    {"IF", "L*2", '2', FnIif, false, nullptr, WidthChoice},
    {"IIF", "L*2", '2', FnIif, false, nullptr, WidthChoice},
    {"INLIST", "*1", 'L', FnInList, true},
    {"INT", "N", 'N', FnInt},
    {"ISNULL", "*", 'L', FnIsNull},
    {"LEFT", "*N", '1', FnLeft, false, nullptr, WidthLeftRight},
    {"LEN", "C", 'N', FnLen},
    {"LOWER", "*", '1', FnLower, false, AppendLower, WidthOfArg},
    {"LTRIM", "C", 'C', FnLTrim, false, nullptr, WidthOfArg},
    {"MAX", "*1", '1', FnMax},
    {"MIN", "*1", '1', FnMin},
    {"MOD", "NN", 'N', FnMod},
    {"MONTH", "d", 'N', FnMonth},
    {"NVL", "*1", '1', FnNvl, false, nullptr, WidthChoice},
    {"PADC", "*N|C", 'C', FnPadC, false, nullptr, WidthPad},
    {"PADL", "*N|C", 'C', FnPadL, false, nullptr, WidthPad},
    {"PADR", "*N|C", 'C', FnPadR, false, nullptr, WidthPad},
    {"RAT", "CC|N", 'N', FnRat},
    {"RECNO", "", 'N', FnRecno},
    {"REPLICATE", "CN", 'C', FnReplicate, false, nullptr, WidthReplicate},
    {"RIGHT", "*N", '1', FnRight, false, nullptr, WidthLeftRight},
    {"ROUND", "NN", 'N', FnRound},
    {"RTRIM", "C", 'C', FnRTrim, false, nullptr, WidthOfArg},
    {"SPACE", "N", 'C', FnSpace, false, nullptr, WidthSpace},
    {"STR", "s|NN", 'C', FnStr, false, AppendStr, WidthStr},
    {"STRZERO", "s|NN", 'C', FnStrZero, false, AppendStrZero, WidthStr},
    {"STUFF", "CNNC", 'C', FnStuff},
    {"SUBSTR", "*N|N", '1', FnSubstr, false, nullptr, WidthSubstr},
    {"TRIM", "C", 'C', FnRTrim, false, nullptr, WidthOfArg},
    {"TTOC", "T|N", 'C', FnTtoc},
    {"TTOD", "T", 'D', FnTtod},
    {"UPPER", "*", '1', FnUpper, false, AppendUpper, WidthOfArg},
    {"VAL", "C", 'N', FnVal},
    {"YEAR", "d", 'N', FnYear},
};

const Function* Find(std::string_view name) {
  for (const Function& f : kFunctions)
    if (name == f.name) return &f;
  return nullptr;
}

// Text that SUBSTR, LEFT, RIGHT, UPPER or LOWER cut from a number, which STR
// has always read back.
bool CutFromNumber(const Node& n) {
  const auto* call = dynamic_cast<const CallNode*>(&n);
  if (call == nullptr || call->args.empty()) return false;
  const Impl i = call->impl;
  if (i != FnUpper && i != FnLower && i != FnLeft && i != FnRight && i != FnSubstr) return false;
  const Node& a = *call->args[0];
  return a.kind == Kind::Number || (a.kind == Kind::Text && CutFromNumber(a));
}

bool Fits(char want, const Node& arg, const std::vector<NodePtr>& args) {
  switch (want) {
    case '*': return true;
    case 'C': return arg.kind == Kind::Text;
    case 'N': return arg.kind == Kind::Number;
    case 'D': return arg.kind == Kind::Date;
    case 'L': return arg.kind == Kind::Logical;
    case 'T': return arg.kind == Kind::DateTime;
    case 'd': return arg.kind == Kind::Date || arg.kind == Kind::DateTime;
    case 's': return arg.kind == Kind::Number || CutFromNumber(arg);
    case '1': return arg.kind == args[0]->kind;
    case '2': return arg.kind == args[1]->kind;
    default: return false;
  }
}

}  // namespace

bool IsFunction(std::string_view name) { return Find(name) != nullptr; }

std::string FunctionByAbbreviation(std::string_view name) {
  // Shorter names are never expanded, so a brief field name is not taken for a function. "REPL"
  // finds REPLICATE, while a beginning shared by two names gives the empty text.
  if (name.size() < 4) return {};
  const Function* found = nullptr;
  for (const Function& f : kFunctions) {
    if (std::string_view(f.name).substr(0, name.size()) != name) continue;
    if (found != nullptr) return {};
    found = &f;
  }
  return found ? found->name : std::string();
}

// Checks the number and kinds of the arguments before building anything. On failure it answers
// null and puts the wording into why; pos is kept in the node so that later failures can say where
// they arose.
NodePtr MakeCall(std::string_view name, std::vector<NodePtr> args, int32_t pos, std::string& why) {
  const Function* f = Find(name);
  if (f == nullptr) {
    why = "unknown function " + std::string(name);
    return nullptr;
  }
  const std::string_view pattern = f->args;
  const size_t bar = pattern.find('|');
  std::string kinds(pattern);
  if (bar != std::string_view::npos) kinds.erase(bar, 1);
  // The position of '|' equals the number of required arguments: for STR, "s|NN" has it at 1, so
  // one to three are taken, and the kinds become "sNN".
  const size_t least = bar == std::string_view::npos ? kinds.size() : bar;
  const size_t most = f->variadic ? 255 : kinds.size();
  if (args.size() < least || args.size() > most) {
    why = std::string(f->name) + "() takes " +
          (least == most ? std::to_string(least)
                         : std::to_string(least) + " to " + (f->variadic ? std::string("any") : std::to_string(most))) +
          " argument" + (most == 1 ? "" : "s");
    return nullptr;
  }
  if (f->variadic && args.size() < 2) {
    why = std::string(f->name) + "() takes at least 2 arguments";
    return nullptr;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // Beyond the pattern's end the last letter is used again, which gives each further value of
    // INLIST the kind of the first.
    const char want = kinds[std::min(i, kinds.size() - 1)];
    if (!Fits(want, *args[i], args)) {
      why = std::string(f->name) + "() takes no " + KindName(args[i]->kind) + " as argument " + std::to_string(i + 1);
      return nullptr;
    }
  }
  auto call = std::make_unique<CallNode>();
  call->impl = f->impl;
  call->append = f->append;
  call->width = f->width;
  call->name = f->name;
  call->pos = pos;
  switch (f->result) {
    case 'C': call->kind = Kind::Text; break;
    case 'N': call->kind = Kind::Number; break;
    case 'D': call->kind = Kind::Date; break;
    case 'L': call->kind = Kind::Logical; break;
    case 'T': call->kind = Kind::DateTime; break;
    case '1': call->kind = args[0]->kind; break;
    case '2': call->kind = args[1]->kind; break;
    case 'x': {
      const Kind k = args[0]->kind;
      // DESCEND turns dates and date-times into numbers and keeps the other kinds.
      call->kind = k == Kind::Date || k == Kind::DateTime ? Kind::Number : k;
      break;
    }
  }
  // The text functions that have always taken any argument give text.
  if (f->impl == FnUpper || f->impl == FnLower || f->impl == FnLeft || f->impl == FnRight || f->impl == FnSubstr)
    call->kind = Kind::Text;
  // The kind is set in advance because several functions return after a failure without reaching
  // SetText, and the output must still be of the kind promised to the enclosing call.
  call->Out().kind = call->kind;
  // The result kinds above read args, so the move has to come after them; SettleCounts reads the
  // node's own list, so it has to come after the move.
  call->args = std::move(args);
  call->SettleCounts();
  if (call->width == nullptr && call->kind == Kind::Date) call->width = WidthEight;
  if (call->width == nullptr && call->kind == Kind::Logical) call->width = WidthOne;
  return call;
}

}  // namespace cvexpr
