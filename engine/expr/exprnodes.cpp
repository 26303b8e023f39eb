/*
 * Evaluates dBase-style expressions over the current record of a DBF table. The Make functions
 * build a tree of nodes, checking operand kinds as they go, and Eval then walks it with a Run that
 * names the table and gathers failures and the changed mark. A node keeps its result in its own
 * out_ and returns a reference to it, so a result lasts until that node is evaluated again. Text
 * can also be appended straight to a buffer through AppendTerm. Simple expressions may instead be
 * flattened by AddSteps into a flat list that RunSteps carries out as copies from the record
 * buffer.
 */
#include "engine/expr/exprnodes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/base/bytes.h"
#include "engine/base/chartables.h"
#include "engine/expr/evaluator.h"
#include "engine/storage/dates.h"
#include "engine/storage/dbffile.h"

namespace cvexpr {

namespace {

// Indexed by scale. All these powers are exact in floating point, so the division in ReadDecimal
// rounds just once.
constexpr long double kPow10[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L, 1e9L,
                                  1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L};
// The same powers as integers for DecimalText, where quotient and remainder must be exact to
// decide the rounding. The last index is 18, which limits how far a scale may lie above the wanted
// decimals.
constexpr uint64_t kPow10U[] = {1ULL,
                                10ULL,
                                100ULL,
                                1000ULL,
                                10000ULL,
                                100000ULL,
                                1000000ULL,
                                10000000ULL,
                                100000000ULL,
                                1000000000ULL,
                                10000000000ULL,
                                100000000000ULL,
                                1000000000000ULL,
                                10000000000000ULL,
                                100000000000000ULL,
                                1000000000000000ULL,
                                10000000000000000ULL,
                                100000000000000000ULL,
                                1000000000000000000ULL};
// Day 1721425 is where the milliseconds of a T field count from.
constexpr int64_t kTimeBaseDay = 1721425;
constexpr int64_t kMsPerDay = 86400000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only the part of s from index from onward is measured and padded, so text already in the buffer
// stays put. Text wider than width is left whole, never cut.
void PadLeft(std::string& s, size_t from, size_t width) {
  const size_t n = s.size() - from;
  if (n < width) s.insert(from, width - n, ' ');
}

// The platform's default text of an extended real: sign or blank, one digit,
// a point, 14 digits, "E", the exponent's sign and four digits.
std::string ScientificText(long double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14LE", v);
  std::string text = buf;
  const size_t e = text.find('E');
  // Infinities and NaN print without an 'E'; they are right-aligned to 23, the length the normal
  // form has.
  if (e == std::string::npos) {
    PadLeft(text, 0, 23);
    return text;
  }
  // e + 2 skips the 'E' and the sign. The C library writes at least two exponent digits, so
  // 1721427.5 comes as 1.72142750000000E+06 and its 06 is filled up to 0006.
  std::string exponent = text.substr(e + 2);
  exponent.insert(0, exponent.size() < 4 ? 4 - exponent.size() : 0, '0');
  text = text.substr(0, e + 2) + exponent;
  if (text[0] != '-') text.insert(0, 1, ' ');
  return text;
}

// Digits, an optional point and digits, blanks around and a sign in front,
// at most 15 digits: mantissa / 10^scale. Blanks alone read as 0.
struct Decimal {
  uint64_t mantissa = 0;
  int scale = 0;
  bool minus = false;  // as written, also before a zero
};

// On false d may hold a half-read number, so callers must not use it. A sign or a point with no
// digit at all is refused, while "5." and ".5" pass.
bool ParseDecimal(std::string_view s, Decimal& d) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  while (n > i && s[n - 1] == ' ') --n;
  d = Decimal{};
  if (i == n) return true;
  if (s[i] == '-' || s[i] == '+') d.minus = s[i++] == '-';
  int digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    const char c = s[i];
    if (IsDigit(c)) {
      // Leading zeros count too. Fifteen digits keep the mantissa below 10^15, which converts to
      // floating point without loss, and keep the scale inside both power tables.
      if (++digits > 15) return false;
      d.mantissa = d.mantissa * 10 + uint64_t(c - '0');
      if (point) ++d.scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits > 0;
}

// v is written only after the text has parsed, so a refused text leaves the earlier number in
// place. Width, decimals and letter are not touched; the caller has set them before.
bool ReadDecimal(std::string_view s, Value& v) {
  Decimal d;
  if (!ParseDecimal(s, d)) return false;
  v.mantissa = d.mantissa;
  v.scale = int8_t(d.scale);
  // A zero never counts as negative here, so "-0.00" is laid out without a sign later.
  v.negative = d.minus && d.mantissa != 0;
  v.exact = true;
  const long double x = d.scale == 0 ? (long double)d.mantissa : (long double)d.mantissa / kPow10[d.scale];
  v.num = d.minus ? -x : x;
  return true;
}

// The text of mantissa / 10^scale rounded half away from zero to decimals
// places, as the table's number text has it, written leftwards to end from
// the last digit (divisions by the constant 10 cost little); answers where it
// begins. Room for 22 + decimals characters before end.
char* DecimalText(Decimal d, int decimals, char* end) {
  uint64_t m = d.mantissa;
  int scale = d.scale;
  if (scale > decimals) {
    // Needs scale - decimals to be at most 18. With mantissa 12345, scale 3 and 2 decimals, div is
    // 10 and rest is 5; 5 >= 10 - 5 holds, so m becomes 1235 and the text is 12.35.
    const uint64_t div = kPow10U[scale - decimals];
    const uint64_t rest = m % div;
    m = m / div + (rest >= div - rest ? 1 : 0);
    scale = decimals;
  }
  // Tested after rounding: -0.004 at 2 decimals has become 0 and loses its minus.
  const bool minus = d.minus && m != 0;
  char* p = end;
  if (decimals > 0) {
    // Places the number doesn't have are filled with zeros first, since writing runs from right to
    // left: 5 with scale 0 and 2 decimals gives 5.00.
    for (int i = scale; i < decimals; ++i) *--p = '0';
    for (int i = 0; i < scale; ++i, m /= 10) *--p = char('0' + m % 10);
    *--p = '.';
  }
  // The do loop runs at least once, so a value below 1 still gets its 0 before the point.
  do {
    *--p = char('0' + m % 10);
    m /= 10;
  } while (m != 0);
  if (minus) *--p = '-';
  return p;
}

// The parts of a date's storage form CCYYMMDD; false when not all digits.
bool DateParts(const char* s, int32_t& year, int32_t& month, int32_t& day) {
  // Reads exactly 8 bytes, which the caller must have. The parts are set only when all are digits,
  // and they may still name no real date, such as month 13.
  if (!std::all_of(s, s + 8, IsDigit)) return false;
  year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  month = (s[4] - '0') * 10 + (s[5] - '0');
  day = (s[6] - '0') * 10 + (s[7] - '0');
  return true;
}

// Whether 8 stored bytes are a valid date's storage form, which DTOS keeps.
bool IsStorageForm(const char* s) {
  int32_t y = 0, m = 0, d = 0;
  // From year 1 on a valid date has a day number above 0.
  return DateParts(s, y, m, d) && y >= 1 && IsValidDate(m, d, y);
}

// Clears exact because a computed number has no stored digits behind it. A caller that can still
// vouch for mantissa and scale has to set them again afterwards, as NegateNode does.
void SetNumber(Value& v, long double x, int16_t width, int16_t decimals) {
  v.kind = Kind::Number;
  v.num = x;
  v.width = width;
  v.decimals = decimals;
  v.exact = false;
}

}  // namespace

// Tries three ways in order: the exact stored digits, whole numbers as integers, and then the
// general formatter. No padding is added here; AppendNumber does that.
void AppendNumberText(std::string& out, const Value& v, int decimals, bool useExact) {
  const int dec = std::clamp(decimals, 0, 255);
  // Decimals are clamped to 255 and DecimalText needs 22 characters more, 277 in all.
  char buf[300];
  char* const end = buf + sizeof buf;
  if (useExact && v.exact && v.scale >= 0 && v.scale <= 18) {
    // The field's own digits: dBase lays them out in decimal, so rounding
    // them here gives what the binary value's 18 digits would.
    out.append(DecimalText(Decimal{v.mantissa, v.scale, v.negative}, dec, end), end);
    return;
  }
  // Infinities and NaN must be ruled out before the cast to an integer. Below 1e15 a whole number
  // fits uint64_t and needs no rounding.
  if (std::isfinite(v.num) && v.num == std::trunc(v.num) && std::fabs(v.num) < 1e15L) {
    out.append(DecimalText(Decimal{uint64_t(std::fabs(v.num)), 0, v.num < 0}, dec, end), end);
    return;
  }
  out += cvdbf::FormatNumber(v.num, dec);
}

// The width is a minimum: a number with more characters than v.width makes the text longer instead
// of being cut.
void AppendNumber(std::string& out, const Value& v) {
  const size_t from = out.size();
  AppendNumberText(out, v, v.decimals, true);
  PadLeft(out, from, size_t(std::max<int16_t>(v.width, 0)));
}

// The general way, through a full Eval. FieldNode and ConcatNode override it to write into out
// without building a text of their own first.
void Node::AppendTerm(Run& run, bool first, std::string& out, char& letter) {
  AppendTermText(Eval(run), first, run, out, letter);
}

// The length of the term's text when it is the same for every record, or -1 when that can't be
// told. Here only constants have one; a number is laid out to measure it, since its text may
// outgrow its width.
int32_t Node::TermWidth(TcvExprContext*) const {
  const Value* v = Constant();
  if (v == nullptr) return -1;
  switch (v->kind) {
    case Kind::Text: return int32_t(v->text.size());
    case Kind::Logical: return 1;
    case Kind::Date: return 8;
    case Kind::Number: {
      std::string text;
      AppendNumber(text, *v);
      return int32_t(text.size());
    }
    case Kind::DateTime: return -1;
  }
  return -1;
}

// out is only appended to, so terms can be chained in one buffer. letter reports the value's type
// letter and, for a date in key form, is also handed to ExprDateToKey.
void AppendTermText(const Value& v, bool first, Run& run, std::string& out, char& letter) {
  letter = v.letter;
  switch (v.kind) {
    case Kind::Text:
    case Kind::DateTime: out += v.text; return;
    case Kind::Number: AppendNumber(out, v); return;
    case Kind::Logical: out += v.flag ? 'T' : 'F'; return;
    case Kind::Date: {
      // Only the first term of an expression with a context gets the date's key form; a date
      // further back is written as its storage text.
      if (!(first && v.keyForm && run.context != nullptr)) {
        out += v.rawDate ? v.text : DayNumberToStorage(v.day);
        return;
      }
      std::string text = v.rawDate ? v.text : DayNumberToStorage(v.day);
      run.context->ExprDateToKey(text, letter);
      out += text;
      return;
    }
  }
}

// Eight digits are tried as CCYYMMDD first. Where that gives no day above 0, and for other
// lengths, the digits are taken as a day number: " 2451545" gives 2451545. Blank text, other
// characters and more than nine digits give 0.
int32_t DateArgument(std::string_view text) {
  if (text.size() == 8 && std::all_of(text.begin(), text.end(), IsDigit)) {
    const int32_t stored = StorageToDayNumber(text);
    if (stored > 0) return stored;
  }
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Nine digits reach 999999999 at most, so the int32_t sum below can't overflow.
  if (text.empty() || text.size() > 9) return 0;
  int32_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Here only a constant text can become a step. False means that the term has no step form, and
// nothing has been added to steps.
bool Node::AddSteps(const TcvDBFFile&, TcvExprContext*, bool, Steps& steps, char& letter) const {
  const Value* v = Constant();
  if (v == nullptr || v->kind != Kind::Text || v->text.size() > kMaxText) return false;
  Step step;
  step.op = Step::Op::Literal;
  step.literal = v->text;
  step.width = int16_t(v->text.size());
  steps.push_back(std::move(step));
  letter = v->letter;
  return true;
}

namespace {

// Writes a number's text right-aligned into [at, at + width): the digits of
// a plain field text, rounded half away from zero to decimals places as the
// table's number text has them. False when the text is no plain number or the
// result does not fit; asterisks fill the place instead when stars is set.
bool LayOutNumber(std::string_view text, int decimals, char* at, size_t width, bool stars) {
  Decimal v;
  // Up to 40 decimals, DecimalText needs at most 62 of the 64 characters in buf.
  if (!ParseDecimal(text, v) || decimals > 40) return false;
  char buf[64];
  char* const end = buf + sizeof buf;
  const char* p = DecimalText(v, decimals, end);
  const size_t n = size_t(end - p);
  if (n > width) {
    if (!stars) return false;
    std::memset(at, '*', width);
    return true;
  }
  std::memset(at, ' ', width - n);
  std::memcpy(at + (width - n), p, n);
  return true;
}

// Bytes through a case table; ASCII runs eight at a time when the table
// does to them what the ASCII letters' case change does.
void ChangeCase(const Step& s, const char* from, char* to) {
  const uint8_t* table = s.table;
  const uint32_t n = s.length;
  uint32_t i = 0;
  if (s.ascii) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    // Each byte gets an addend that lifts it to 0x80 from the first letter on, and another that
    // does so only past the last. For upper case these are 0x1F and 0x05: 'a' gives 0x80 and 0x66,
    // 'z' gives 0x99 and 0x7F, but '{' gives 0x9A and 0x80. Only a letter's high bits differ.
    const uint64_t below = kOnes * (s.lower ? 0x80 - 'A' : 0x80 - 'a');
    const uint64_t above = kOnes * (s.lower ? 0x80 - 'Z' - 1 : 0x80 - 'z' - 1);
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, from + i, 8);
      // A byte of 0x80 or more could carry into its neighbour in the sums below, and its case is
      // known to the table alone, so the whole group of eight goes through the table.
      if ((w & (kOnes * 0x80)) != 0) {
        for (uint32_t k = i; k < i + 8; ++k) to[k] = char(table[uint8_t(from[k])]);
        continue;
      }
      // The high bit of each byte: at or past the first letter, and not past the last.
      const uint64_t letters = ((w + below) ^ (w + above)) & (kOnes * 0x80);
      // 0x80 moved right by two is 0x20, the bit in which upper and lower ASCII letters differ;
      // 'a' 0x61 becomes 'A' 0x41.
      w ^= letters >> 2;
      std::memcpy(to + i, &w, 8);
    }
  }
  // Takes the last bytes short of eight, or the whole text when the table treats ASCII in its own
  // way.
  for (; i < n; ++i) to[i] = char(table[uint8_t(from[i])]);
}

}  // namespace

