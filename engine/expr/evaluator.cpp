#include "engine/expr/evaluator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/expr/dates.h"
#include "engine/storage/dbffile.h"

namespace {

constexpr size_t kMaxExpression = 255;  // characters of the work text
constexpr size_t kTextLimit = 255;      // a text being built stays below this length
constexpr size_t kMaxResult = kTextLimit - 1;

// Functions by the position of their name in the fixed text.
constexpr std::string_view kFunctionNames =
    "DTOCDTOSSUBSTRUPPERLEFTRIGHTRECNODATEEMPTYLOWER.NOT.DELETEDSTRZERO";
enum Function : int32_t {
  fnDtoc = 1,
  fnDtos = 5,
  fnSubstr = 9,
  fnStr = 12,
  fnUpper = 15,
  fnLeft = 20,
  fnRight = 24,
  fnRecno = 29,
  fnDate = 34,
  fnEmpty = 38,
  fnLower = 43,
  fnNotDeleted = 48,
  fnDeleted = 53,
  fnStrZero = 60,
};

bool TakesArgument(int32_t fn) {
  return fn != fnRecno && fn != fnDate && fn != fnNotDeleted && fn != fnDeleted;
}

bool IsRelational(char c) { return c == '!' || c == '<' || c == '=' || c == '>'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

std::string PadRightTo(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}
std::string PadLeftTo(std::string s, size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// The platform's default text of an extended real: sign or blank, one digit,
// a point, 14 digits, "E", the exponent's sign and four digits (23 characters).
std::string ScientificText(long double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14LE", v);
  std::string text = buf;
  const size_t e = text.find('E');
  if (e == std::string::npos) return PadLeftTo(text, 23);  // inf or nan
  std::string exponent = text.substr(e + 2);
  exponent.insert(0, exponent.size() < 4 ? 4 - exponent.size() : 0, '0');
  text = text.substr(0, e + 2) + exponent;
  if (text[0] != '-') text.insert(0, 1, ' ');
  return text;
}

// A date argument of DTOC and DTOS as a day number. Inside a tag a date is
// the 8-character day number; DATE() and date fields read for a table give
// the CCYYMMDD storage form, which is taken as such when it is a valid date.
int32_t DateArgument(std::string_view text) {
  if (text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int32_t stored = StorageToDayNumber(text);
    if (stored > 0) return stored;
  }
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || text.size() > 9) return 0;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// One evaluation: the work text, its cursor positions and the changed mark.
//
// The work text is zero-terminated and every scan stops at a zero character,
// so no step can run past it; the zeros left where literals, separators and
// parentheses were overwritten end the scans inside it.
class Evaluation {
 public:
  Evaluation(TcvDBFFile* table, TcvExprContext* context) : table_(table), context_(context) {}

  // Answers whether the text before the moved blanks is not empty.
  bool Run(std::string_view text, bool& chg, char& typ, std::string& result);

 private:
  void Report(const std::string& info);
  size_t TextEnd(size_t from) const;  // the zero that ends the text at from
  bool Term(size_t& cur, size_t end, std::string& out, char& typ);
  bool FieldReference(const std::string& token, std::string& out, char& typ);
  bool Call(const std::string& name, size_t argStart, size_t argEnd, std::string& out, char& typ);
  void Chain(size_t cur, size_t end, std::string& out, char& typ);
  int32_t ReadCount(size_t at);
  size_t Matching(size_t from) const;  // the ')' that closes an open '(', or 0

  TcvDBFFile* table_;
  TcvExprContext* context_;
  std::array<char, kMaxExpression + 2> w_{};
  size_t length_ = 0;
  bool chg_ = false;
};

void Evaluation::Report(const std::string& info) {
  if (table_ != nullptr)
    table_->Error(ecBadExpression, scEvaluate, info.c_str());
  else
    ReportError(ecBadExpression, scEvaluate, info.c_str());
}

size_t Evaluation::TextEnd(size_t from) const {
  while (w_[from] != 0) ++from;
  return from;
}

bool Evaluation::Run(std::string_view text, bool& chg, char& typ, std::string& result) {
  length_ = std::min(text.size(), kMaxExpression);
  std::memcpy(w_.data(), text.data(), length_);
  w_[length_] = 0;
  AnsiUpperBuff(w_.data(), length_);

  std::string out;
  typ = 0;
  size_t moved = 0;
  size_t lastTerm = 0;  // where the text of the last term begins
  bool evaluated = false;
  size_t cur = 0;
  while (cur < length_) {
    const char c = w_[cur];
    if (c == 0 || c == '+' || c == '-') {
      // "-" moves the trailing blanks of the term before it to the end.
      if (c == '-' && evaluated) {
        while (out.size() > lastTerm && out.back() == ' ') {
          out.pop_back();
          ++moved;
        }
      }
      ++cur;
      continue;
    }
    lastTerm = out.size();
    if (!Term(cur, length_, out, typ)) break;
    evaluated = true;
  }
  chg = chg_;
  const bool produced = !out.empty();
  // Terms after a "-" may have filled the room the moved blanks left.
  out.append(std::min(moved, kMaxResult - out.size()), ' ');
  result = std::move(out);
  return produced;
}

bool Evaluation::Term(size_t& cur, size_t end, std::string& out, char& typ) {
  if (cur >= end || w_[cur] == 0) return false;
  while (w_[cur] == '(') {
    ++cur;
    const size_t e = TextEnd(cur);
    if (e > cur && w_[e - 1] == ')') w_[e - 1] = 0;
  }
  size_t p = cur;
  while (w_[p] != 0 && !IsQuote(w_[p]) && w_[p] != '(' && w_[p] != '+' && w_[p] != '-') ++p;
  const std::string token(w_.data() + cur, p - cur);
  const char stop = w_[p];
  if (stop != 0) w_[p++] = 0;

  if (stop == 0 || stop == '+' || stop == '-') {
    cur = p;
    return FieldReference(token, out, typ);
  }
  if (stop == '(') {
    const size_t close = Matching(p);
    if (close == 0) {
      Report(token);
      return false;
    }
    w_[close] = 0;
    const std::string argument(w_.data() + p, close - p);
    cur = close + 1;
    if (!Call(token, p, close, out, typ)) {
      Report(argument);
      return false;
    }
    return true;
  }
  // A literal; whatever was scanned in front of the quote is ignored.
  size_t q = p;
  while (w_[q] != 0 && w_[q] != stop) ++q;
  const std::string literal(w_.data() + p, q - p);
  if (w_[q] == 0) {
    Report(literal);
    return false;
  }
  w_[q] = 0;
  cur = q;  // stays on the zero; the loops step over it
  if (out.size() + literal.size() >= kTextLimit) {
    Report(literal);
    return false;
  }
  out += literal;
  typ = 'C';
  return true;
}

// Literals are skipped, so a parenthesis or comma inside quotes is text.
size_t Evaluation::Matching(size_t from) const {
  int depth = 1;
  for (size_t i = from; w_[i] != 0; ++i) {
    const char c = w_[i];
    if (IsQuote(c)) {
      size_t q = i + 1;
      while (w_[q] != 0 && w_[q] != c) ++q;
      if (w_[q] == 0) return 0;
      i = q;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return 0;
}

bool Evaluation::FieldReference(const std::string& token, std::string& out, char& typ) {
  int32_t k = 0;
  for (int32_t i = 1; i <= table_->FieldCount && k == 0; ++i) {
    int32_t pos = 0;
    if (CompareText(token.c_str(), table_->Field(i)->Name.c_str(), cvUpperTable, pos) == 0) k = i;
  }
  if (k == 0) {
    Report(token);
    return false;
  }
  const TcvFieldDescriptor& f = *table_->Field(k);
  if (out.size() + size_t(std::max(f.Length, 0)) >= kTextLimit) {
    Report(token);
    return false;
  }
  std::string text;
  switch (f.Type) {
    case 'C':
    case 'D':
      text = table_->GetText(k);
      break;
    case 'L':
      text.assign(1, table_->GetLogical(k) ? 'T' : 'F');
      break;
    case 'T': {
      // Milliseconds since the start of day 1721425, as a day number with a fraction.
      const long double v = table_->GetNumber(k);
      const long double days = std::trunc(v / 86400000.0L);
      text = ScientificText(days + 1721425.0L + (v - days * 86400000.0L) / 86400000.0L);
      break;
    }
    default:
      text = PadLeftTo(cvFormatNumber(table_->GetNumber(k), f.Decimals), size_t(std::max(f.Length, 0)));
      break;
  }
  // A number wider than its field still must not overflow the text.
  if (out.size() + text.size() >= kTextLimit) {
    Report(token);
    return false;
  }
  const size_t start = out.size();
  out += text;
  typ = typ == 0 ? (f.Type == 'L' ? 'C' : f.Type) : 'C';
  if (size_t(k) < table_->FieldChanged.size() && table_->FieldChanged[size_t(k)] != 0) chg_ = true;
  if (context_ != nullptr && typ == 'D') {
    std::string part = out.substr(start);
    context_->ExprDateToKey(part, typ);
    out.resize(start);
    if (out.size() + part.size() >= kTextLimit) {
      Report(token);
      return false;
    }
    out += part;
  }
  return true;
}

// The second and third argument: a decimal integer, blanks and a sign allowed
// in front. A bad piece is reported; the value read up to it counts.
int32_t Evaluation::ReadCount(size_t at) {
  const std::string piece(w_.data() + at);
  size_t i = 0;
  while (i < piece.size() && piece[i] == ' ') ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  int64_t value = 0;
  const size_t digits = i;
  while (i < piece.size() && piece[i] >= '0' && piece[i] <= '9') {
    value = std::min<int64_t>(value * 10 + (piece[i] - '0'), int64_t(INT32_MAX) + 1);
    ++i;
  }
  if (i < piece.size() || i == digits || value > INT32_MAX) Report(piece);
  value = std::min<int64_t>(value, INT32_MAX);
  return int32_t(negative ? -value : value);
}

void Evaluation::Chain(size_t cur, size_t end, std::string& out, char& typ) {
  for (;;) {
    if (cur < end && w_[cur] == 0) ++cur;  // where a literal ended
    if (cur < end && w_[cur] == '+') ++cur;
    if (!Term(cur, end, out, typ)) return;
  }
}

bool Evaluation::Call(const std::string& name, size_t argStart, size_t argEnd, std::string& out,
                      char& typ) {
  const int32_t fn = ExprFunctionPosition(name);
  if (fn == 0) return false;

  // Pieces at the commas outside parentheses and literals.
  size_t pieces[3] = {argStart, 0, 0};
  int count = 1;
  int depth = 0;
  for (size_t i = argStart; i < argEnd && count < 3; ++i) {
    const char c = w_[i];
    if (IsQuote(c)) {
      size_t q = i + 1;
      while (q < argEnd && w_[q] != c) ++q;
      i = q;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      w_[i] = 0;
      pieces[count++] = i + 1;
    }
  }
  const size_t firstEnd = count > 1 ? pieces[1] - 1 : argEnd;
  int32_t x = count >= 2 ? ReadCount(pieces[1]) : 0;
  const int32_t y = count >= 3 ? ReadCount(pieces[2]) : 0;

  std::string arg;
  char argTyp = 0;
  if (TakesArgument(fn)) {
    Chain(argStart, firstEnd, arg, argTyp);
    if (arg.empty()) return false;
  }

  std::string text;
  char fnTyp = 'C';
  switch (fn) {
    case fnDtoc:
      text = argTyp == 'D' ? (x == 1 ? DayNumberToStorage(DateArgument(arg)) : DayNumberToDisplay(DateArgument(arg)))
                           : arg;
      break;
    case fnDtos:
      text = argTyp == 'D' ? DayNumberToStorage(DateArgument(arg)) : arg;
      break;
    case fnSubstr: {
      fnTyp = argTyp;
      text = arg;
      if (x >= 1 && size_t(x) <= arg.size()) {
        text = arg.substr(size_t(x) - 1);
        if (y > 0 && size_t(y) < text.size()) text.resize(size_t(y));
      }
      break;
    }
    case fnUpper:
    case fnLower: {
      fnTyp = argTyp;
      const uint8_t* table = fn == fnUpper ? cvUpperTable : cvLowerTable;
      text = arg;
      for (char& c : text) c = char(table[uint8_t(c)]);
      break;
    }
    case fnLeft:
      // A count below 0 gives the empty text like 0; one beyond the text all of it.
      fnTyp = argTyp;
      text = x <= 0 ? std::string() : arg.substr(0, size_t(x));
      break;
    case fnRight:
      fnTyp = argTyp;
      text = x <= 0 ? std::string() : size_t(x) >= arg.size() ? arg : arg.substr(arg.size() - size_t(x));
      break;
    case fnRecno:
      fnTyp = 'N';
      text = std::to_string(table_->CurrentRecord);
      break;
    case fnDate:
      fnTyp = 'D';
      text = DayNumberToStorage(Today());
      chg_ = true;
      break;
    case fnEmpty:
      fnTyp = 'L';
      text.assign(1, 'F');
      break;
    case fnNotDeleted:
      fnTyp = 'L';
      text.assign(1, table_->IsDeleted() ? 'F' : 'T');
      break;
    case fnDeleted:
      fnTyp = 'L';
      text.assign(1, table_->IsDeleted() ? 'T' : 'F');
      break;
    case fnStr:
    case fnStrZero: {
      int args = count;
      if (args == 1 && context_ != nullptr && context_->ExprStrWidth() > 0) {
        x = context_->ExprStrWidth();
        args = 2;
      }
      if (args == 1) {
        text = arg;
      } else {
        int32_t decimals = y;
        if (args == 2) {
          const size_t point = arg.find('.');
          decimals = point == std::string::npos ? 0 : int32_t(arg.size() - point - 1);
        }
        std::string trimmed = arg;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        long double value = 0;
        const bool number = trimmed.empty() || cvParseNumber(trimmed, value);
        // Decimals are bounded like the width, so the text stays short.
        if (!number || x >= 32 || decimals >= 32) {
          Report(arg);
          text = trimmed;
        } else {
          text = PadLeftTo(cvFormatNumber(value, std::max(decimals, 0)), size_t(std::max(x, 0)));
        }
      }
      if (fn == fnStrZero)
        for (char& c : text) {
          if (c != ' ') break;
          c = '0';
        }
      break;
    }
    default:
      return false;  // a position that starts no function
  }
  if (out.size() + text.size() >= kTextLimit) return false;
  typ = typ == 0 ? fnTyp : 'C';
  out += text;
  return true;
}

}  // namespace

int32_t ExprFunctionPosition(std::string_view name) {
  if (name.empty()) return 0;
  const size_t at = kFunctionNames.find(name);
  if (at == std::string_view::npos) return 0;
  switch (int32_t(at + 1)) {
    case fnDtoc: case fnDtos: case fnSubstr: case fnStr: case fnUpper: case fnLeft: case fnRight:
    case fnRecno: case fnDate: case fnEmpty: case fnLower: case fnNotDeleted: case fnDeleted:
    case fnStrZero:
      return int32_t(at + 1);
    default:
      return 0;
  }
}

void NormalizeExpression(std::string& text) {
  std::string out;
  out.reserve(text.size());
  char quote = 0;       // the quote that opened the literal we are in
  bool dropped = false;  // blanks were dropped since the last kept character
  bool afterRelational = false;
  for (const char c : text) {
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == ' ') {
      if (afterRelational) {
        out += c;  // the first blank behind a run of relational characters
        afterRelational = false;
      } else {
        dropped = true;
      }
      continue;
    }
    if (IsRelational(c) && dropped && !out.empty()) out += ' ';
    dropped = false;
    afterRelational = IsRelational(c);
    if (IsQuote(c)) quote = c;
    out += c;
  }
  text = std::move(out);
}

void NormalizeExpression(char* text) {
  if (text == nullptr) return;
  std::string s(text);
  NormalizeExpression(s);
  std::memcpy(text, s.c_str(), s.size() + 1);  // never longer than before
}

bool Evaluate(TcvDBFFile* table, TcvExprContext* context, std::string_view who,
              std::string_view expression, bool& chg, char& typ, std::string& result) {
  const size_t zero = expression.find('\0');
  if (zero != std::string_view::npos) expression = expression.substr(0, zero);
  if (expression.empty() || table == nullptr) {
    result = PadRightTo(std::string(who.substr(0, kMaxResult)), 10);
    typ = 'C';
    chg = false;
    return true;
  }
  if (table->FormulaHook(who, expression, chg, typ, result)) {
    if (result.size() > kMaxResult) result.resize(kMaxResult);
    return true;
  }
  std::string text(expression);
  NormalizeExpression(text);
  chg = false;
  typ = 0;
  result.clear();
  // A longer text would not fit the work text; cutting it would evaluate a
  // different expression, so it is refused.
  if (text.size() > kMaxExpression) {
    const std::string info(expression);
    table->Error(ecBadExpression, scEvaluate, info.c_str());
    return false;
  }
  Evaluation run(table, context);
  return run.Run(text, chg, typ, result);
}

bool Evaluate(TcvObject* owner, std::string_view who, std::string_view expression, bool& chg,
              char& typ, std::string& result) {
  TcvDBFFile* table = nullptr;
  TcvExprContext* context = nullptr;
  if (owner != nullptr && owner->ObjType == otIndexTag) {
    context = dynamic_cast<TcvExprContext*>(owner);
    if (context != nullptr) table = context->ExprTable();
  } else {
    table = dynamic_cast<TcvDBFFile*>(owner);
  }
  return Evaluate(table, context, who, expression, chg, typ, result);
}

bool Evaluate(TcvObject* owner, std::string_view who, std::string_view expression, bool& chg,
              char& typ, char* result) {
  std::string text;
  const bool ok = Evaluate(owner, who, expression, chg, typ, text);
  if (result != nullptr) {
    const size_t n = std::min(text.size(), kMaxResult);
    std::memcpy(result, text.data(), n);
    result[n] = 0;
  }
  return ok;
}
