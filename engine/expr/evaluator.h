// The dBase expression evaluator: key and FOR expressions of index tags,
// filters and the tools' expressions.
//
// Evaluate compiles the expression (expression.h has the language) and
// computes it for the table's current record; callers that evaluate the same
// expression for many records keep a TcvExpression instead. It first offers
// the expression to the table's FormulaHook. Failures are reported with code
// 1006, SubCode 5212 and Info naming the expression, what failed and where,
// through the table's Error (ReportError without a table); nothing of a
// failed evaluation is the result.
//
// Limits: the expression holds at most 255 characters after normalization, a
// result and every text inside it at most 254.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/object.h"

class TcvDBFFile;

// What an index tag lends the evaluator. The index tag class implements it;
// Evaluate reaches it from an owner whose ObjType is otIndexTag.
class TcvExprContext {
 public:
  virtual ~TcvExprContext() = default;
  // The table of the tag's index file; null when the file has none.
  virtual TcvDBFFile* ExprTable() = 0;
  // The width STR() takes when none is given: 10 for MDX and CDX, 1 for NDX,
  // 0 (none) for NTX.
  virtual int16_t ExprStrWidth() = 0;
  // Rewrites the text of a date field, as the evaluator appended it, into
  // the tag's date form (the 8-character day number); may change typ.
  virtual void ExprDateToKey(std::string& text, char& typ) = 0;
};

// owner: an index tag (ObjType otIndexTag, implementing TcvExprContext) or a
// table (TcvDBFFile); anything else counts as no table. who is the caller's
// name (tags pass their tag name); an empty expression, or no table, yields
// who padded with blanks to 10 characters, type C. chg tells whether the
// value may have changed since the record was read; typ receives the type
// letter (0 when it failed). Answers whether a non-empty result was produced
// (always true for the hook's and the padded-name results).
bool Evaluate(TcvObject* owner, std::string_view who, std::string_view expression, bool& chg, char& typ,
              std::string& result);
// The same with the table and the tag's context given directly (either may be null).
bool Evaluate(TcvDBFFile* table, TcvExprContext* context, std::string_view who, std::string_view expression, bool& chg,
              char& typ, std::string& result);
// Into a caller buffer of at least 256 bytes: the result and a terminating zero.
bool Evaluate(TcvObject* owner, std::string_view who, std::string_view expression, bool& chg, char& typ, char* result);

// Drops the blanks outside quoted literals, keeping one blank in front of a
// relational character ("!", "<", "=", ">") that followed dropped blanks
// (not at the start) and the first blank after a run of them: "A  =  B"
// becomes "A = B". A literal ends at the quote character that opened it.
// Index files apply it to key and FOR expressions before they store or
// compare them.
void NormalizeExpression(char* text);
void NormalizeExpression(std::string& text);

// The selecting position of a function name in the fixed name text, or 0
// for an unknown name ("SUB" selects SUBSTR, "S" nothing).
int32_t ExprFunctionPosition(std::string_view name);