// Sets only the case part of a step; field, offset, length and width are the caller's. The table
// pointer and mark are kept so that RunSteps can tell whether the step still suits the table it
// runs on.
void CaseStep(Step& step, bool lower, uint8_t mark) {
  const uint8_t* table = lower ? cvLowerTable : cvUpperTable;
  step.op = Step::Op::Cased;
  step.table = table;
  step.lower = lower;
  step.mark = mark;
  step.ascii = true;
  // One ASCII byte that the table maps differently turns the eight-at-a-time way off for the whole
  // step.
  for (int c = 0; c < 128 && step.ascii; ++c) {
    int want = c;
    if (!lower && c >= 'a' && c <= 'z') want = c - 32;
    if (lower && c >= 'A' && c <= 'Z') want = c + 32;
    step.ascii = table[c] == want;
  }
}

// False means that this record can't be done by steps. out then has its full size but is only
// partly written, so its content must be dropped; run.changed may already be set.
bool RunSteps(const Steps& steps, Run& run, std::string& out) {
  size_t total = 0;
  for (const Step& s : steps) total += size_t(s.width);
  // The buffer gets its final size once, and each step owns s.width bytes of it. Copying steps
  // write s.length or the literal's size, so those must agree with the width.
  out.resize(total);
  char* at = out.data();
  TcvDBFFile& t = *run.table;
  const char* record = reinterpret_cast<const char*>(t.RecordBuffer.data());
  for (const Step& s : steps) {
    if (s.field > 0 && size_t(s.field) < t.FieldChanged.size() && t.FieldChanged[size_t(s.field)] != 0)
      run.changed = true;
    const char* bytes = record + s.offset;
    switch (s.op) {
      case Step::Op::Bytes:
      case Step::Op::DateBytes: std::memcpy(at, bytes, s.length); break;
      case Step::Op::Cased:
        // The step was built for one case table and one header mark. If either is different now,
        // the table's mapping may not fit the record, and the step is refused.
        if (s.table != (s.lower ? cvLowerTable : cvUpperTable) || s.mark != t.HeaderImage[29]) return false;
        ChangeCase(s, bytes, at);
        break;
      case Step::Op::Literal: std::memcpy(at, s.literal.data(), s.literal.size()); break;
      case Step::Op::Dtos:
        if (!IsStorageForm(bytes)) return false;
        std::memcpy(at, bytes, 8);
        break;
      case Step::Op::Number:
      case Step::Op::Str:
        // Only a Str step without overflow set fills its place with asterisks when the digits
        // don't fit. Otherwise a number that is too long ends the run with false.
        if (!LayOutNumber(std::string_view(bytes, s.length), s.decimals, at, size_t(s.width),
                          s.op == Step::Op::Str && !s.overflow))
          return false;
        // Leading blanks become zeros, "  7" to "007". The loop stops at the first other
        // character, so asterisks stay as they are.
        if (s.zeros)
          for (int16_t i = 0; i < s.width && at[i] == ' '; ++i) at[i] = '0';
        break;
    }
    at += s.width;
  }
  return true;
}

