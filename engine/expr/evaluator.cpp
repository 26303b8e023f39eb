/*
 * Turns an expression text into a value for the table's current record and tidies expression texts
 * for storing and comparing. The Evaluate overloads funnel into the one taking a table and a
 * context, which compiles a TcvExpression, uses it once and drops it.
 */
#include "engine/expr/evaluator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/expr/expression.h"
#include "engine/storage/dbffile.h"

namespace {

// Functions by the position of their name in the fixed text.
constexpr std::string_view kFunctionNames = "DTOCDTOSSUBSTRUPPERLEFTRIGHTRECNODATEEMPTYLOWER.NOT.DELETEDSTRZERO";
// One-based starts of the names. 12 points inside SUBSTR, where STR is found.
constexpr int32_t kFunctionStarts[] = {1, 5, 9, 12, 15, 20, 24, 29, 34, 38, 43, 48, 53, 60};

bool IsRelational(char c) { return c == '!' || c == '<' || c == '=' || c == '>'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

}  // namespace

int32_t ExprFunctionPosition(std::string_view name) {
  if (name.empty()) return 0;
  // Just the first occurrence counts: "S" is first met at position 8, the end of DTOS, which is no
  // start, so it gives 0.
  const size_t at = kFunctionNames.find(name);
  if (at == std::string_view::npos) return 0;
  for (const int32_t start : kFunctionStarts)
    if (start == int32_t(at + 1)) return start;
  return 0;
}

void NormalizeExpression(std::string& text) {
  std::string out;
  out.reserve(text.size());
  char quote = 0;        // the quote that opened the literal we are in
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
    // A blank is restored only if some were dropped, so "A=B" stays as it is and "A  =B" becomes
    // "A =B".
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

bool Evaluate(TcvDBFFile* table, TcvExprContext* context, std::string_view who, std::string_view expression, bool& chg,
              char& typ, std::string& result) {
  TcvExpression compiled(table, context, expression, true);
  const bool ok = compiled.Evaluate(who, chg, typ, result);
  return ok && (compiled.Handled() || !result.empty());
}

bool Evaluate(TcvObject* owner, std::string_view who, std::string_view expression, bool& chg, char& typ,
              std::string& result) {
  TcvDBFFile* table = nullptr;
  TcvExprContext* context = nullptr;
  // A tag is recognised by ObjType and then cast across to its context. If that cast fails, table
  // and context both stay null and the padded name is the result.
  if (owner != nullptr && owner->ObjType == otIndexTag) {
    context = dynamic_cast<TcvExprContext*>(owner);
    if (context != nullptr) table = context->ExprTable();
  } else {
    table = dynamic_cast<TcvDBFFile*>(owner);
  }
  return Evaluate(table, context, who, expression, chg, typ, result);
}

bool Evaluate(TcvObject* owner, std::string_view who, std::string_view expression, bool& chg, char& typ, char* result) {
  std::string text;
  const bool ok = Evaluate(owner, who, expression, chg, typ, text);
  if (result != nullptr) {
    // At most 254 characters and the zero are written, cutting longer text.
    const size_t n = std::min<size_t>(text.size(), 254);
    std::memcpy(result, text.data(), n);
    result[n] = 0;
  }
  return ok;
}
