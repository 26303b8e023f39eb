// A dBase expression compiled once for a table, evaluated for its current
// record as often as needed.
//
// The language: field names (FIELD->, the table's own alias with -> or a
// point), literals ('..', "..", [..], numbers, .T. .F. .Y. .N., {^yyyy-mm-dd},
// {mm/dd/yy}), the operators of dBase in its precedence (unary - +; ^ **;
// * / %; + -; = == <> # != < <= > >= $; .NOT. !; .AND.; .OR.) and the
// functions of exprfuncs.cpp. Types are settled when it compiles, so that a
// wrong name or argument is one report for the expression, not one a record.
//
// Results keep the text forms key expressions have always had: a chain of
// '+' joins the terms' texts (dates as stored, numbers in their width), a '-'
// after a term other than a field name moves its trailing blanks to the end,
// a date standing first takes the tag's date key form, and STR() without a
// width takes the tag's.
//
// Failures (1006/5212, Info naming the expression, what failed and where)
// go through the table's Error, or ReportError without a table; each
// expression object reports at most once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TcvDBFFile;
class TcvExprContext;

namespace cvexpr {
class Node;
struct Step;
}  // namespace cvexpr

class TcvExpression {
 public:
  // Compiles at once; nothing is reported until the expression is used.
  // once: the caller evaluates a single time, so the key steps (which cost
  // about one evaluation to lay out) are not laid out.
  TcvExpression(TcvDBFFile* table, TcvExprContext* context, std::string_view text, bool once = false);
  ~TcvExpression();
  TcvExpression(const TcvExpression&) = delete;
  TcvExpression& operator=(const TcvExpression&) = delete;

  // Whether it was built for this table, context and text.
  bool Matches(const TcvDBFFile* table, const TcvExprContext* context, std::string_view text) const;
  const std::string& Text() const { return text_; }
  // Compiled without a problem. An empty text or no table compiles to the
  // caller's name.
  bool Compiled() const { return problem_.empty(); }
  // What is wrong with it (the Info of its report); empty when nothing.
  const std::string& Problem() const { return problem_; }
  // The kind of its result: C, N, D, L or T; 0 when it did not compile.
  char ResultKind() const { return kind_; }
  // The length of its result whatever the record, as dBase sizes a key from
  // the expression: a field's width, the sum of a concatenation, the width
  // STR, PADR, SUBSTR... declare, and for TRIM its argument's. -1 when the
  // length depends on the values or it did not compile.
  int32_t ResultWidth() const;

  // The value for the table's current record. The table's formula hook sees
  // the expression first; an empty text or no table gives who padded with
  // blanks to 10 characters, type C. Inside a tag a text is a key, padded
  // with blanks to ResultWidth as dBase pads keys to the key length. Answers
  // false, with an empty result and type 0, when it cannot be evaluated
  // (reported the first time).
  bool Evaluate(std::string_view who, bool& chg, char& typ, std::string& result);
  // Whether the last Evaluate answered from the hook or with the padded name.
  bool Handled() const { return handled_; }
  // Reports the compile problem unless the hook takes the expression (asked
  // for the current record) or it was reported already; answers whether the
  // expression can be evaluated.
  bool Check(std::string_view who);

 private:
  void Report(const std::string& info);

  TcvDBFFile* table_;
  TcvExprContext* context_;
  std::string text_;
  std::string problem_;
  std::unique_ptr<cvexpr::Node> root_;
  // The key laid out straight from the record when the expression is one of
  // the common key forms; empty otherwise.
  std::vector<cvexpr::Step> steps_;
  char stepsLetter_ = 0;
  int32_t keyWidth_ = -2;  // ResultWidth inside a tag, once asked; -2 before
  char kind_ = 0;
  bool reported_ = false;
  bool handled_ = false;
};