namespace {

// ------------------------------------------------------------ Leaves

class ConstantNode : public Node {
 public:
  explicit ConstantNode(Value v) {
    out_ = std::move(v);
    kind = out_.kind;
  }
  const Value& Eval(Run&) override { return out_; }
  const Value* Constant() const override { return &out_; }
};

// Remembers where the field lies, not the table: the bytes come from run.table when evaluated,
// whose fields must lie as they did in the table given to the constructor.
class FieldNode : public Node {
 public:
  // Field k must exist, as its descriptor is read without a test. Kind, letter, width and decimals
  // are fixed here once; evaluating a record changes only the value itself.
  FieldNode(TcvDBFFile* table, int32_t k) : k_(k) {
    const TcvFieldDescriptor& f = *table->Field(k);
    type_ = f.Type;
    offset_ = size_t(f.Offset);
    length_ = size_t(std::max(f.Length, 0));
    form_ = f.Form;
    out_.letter = type_;
    bareField = true;
    switch (type_) {
      case 'C': kind = Kind::Text; break;
      case 'D':
        kind = Kind::Date;
        out_.rawDate = true;
        break;
      case 'L':
        kind = Kind::Logical;
        out_.letter = 'C';
        break;
      case 'T': kind = Kind::DateTime; break;
      default:
        kind = Kind::Number;
        out_.width = int16_t(std::min<size_t>(length_, 255));
        out_.decimals = int16_t(std::clamp(f.Decimals, 0, 255));
        break;
    }
    out_.kind = kind;
  }

