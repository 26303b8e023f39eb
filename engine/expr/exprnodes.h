// The compiled form of an expression: a tree of typed nodes, each keeping
// the buffer of its last value so that evaluating a record allocates nothing
// once the buffers have grown.
//
// Every value has a kind (text, number, date, logical, date-time) fixed when
// the tree is built, and a type letter, the one callers and key forms see.
// The two differ where older results depend on it: a logical field answers
// 'C', a numeric field its own letter (N, F, I, B, Y, M).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TcvDBFFile;
class TcvExprContext;

namespace cvexpr {

enum class Kind : uint8_t { Text, Number, Date, Logical, DateTime };

// The longest text a value may hold; a key or a field takes no more.
constexpr size_t kMaxText = 254;

struct Value {
  Kind kind = Kind::Text;
  char letter = 'C';
  // Text: the text. Date read from a field: its stored bytes. DateTime: the
  // scientific day-number text that fields of type T have always given.
  std::string text;
  // Number: value, and the width and decimals of its text form. exact: the
  // value is mantissa / 10^scale as read from a field's digits.
  long double num = 0;
  int16_t width = 10;
  int16_t decimals = 0;
  bool exact = false;
  bool negative = false;
  int8_t scale = 0;
  uint64_t mantissa = 0;
  // Date: day number (0 empty). rawDate: text holds the field's stored bytes.
  // keyForm: a tag rewrites it into its date key form when it stands first.
  int32_t day = 0;
  bool rawDate = false;
  bool storageForm = false;  // rawDate, and the bytes are day's storage form
  bool keyForm = true;
  // Logical.
  bool flag = false;
  // DateTime: the day and the milliseconds since midnight.
  int64_t ms = 0;
};

// What one evaluation works with, and its outcome.
struct Run {
  TcvDBFFile* table = nullptr;
  TcvExprContext* context = nullptr;
  bool changed = false;
  bool failed = false;
  int32_t failPos = 0;
  std::string failWhat;
  void Fail(int32_t pos, std::string_view what) {
    if (failed) return;
    failed = true;
    failPos = pos;
    failWhat = what;
  }
};

// One piece of a key laid out straight from the record, for the common key
// forms: fields, UPPER and LOWER of them, DTOS of a date, STR of a number and
// literals, joined by '+'. Each piece has a width fixed when it compiles.
struct Step {
  enum class Op : uint8_t { Bytes, DateBytes, Number, Cased, Literal, Dtos, Str };
  Op op = Op::Bytes;
  int32_t field = 0;  // 1-based; 0 for a literal
  uint32_t offset = 0;
  uint32_t length = 0;  // the field's bytes
  int16_t width = 0;    // what the piece writes
  int16_t decimals = 0;
  bool zeros = false;              // Str: STRZERO's leading zeros
  bool overflow = false;           // Str: a longer number is kept whole (then not laid out here)
  const uint8_t* table = nullptr;  // Cased
  // Cased: the table changes the ASCII letters' case and keeps the rest of
  // 0-127, so such bytes are changed eight at a time; lower: to lower case.
  bool ascii = false;
  bool lower = false;
  uint8_t mark = 0;  // Cased: the table's language mark it was compiled for
  std::string literal;
};
using Steps = std::vector<Step>;

// Lays the steps out into out, sized to their widths; false, out undefined,
// when a value needs the general evaluation (a date or number the fields do
// not hold in plain form, a number too wide for its place).
bool RunSteps(const Steps& steps, Run& run, std::string& out);
// Makes step a Cased step through the engine's case table, for a table whose
// language mark keeps them; the step stands aside (RunSteps answers false)
// when the table or the mark has changed since.
void CaseStep(Step& step, bool lower, uint8_t mark);

class Node {
 public:
  virtual ~Node() = default;
  virtual const Value& Eval(Run& run) = 0;
  // Appends the node's term text (AppendTermText of its value) to out. Key
  // forms override it to write their text straight into the key, without
  // the value's own buffer in between.
  virtual void AppendTerm(Run& run, bool first, std::string& out, char& letter);
  // A date that holds a valid storage form appends those bytes and answers
  // true; anything else answers false and appends nothing.
  virtual bool AppendStorageDate(Run&, std::string&) { return false; }
  // The length of the term text whatever the record, as dBase sizes a key:
  // trimming keeps its argument's width, since keys are padded to the key
  // length. -1 when it depends on the values.
  virtual int32_t TermWidth(TcvExprContext* context) const;
  // Adds the steps that lay out the node's term text and answers true with
  // letter set; false when the node is no common key form.
  virtual bool AddSteps(const TcvDBFFile& table, TcvExprContext* context, bool first, Steps& steps, char& letter) const;
  // The value the node gives when it is known without a record (literals
  // and calls of literals); null otherwise.
  virtual const Value* Constant() const { return nullptr; }

  Kind kind = Kind::Text;
  int32_t pos = 0;         // 1-based place in the expression text
  bool bareField = false;  // a field name standing alone, not in parentheses
  bool grouped = false;    // written in parentheses

 protected:
  Value out_;
};

using NodePtr = std::unique_ptr<Node>;

// The word for a kind in error reports ("text", "number"...).
const char* KindName(Kind k);

// ---- Text forms ----

// The text of a number in its width, as fields of its decimals write it.
void AppendNumber(std::string& out, const Value& v);
// The number's text with decimals places and no padding, rounded half away
// from zero; useExact: the digits read from a field, when v holds them, are
// laid out directly rather than through the binary value.
void AppendNumberText(std::string& out, const Value& v, int decimals, bool useExact);
// The text a value has always given as a term of a chain of '+': numbers
// in their width, logicals T or F, dates as stored. first: the value stands
// first in its chain, where a tag's date key form applies to dates; letter
// receives its type letter (the key form may change it).
void AppendTermText(const Value& v, bool first, Run& run, std::string& out, char& letter);
// The day a date text gives as an argument of DTOC and DTOS: the storage form
// when valid, else a whole number of at most 9 digits, else 0.
int32_t DateArgument(std::string_view text);

// ---- Builders the parser uses ----

NodePtr MakeText(std::string text, int32_t pos);
NodePtr MakeNumber(long double value, int16_t decimals, int32_t pos);
NodePtr MakeLogical(bool value, int32_t pos);
NodePtr MakeDate(int32_t day, int32_t pos);
// k: 1-based field of table.
NodePtr MakeField(TcvDBFFile* table, int32_t k, int32_t pos);

enum class Op : uint8_t {
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Pow,
  Eq,
  ExactEq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Contains,
  And,
  Or,
};
// Builds a binary node; null with why set when the operand kinds do not fit.
NodePtr MakeBinary(Op op, NodePtr a, NodePtr b, int32_t pos, std::string& why);
// Unary minus or plus; a sign before a non-number is passed over, as it always was.
NodePtr MakeSign(bool minus, NodePtr a, int32_t pos);
NodePtr MakeNot(NodePtr a, int32_t pos, std::string& why);

// A call by the function's full name (upper case); null with why set for an
// unknown name or arguments that do not fit.
NodePtr MakeCall(std::string_view name, std::vector<NodePtr> args, int32_t pos, std::string& why);
// Whether a full function name is known.
bool IsFunction(std::string_view name);
// The full name for an abbreviation of four or more letters that begins
// exactly one function's name; empty when none or several.
std::string FunctionByAbbreviation(std::string_view name);

}  // namespace cvexpr