  void AppendTerm(Run& run, bool first, std::string& out, char& letter) override {
    // Text and a date after the first term are the stored bytes; a number
    // stored as digits is laid out from them.
    const bool asStored = kind == Kind::Text || (kind == Kind::Date && !(first && run.context != nullptr));
    if (asStored || (kind == Kind::Number && form_ == TcvFieldForm::Text)) {
      const char* bytes = Bytes(run);
      if (asStored) {
        letter = out_.letter;
        out.append(bytes, length_);
        return;
      }
      // Text that is no plain number, or has over 15 digits, falls through to the general way
      // below, where the table's GetNumber reads it.
      if (ReadDecimal(std::string_view(bytes, length_), out_)) {
        letter = out_.letter;
        AppendNumber(out, out_);
        return;
      }
    }
    Node::AppendTerm(run, first, out, letter);
  }

  // Gives a date's 8 bytes unchanged if they already are a valid date. On false out is untouched
  // and the caller has to go another way.
  bool AppendStorageDate(Run& run, std::string& out) override {
    if (kind != Kind::Date || length_ != 8) return false;
    const char* s = Bytes(run);
    if (!IsStorageForm(s)) return false;
    out.append(s, 8);
    return true;
  }

  // The step is pushed only after all tests, so a refusal adds nothing. Logical and date-time
  // fields have no step, nor have numbers kept in a binary form.
  bool AddSteps(const TcvDBFFile&, TcvExprContext* context, bool first, Steps& steps, char& letter) const override {
    Step step;
    step.field = k_;
    step.offset = uint32_t(offset_);
    step.length = uint32_t(length_);
    step.width = int16_t(length_);
    switch (kind) {
      case Kind::Text: step.op = Step::Op::Bytes; break;
      case Kind::Date:
        // The tag's date key form is no copy.
        if (first && context != nullptr) return false;
        step.op = Step::Op::DateBytes;
        break;
      case Kind::Number:
        if (form_ != TcvFieldForm::Text) return false;
        step.op = Step::Op::Number;
        step.decimals = out_.decimals;
        break;
      default: return false;
    }
    if (length_ > kMaxText) return false;
    steps.push_back(std::move(step));
    letter = out_.letter;
    return true;
  }

  int32_t TermWidth(TcvExprContext*) const override {
    switch (kind) {
      case Kind::Text: return int32_t(length_);
      case Kind::Date: return 8;
      case Kind::Logical: return 1;
      case Kind::DateTime: return -1;
      // Digits that overflow the field's width come only from binary forms.
      case Kind::Number: return form_ == TcvFieldForm::Text ? int32_t(length_) : -1;
    }
    return -1;
  }

  const Value& Eval(Run& run) override {
    TcvDBFFile& t = *run.table;
    const char* bytes = Bytes(run);
    switch (kind) {
      case Kind::Text: out_.text.assign(bytes, length_); break;
      case Kind::Date:
        out_.text.assign(bytes, length_);
        // DayOf reads out_.text, so the text has to be assigned first.
        out_.day = DayOf(run);
        break;
      case Kind::Logical: out_.flag = t.GetLogical(k_); break;
      case Kind::DateTime: {
        const long double v = t.GetNumber(k_);
        // v counts milliseconds. 216000000 is 2 days and 43200000 ms, so the text is that of 2 +
        // 1721425 + 0.5 = 1721427.5. Splitting off the days keeps the fraction apart from the
        // large base.
        const long double days = std::trunc(v / 86400000.0L);
        out_.text = ScientificText(days + 1721425.0L + (v - days * 86400000.0L) / 86400000.0L);
        const uint8_t* p = t.RecordBuffer.data() + offset_;
        if (form_ == TcvFieldForm::DateTime && length_ >= 8) {
          // A field of blanks or zero bytes is an empty date-time, with day and ms both 0.
          // Otherwise the first four bytes are the day and the next four the milliseconds, low
          // byte first.
          const bool blank = std::all_of(p, p + 8, [](uint8_t c) { return c == ' ' || c == 0; });
          out_.day = blank ? 0 : int32_t(cvbytes::GetU32LE(p));
          out_.ms = blank ? 0 : int64_t(cvbytes::GetU32LE(p + 4));
        } else {
          // floor, not trunc, keeps ms from going negative before the base day: v = -1 gives whole
          // -1, so day 1721424 and ms 86399999.
          const long double whole = std::floor(v / kMsPerDay);
          out_.day = int32_t(whole + kTimeBaseDay);
          out_.ms = int64_t(v - whole * kMsPerDay);
        }
        break;
      }
      case Kind::Number:
        if (form_ != TcvFieldForm::Text || !ReadDecimal(std::string_view(bytes, length_), out_)) {
          // out_ is used again for each record, so exact must be cleared, or the digits of an
          // earlier record would be laid out in place of this number.
          out_.exact = false;
          out_.num = t.GetNumber(k_);
        }
        break;
    }
    return out_;
  }

 private:
  // The field's bytes in the record buffer; marks the run changed when the
  // field is.
  const char* Bytes(Run& run) const {
    TcvDBFFile& t = *run.table;
    if (size_t(k_) < t.FieldChanged.size() && t.FieldChanged[size_t(k_)] != 0) run.changed = true;
    return reinterpret_cast<const char*>(t.RecordBuffer.data()) + offset_;
  }

  // The day the stored text stands for, as DTOS and DTOC have always read it.
  int32_t DayOf(Run& run) {
    const std::string& s = out_.text;
    int32_t y = 0, m = 0, d = 0;
    if (s.size() == 8 && DateParts(s.data(), y, m, d)) {
      if (IsValidDate(m, d, y)) {
        const int32_t day = DateToDayNumber(m, d, y);
        // Set along with the day, so storageForm always tells about the record just read.
        out_.storageForm = day > 0;
        if (day > 0) return day;
      }
    }
    out_.storageForm = false;
    std::string text;
    char letter = 'D';
    // Text that is no valid date is laid out as a first term, which may turn it into key form, and
    // DateArgument then reads the result. Blanks that come through unchanged give day 0.
    AppendTermText(out_, true, run, text, letter);
    return DateArgument(text);
  }

  int32_t k_;
  char type_;
  size_t offset_;
  size_t length_;
  TcvFieldForm form_;
};

// ------------------------------------------------------------ Concatenation

// Terms joined by '+' and '-' into one text. A '-' moves the trailing blanks
// of the term before it behind the last term; a '-' written right after a
// field name joins like '+', as it always has.
class ConcatNode : public Node {
 public:
  ConcatNode() {
    kind = Kind::Text;
    out_.letter = 'C';
  }
  // moveBlanks concerns the term already in place, not the one added: it says that the earlier
  // term's trailing blanks go to the end. The first term is added with false.
  void Add(NodePtr term, bool moveBlanks) {
    terms_.push_back(std::move(term));
    move_.push_back(moveBlanks);
  }
  const Value& Eval(Run& run) override {
    out_.text.clear();
    Join(run, out_.text);
    return out_;
  }
  void AppendTerm(Run& run, bool, std::string& out, char& letter) override {
    letter = out_.letter;
    Join(run, out);
  }
  // A moved blank depends on the record's content, so a join with one has no fixed layout. On
  // false the steps of earlier terms may remain in the list, and the caller must drop them.
  bool AddSteps(const TcvDBFFile& table, TcvExprContext* context, bool, Steps& steps, char& letter) const override {
    size_t width = 0;
    for (size_t i = 0; i < terms_.size(); ++i) {
      char termLetter = 0;
      const size_t from = steps.size();
      if (move_[i] || !terms_[i]->AddSteps(table, context, i == 0, steps, termLetter)) return false;
      for (size_t k = from; k < steps.size(); ++k) width += size_t(steps[k].width);
    }
    if (width > kMaxText) return false;
    letter = out_.letter;
    return true;
  }

  int32_t TermWidth(TcvExprContext* context) const override {
    // Moved blanks come back at the end: the length is the terms' sum.
    int32_t sum = 0;
    for (const NodePtr& t : terms_) {
      const int32_t w = t->TermWidth(context);
      if (w < 0) return -1;
      sum += w;
    }
    return std::min<int32_t>(sum, int32_t(kMaxText));
  }
  bool LastIsBareField() const { return !terms_.empty() && terms_.back()->bareField; }

 private:
  // The joined text appended to out, whatever out held before.
  void Join(Run& run, std::string& out) {
    // The length limit and the blanks count from here, since out may already hold other text.
    const size_t base = out.size();
    size_t moved = 0;
    size_t lastTerm = base;
    for (size_t i = 0; i < terms_.size(); ++i) {
      if (move_[i]) {
        // lastTerm stops the trimming at the start of the term just before, so blanks of earlier
        // terms stay. "AB  " - "CD " gives "ABCD" and three blanks, one of them CD's own and two
        // moved.
        while (out.size() > lastTerm && out.back() == ' ') {
          out.pop_back();
          ++moved;
        }
      }
      lastTerm = out.size();
      char letter = 0;
      terms_[i]->AppendTerm(run, i == 0, out, letter);
      // Tested after each term, before the moved blanks go back, so the room left for them below
      // can't be negative. After a failure the text is incomplete.
      if (out.size() - base > kMaxText) {
        run.Fail(terms_[i]->pos, "the text grows over 254 characters");
        return;
      }
    }
    // Terms after a '-' may have filled the room the moved blanks left.
    out.append(std::min(moved, kMaxText - (out.size() - base)), ' ');
  }

  // Runs in step with move_: entry i of both belongs to the same term, and Add is the one place
  // that extends them.
  std::vector<NodePtr> terms_;
  std::vector<bool> move_;
};

// ------------------------------------------------------------ Arithmetic

int16_t Widen(int16_t a, int16_t b) { return std::max<int16_t>(std::max(a, b), 1); }

// When Eval fails, it reports through the run and returns out_ with whatever it held before, so
// the result counts only if the run has not failed.
class ArithNode : public Node {
 public:
  ArithNode(Op op, NodePtr a, NodePtr b) : op_(op), a_(std::move(a)), b_(std::move(b)) {
    kind = Kind::Number;
    out_.kind = Kind::Number;
    out_.letter = 'N';
  }
  const Value& Eval(Run& run) override {
    const Value& a = a_->Eval(run);
    const long double x = a.num;
    const int16_t wa = a.width, da = a.decimals;
    const Value& b = b_->Eval(run);
    const long double y = b.num;
    const int16_t wb = b.width, db = b.decimals;
    long double r = 0;
    int16_t dec = 0;
    switch (op_) {
      case Op::Add:
      case Op::Sub:
        r = op_ == Op::Add ? x + y : x - y;
        dec = std::max(da, db);
        break;
      case Op::Mul:
        r = x * y;
        // The decimals of a product add up, 2 and 3 giving 5, but stop at 15.
        dec = int16_t(std::min(da + db, 15));
        break;
      case Op::Div:
        if (y == 0) {
          run.Fail(pos, "division by zero");
          return out_;
        }
        r = x / y;
        // A quotient shows at least two decimals, even of whole numbers: 1 / 4 has 0.25 and not 0.
        dec = std::max<int16_t>(2, std::max(da, db));
        break;
      // Rounding the quotient down makes it so: -7 and 3 give -7 - 3 * -3 = 2, and 7 and -3 give 7
      // - -3 * -3 = -2.
      case Op::Mod:
        if (y == 0) {
          run.Fail(pos, "division by zero");
          return out_;
        }
        // The sign of the divisor, as dBase's MOD has it.
        r = x - y * std::floor(x / y);
        dec = std::max(da, db);
        break;
      case Op::Pow:
        r = std::pow(x, y);
        dec = std::max<int16_t>(2, std::max(da, db));
        break;
      default: break;
    }
    // Catches overflow and also NaN, such as a negative number raised to a fractional power.
    if (!std::isfinite(r)) {
      run.Fail(pos, "a number out of range");
      return out_;
    }
    // Sums, differences and remainders take the wider operand's width. Other results get ten
    // places plus point and decimals: a product with 4 decimals is 15 wide.
    const int16_t width =
        op_ == Op::Add || op_ == Op::Sub || op_ == Op::Mod ? Widen(wa, wb) : int16_t(10 + (dec ? dec + 1 : 0));
    SetNumber(out_, r, width, dec);
    return out_;
  }

 private:
  Op op_;
  NodePtr a_, b_;
};

// Date and number: a date moved by days, or the days between two dates.
class DateArithNode : public Node {
 public:
  DateArithNode(bool subtract, NodePtr a, NodePtr b) : subtract_(subtract), a_(std::move(a)), b_(std::move(b)) {
    // Read from the operands' kinds once they are moved into a_ and b_. The result's kind has to
    // be known before any record is read, as MakeBinary checks it when the tree is built.
    diff_ = subtract_ && a_->kind == Kind::Date && b_->kind == Kind::Date;
    kind = diff_ ? Kind::Number : Kind::Date;
    out_.kind = kind;
    out_.letter = diff_ ? 'N' : 'D';
  }
  const Value& Eval(Run& run) override {
    const Value& a = a_->Eval(run);
    const bool aDate = a.kind == Kind::Date;
    const long double x = aDate ? a.day : a.num;
    const Value& b = b_->Eval(run);
    const long double y = b.kind == Kind::Date ? b.day : b.num;
    if (diff_) {
      // An empty date on either side makes the difference 0 rather than a count from day 0.
      SetNumber(out_, (a.day == 0 || b.day == 0) ? 0 : x - y, 10, 0);
      return out_;
    }
    const int32_t day = aDate ? a.day : b.day;
    const long double shift = aDate ? y : x;
    out_.rawDate = false;
    out_.keyForm = true;
    // An empty date stays empty however many days are added.
    if (day == 0) {
      out_.day = 0;
      return out_;
    }
    // The result is cut, not the shift: day 2451545 less 0.5 is 2451544.5 and becomes 2451544.
    const long double r = std::trunc(subtract_ ? day - shift : day + shift);
    if (r < cvdates::kMinDayNumber || r > cvdates::kMaxDayNumber) {
      run.Fail(pos, "a date out of range");
      return out_;
    }
    out_.day = int32_t(r);
    return out_;
  }

 private:
  bool subtract_;
  bool diff_ = false;
  NodePtr a_, b_;
};

class NegateNode : public Node {
 public:
  explicit NegateNode(NodePtr a) : a_(std::move(a)) {
    kind = Kind::Number;
    out_.kind = Kind::Number;
    out_.letter = 'N';
  }
  const Value& Eval(Run& run) override {
    const Value& a = a_->Eval(run);
    // An operation's result is ten digits wide before its decimals, as
    // Clipper's descending keys of numeric fields are.
    SetNumber(out_, -a.num, 10, a.decimals);
    // Carrying the stored digits over lets the negated number be laid out in decimal as the
    // field's own would be: 12.50 stays 1250 with scale 2 and shows as -12.50. A zero mantissa
    // gets no sign.
    if (a.exact) {
      out_.exact = true;
      out_.mantissa = a.mantissa;
      out_.scale = a.scale;
      out_.negative = !a.negative && a.mantissa != 0;
    }
    return out_;
  }

 private:
  NodePtr a_;
};

// ------------------------------------------------------------ Comparisons

// Text comparison with EXACT off: up to the right side's length, a shorter
// left side read as if padded with blanks.
int CompareTexts(std::string_view a, std::string_view b) {
  // The right side sets the length, so swapping the sides matters: "SMITHSON" equals "SMITH", but
  // "SMITH" is less than "SMITHSON". An empty right side equals any text. Bytes compare unsigned,
  // so those above 127 sort after ASCII.
  for (size_t i = 0; i < b.size(); ++i) {
    const uint8_t x = i < a.size() ? uint8_t(a[i]) : uint8_t(' ');
    const uint8_t y = uint8_t(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string_view TrimmedRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

int CompareNumbers(long double a, long double b) {
  // The tolerance grows with the larger number and is never below 1e-15. Around 1000000 it is
  // 1e-9, so values 1e-10 apart count as equal, and Lt and Gt are false for them as well.
  const long double scale = std::max({1.0L, std::fabs(a), std::fabs(b)});
  if (std::fabs(a - b) <= scale * 1e-15L) return 0;
  return a < b ? -1 : 1;
}

// Only a's kind is looked at; b must be of the same kind, which MakeBinary makes sure of. exact
// matters for text alone, where both sides then lose their trailing blanks and must match over
// their full length.
int CompareValues(const Value& a, const Value& b, bool exact) {
  switch (a.kind) {
    case Kind::Text:
      if (exact) {
        const std::string_view x = TrimmedRight(a.text), y = TrimmedRight(b.text);
        return x == y ? 0 : x < y ? -1 : 1;
      }
      return CompareTexts(a.text, b.text);
    case Kind::Number: return CompareNumbers(a.num, b.num);
    // An empty date has day 0 and so sorts before any date with a day number above 0.
    case Kind::Date: return a.day == b.day ? 0 : a.day < b.day ? -1 : 1;
    case Kind::Logical: return a.flag == b.flag ? 0 : a.flag ? 1 : -1;
    case Kind::DateTime: {
      const int64_t x = int64_t(a.day) * kMsPerDay + a.ms, y = int64_t(b.day) * kMsPerDay + b.ms;
      return x == y ? 0 : x < y ? -1 : 1;
    }
  }
  return 0;
}

class CompareNode : public Node {
 public:
  CompareNode(Op op, NodePtr a, NodePtr b) : op_(op), a_(std::move(a)), b_(std::move(b)) {
    kind = Kind::Logical;
    out_.kind = Kind::Logical;
    out_.letter = 'L';
  }
  const Value& Eval(Run& run) override {
    const Value& a = a_->Eval(run);
    const Value& b = b_->Eval(run);
    if (op_ == Op::Contains) {
      // The left text is looked for inside the right one. An empty left text is in nothing, though
      // find alone would report it at position 0.
      out_.flag = !a.text.empty() && b.text.find(a.text) != std::string::npos;
      return out_;
    }
    const int c = CompareValues(a, b, op_ == Op::ExactEq);
    switch (op_) {
      case Op::Eq:
      case Op::ExactEq: out_.flag = c == 0; break;
      case Op::Ne: out_.flag = c != 0; break;
      case Op::Lt: out_.flag = c < 0; break;
      case Op::Le: out_.flag = c <= 0; break;
      case Op::Gt: out_.flag = c > 0; break;
      case Op::Ge: out_.flag = c >= 0; break;
      default: break;
    }
    return out_;
  }

 private:
  Op op_;
  NodePtr a_, b_;
};

class LogicNode : public Node {
 public:
  LogicNode(bool isAnd, NodePtr a, NodePtr b) : and_(isAnd), a_(std::move(a)), b_(std::move(b)) {
    kind = Kind::Logical;
    out_.kind = Kind::Logical;
    out_.letter = 'L';
  }
  const Value& Eval(Run& run) override {
    const bool x = a_->Eval(run).flag;
    // The right side is evaluated only when the left hasn't settled the result. A guard such as N
    // <> 0 .AND. 10 / N > 1 therefore never divides by zero, and fields read only on the right
    // then don't mark the run changed.
    out_.flag = and_ ? (x && b_->Eval(run).flag) : (x || b_->Eval(run).flag);
    return out_;
  }

 private:
  bool and_;
  NodePtr a_, b_;
};

class NotNode : public Node {
 public:
  explicit NotNode(NodePtr a) : a_(std::move(a)) {
    kind = Kind::Logical;
    out_.kind = Kind::Logical;
    out_.letter = 'L';
  }
  const Value& Eval(Run& run) override {
    out_.flag = !a_->Eval(run).flag;
    return out_;
  }

 private:
  NodePtr a_;
};

}  // namespace

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Text: return "text";
    case Kind::Number: return "number";
    case Kind::Date: return "date";
    case Kind::Logical: return "logical";
    case Kind::DateTime: return "date-time";
  }
  return "value";
}

// ------------------------------------------------------------ Builders

NodePtr MakeText(std::string text, int32_t pos) {
  Value v;
  v.kind = Kind::Text;
  v.text = std::move(text);
  auto n = std::make_unique<ConstantNode>(std::move(v));
  n->pos = pos;
  return n;
}

NodePtr MakeNumber(long double value, int16_t decimals, int32_t pos) {
  Value v;
  // Ten places plus point and decimals, as for a computed product: 3.14 with 2 decimals is 13
  // wide, so joined to text it carries nine leading blanks.
  SetNumber(v, value, int16_t(10 + (decimals ? decimals + 1 : 0)), decimals);
  v.letter = 'N';
  auto n = std::make_unique<ConstantNode>(std::move(v));
  n->pos = pos;
  return n;
}

NodePtr MakeLogical(bool value, int32_t pos) {
  Value v;
  v.kind = Kind::Logical;
  v.letter = 'L';
  v.flag = value;
  auto n = std::make_unique<ConstantNode>(std::move(v));
  n->pos = pos;
  return n;
}

NodePtr MakeDate(int32_t day, int32_t pos) {
  Value v;
  v.kind = Kind::Date;
  v.letter = 'D';
  v.day = day;
  auto n = std::make_unique<ConstantNode>(std::move(v));
  n->pos = pos;
  return n;
}

NodePtr MakeField(TcvDBFFile* table, int32_t k, int32_t pos) {
  auto n = std::make_unique<FieldNode>(table, k);
  n->pos = pos;
  return n;
}

// Takes over both operands, which must not be null. On a mismatch it returns null, puts the reason
// in why, and the operands are freed with it.
NodePtr MakeBinary(Op op, NodePtr a, NodePtr b, int32_t pos, std::string& why) {
  // Kept aside because a and b are moved into the new node, while the kinds are still needed for
  // the tests and messages.
  const Kind ka = a->kind, kb = b->kind;
  auto mismatch = [&](const char* what) {
    why = std::string(what) + " of " + KindName(ka) + " and " + KindName(kb);
    return nullptr;
  };
  NodePtr n;
  switch (op) {
    case Op::Add:
    case Op::Sub: {
      if (ka == Kind::Number && kb == Kind::Number) {
        n = std::make_unique<ArithNode>(op, std::move(a), std::move(b));
        break;
      }
      // A number may stand before the date only in a sum; a number minus a date falls through to
      // the text join.
      const bool dateShift =
          (ka == Kind::Date && kb == Kind::Number) || (op == Op::Add && ka == Kind::Number && kb == Kind::Date);
      if (dateShift || (op == Op::Sub && ka == Kind::Date && kb == Kind::Date)) {
        n = std::make_unique<DateArithNode>(op == Op::Sub, std::move(a), std::move(b));
        break;
      }
      // Anything else joins as text: the terms in their text forms.
      auto* chain = a->grouped ? nullptr : dynamic_cast<ConcatNode*>(a.get());
      // A left side that is already an ungrouped join is extended, so A + B - C is one node with
      // three terms; one in parentheses stays a single term. moveBlanks has to be worked out
      // before a is moved into a new join below.
      const bool moveBlanks = op == Op::Sub && !(chain ? chain->LastIsBareField() : a->bareField);
      if (chain == nullptr) {
        auto made = std::make_unique<ConcatNode>();
        made->pos = a->pos;
        made->Add(std::move(a), false);
        a = std::move(made);
        chain = static_cast<ConcatNode*>(a.get());
      }
      // The join is returned from here directly, so it keeps the position of its first term and
      // not that of the operator.
      chain->Add(std::move(b), moveBlanks);
      return a;
    }
    case Op::Mul:
    case Op::Div:
    case Op::Mod:
    case Op::Pow:
      if (ka != Kind::Number || kb != Kind::Number) return mismatch("arithmetic");
      n = std::make_unique<ArithNode>(op, std::move(a), std::move(b));
      break;
    case Op::Contains:
      if (ka != Kind::Text || kb != Kind::Text) return mismatch("'$'");
      n = std::make_unique<CompareNode>(op, std::move(a), std::move(b));
      break;
    case Op::And:
    case Op::Or:
      if (ka != Kind::Logical || kb != Kind::Logical) return mismatch(op == Op::And ? ".AND." : ".OR.");
      n = std::make_unique<LogicNode>(op == Op::And, std::move(a), std::move(b));
      break;
    // All comparisons end here. Both sides need the same kind, so a date against a date-time is
    // refused too.
    default:
      if (ka != kb) return mismatch("a comparison");
      n = std::make_unique<CompareNode>(op, std::move(a), std::move(b));
      break;
  }
  n->pos = pos;
  return n;
}

NodePtr MakeSign(bool minus, NodePtr a, int32_t pos) {
  // A plus sign adds no node, and a minus before anything but a number leaves the operand as it
  // is.
  if (!minus || a->kind != Kind::Number) return a;
  auto n = std::make_unique<NegateNode>(std::move(a));
  n->pos = pos;
  return n;
}

// Like MakeBinary, null goes with a reason in why, which is written only then.
NodePtr MakeNot(NodePtr a, int32_t pos, std::string& why) {
  if (a->kind != Kind::Logical) {
    why = std::string(".NOT. of ") + KindName(a->kind);
    return nullptr;
  }
  auto n = std::make_unique<NotNode>(std::move(a));
  n->pos = pos;
  return n;
}

}  // namespace cvexpr
