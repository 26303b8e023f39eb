// The parser of the expression language, and TcvExpression.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/expression.h"
#include "engine/expr/exprnodes.h"
#include "engine/storage/dates.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"

using cvexpr::Kind;
using cvexpr::NodePtr;
using cvexpr::Op;

namespace {

constexpr size_t kMaxExpression = 255;  // characters after normalization

// Several spellings share a kind: ** and ^ are both Power, <>, != and # are all Ne, and ! and
// .NOT. are both Not. Bad carries in its text either the one unreadable character or a finished
// message.
enum class Tok : uint8_t {
  End,
  Name,
  Number,
  String,
  Date,
  True,
  False,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Power,
  Eq,
  ExactEq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Dollar,
  And,
  Or,
  Not,
  LParen,
  RParen,
  Comma,
  Arrow,
  Dot,
  Bad,
};

// The position goes into error messages, hence the count from 1. An End token has the place just
// past the last character.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // names upper-cased; literal contents as written
  int32_t pos = 0;   // 1-based
};

// Bytes from 0x80 up count as letters, so a name with accented or other national characters stays
// in one piece.
bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || uint8_t(c) >= 0x80; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = char(cvUpperTable[uint8_t(c)]);
  return u;
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Skips blanks and tabs, returns one token and leaves i_ just behind it. Once the text is used
  // up it gives End, however often it is called.
  Token Next() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    Token t;
    t.pos = int32_t(i_ + 1);
    if (i_ >= s_.size()) return t;
    const char c = s_[i_];
    if (NameStart(c)) {
      const size_t start = i_;
      while (i_ < s_.size() && NameChar(s_[i_])) ++i_;
      t.kind = Tok::Name;
      t.text = Upper(s_.substr(start, i_ - start));
      return t;
    }
    // A point starts a number only before a digit, so .5 is a number while .T. and a lone point go
    // on to the branches below.
    if (Digit(c) || (c == '.' && i_ + 1 < s_.size() && Digit(s_[i_ + 1]))) {
      const size_t start = i_;
      while (i_ < s_.size() && Digit(s_[i_])) ++i_;
      // The point belongs to the number unless a dotted word starts there. In 1.AND.2 the number
      // is 1 and .AND. follows; 1.5 and 5. take the point with them.
      if (i_ < s_.size() && s_[i_] == '.' && !DotWord(i_)) {
        ++i_;
        while (i_ < s_.size() && Digit(s_[i_])) ++i_;
      }
      t.kind = Tok::Number;
      t.text = std::string(s_.substr(start, i_ - start));
      return t;
    }
    // A square bracket closes with its counterpart and a quote with the same quote, so the other
    // kind of quote may stand inside the literal.
    if (c == '\'' || c == '"' || c == '[') return Quoted(c == '[' ? ']' : c, Tok::String, t);
    if (c == '{') return Quoted('}', Tok::Date, t);
    if (c == '.') {
      const size_t n = DotWord(i_);
      // n counts both points: for .AND. it is 5, and n - 2 cuts out the three letters.
      if (n > 0) {
        const std::string word = Upper(s_.substr(i_ + 1, n - 2));
        i_ += n;
        t.kind = word == "AND"                  ? Tok::And
                 : word == "OR"                 ? Tok::Or
                 : word == "NOT"                ? Tok::Not
                 : (word == "T" || word == "Y") ? Tok::True
                                                : Tok::False;
        return t;
      }
      ++i_;
      t.kind = Tok::Dot;
      return t;
    }
    auto two = [&](char a, char b) { return c == a && i_ + 1 < s_.size() && s_[i_ + 1] == b; };
    struct Pair {
      char a, b;
      Tok kind;
    };
    static const Pair kPairs[] = {{'*', '*', Tok::Power}, {'=', '=', Tok::ExactEq}, {'<', '>', Tok::Ne},
                                  {'!', '=', Tok::Ne},    {'<', '=', Tok::Le},      {'>', '=', Tok::Ge},
                                  {'-', '>', Tok::Arrow}};
    // Pairs are tried before single characters; otherwise -> would be read as a minus and a
    // greater-than, and <= as two comparisons.
    for (const Pair& p : kPairs)
      if (two(p.a, p.b)) {
        i_ += 2;
        t.kind = p.kind;
        return t;
      }
    ++i_;
    switch (c) {
      case '+': t.kind = Tok::Plus; break;
      case '-': t.kind = Tok::Minus; break;
      case '*': t.kind = Tok::Star; break;
      case '/': t.kind = Tok::Slash; break;
      case '%': t.kind = Tok::Percent; break;
      case '^': t.kind = Tok::Power; break;
      case '=': t.kind = Tok::Eq; break;
      case '#': t.kind = Tok::Ne; break;
      case '<': t.kind = Tok::Lt; break;
      case '>': t.kind = Tok::Gt; break;
      case '$': t.kind = Tok::Dollar; break;
      case '!': t.kind = Tok::Not; break;
      case '(': t.kind = Tok::LParen; break;
      case ')': t.kind = Tok::RParen; break;
      case ',': t.kind = Tok::Comma; break;
      default:
        t.kind = Tok::Bad;
        t.text.assign(1, c);
        break;
    }
    return t;
  }

 private:
  // The length of .AND. .OR. .NOT. .T. .F. .Y. .N. at at; 0 when none.
  size_t DotWord(size_t at) const {
    static const char* kWords[] = {"AND", "OR", "NOT", "T", "F", "Y", "N"};
    for (const char* w : kWords) {
      const size_t n = std::strlen(w);
      // The closing point is required, so .TOTAL is not taken for .T. with something after it. The
      // bound keeps the index of that point inside the text.
      if (at + n + 1 < s_.size() + 0 && s_[at + n + 1] == '.' && Upper(s_.substr(at + 1, n)) == w) return n + 2;
    }
    return 0;
  }

  // The contents run to the next closing character as they stand. There is no escape, so a doubled
  // quote ends one literal and starts another.
  Token& Quoted(char close, Tok kind, Token& t) {
    const size_t end = s_.find(close, i_ + 1);
    if (end == std::string_view::npos) {
      t.kind = Tok::Bad;
      t.text = "an unterminated literal";
      // Jumping to the end makes the next token End, so the inside of the broken literal is not
      // read as names and operators.
      i_ = s_.size();
      return t;
    }
    t.kind = kind;
    t.text = std::string(s_.substr(i_ + 1, end - i_ - 1));
    i_ = end + 1;
    return t;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// What a name in an expression may stand for in the table: the alias a table
// answers to is its file name without folder and extension, with a character
// a name cannot hold read as '_'.
std::string TableAlias(const TcvDBFFile& table) {
  std::string base = cvfs::BaseName(table.Name);
  const size_t dot = base.rfind('.');
  // A point in first place does not count as the start of an extension: the file name .dbf is kept
  // whole and becomes _DBF.
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  for (char& c : base)
    if (!NameChar(c)) c = '_';
  return Upper(base);
}

// Recursive descent with one token of lookahead: a method finds its first token in tok_ and leaves
// tok_ on the token behind its part. From loosest to tightest the levels are Or, And, Not,
// Relation, Sum, Product, Power, Unary and Primary. A null node means failure and is passed up
// through the levels, the reason being kept in why_.
class Parser {
 public:
  // The table must not be null, as Qualified and Field use it unchecked; TcvExpression turns a
  // null table away before it makes a parser.
  Parser(TcvDBFFile* table, std::string_view text) : table_(table), lex_(text) { Advance(); }

  NodePtr Parse() {
    NodePtr n = Or();
    // A good tree is not enough, the text must also be used up: in A B the field A parses, and the
    // name B left over is the error.
    if (n && tok_.kind != Tok::End) return Fail(tok_.pos, Unexpected(tok_));
    return n;
  }
  const std::string& Why() const { return why_; }
  int32_t Where() const { return where_; }

 private:
  void Advance() { tok_ = lex_.Next(); }

  NodePtr Fail(int32_t pos, std::string what) {
    // The first reason stays, since it was noted nearest to the wrong token; a later one does not
    // replace it.
    if (why_.empty()) {
      why_ = std::move(what);
      where_ = pos;
    }
    return nullptr;
  }

  static std::string Unexpected(const Token& t) {
    // More than one character in a Bad token is a message of its own, such as that for an
    // unterminated literal, and needs no words in front.
    if (t.kind == Tok::Bad && t.text.size() > 1) return t.text;
    return "an unexpected " + Describe(t);
  }

  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tok::End: return "end";
      case Tok::Name: return "name " + t.text;
      case Tok::Number: return "number " + t.text;
      case Tok::String: return "literal";
      case Tok::Bad: return t.text.size() == 1 ? "character '" + t.text + "'" : t.text;
      default: return "operator";
    }
  }

  NodePtr Binary(Op op, NodePtr a, NodePtr b, int32_t pos) {
    // An operand that is null has noted its reason already, so nothing is added here.
    if (!a || !b) return nullptr;
    std::string why;
    NodePtr n = cvexpr::MakeBinary(op, std::move(a), std::move(b), pos, why);
    if (!n) return Fail(pos, why);
    return n;
  }

  NodePtr Or() {
    NodePtr a = And();
    while (a && tok_.kind == Tok::Or) {
      // Taken before Advance replaces tok_, so that a complaint about the operand types points at
      // the operator.
      const int32_t pos = tok_.pos;
      Advance();
      // The tree so far becomes the left operand, so A .OR. B .OR. C groups as (A .OR. B) .OR. C.
      // The loops of And, Relation, Sum, Product and Power work the same way.
      a = Binary(Op::Or, std::move(a), And(), pos);
    }
    return a;
  }

  NodePtr And() {
    NodePtr a = Not();
    while (a && tok_.kind == Tok::And) {
      const int32_t pos = tok_.pos;
      Advance();
      a = Binary(Op::And, std::move(a), Not(), pos);
    }
    return a;
  }

  // Stands above the relations, so .NOT. A = B negates the whole comparison. Calling itself lets
  // several negations follow one another.
  NodePtr Not() {
    if (tok_.kind != Tok::Not) return Relation();
    const int32_t pos = tok_.pos;
    Advance();
    NodePtr a = Not();
    if (!a) return nullptr;
    std::string why;
    NodePtr n = cvexpr::MakeNot(std::move(a), pos, why);
    return n ? std::move(n) : Fail(pos, why);
  }

  // Relations also group from the left: 1 < 2 = .T. compares the outcome of 1 < 2 with .T. The
  // first token that is no relation ends the loop.
  NodePtr Relation() {
    NodePtr a = Sum();
    for (;;) {
      Op op;
      switch (tok_.kind) {
        case Tok::Eq: op = Op::Eq; break;
        case Tok::ExactEq: op = Op::ExactEq; break;
        case Tok::Ne: op = Op::Ne; break;
        case Tok::Lt: op = Op::Lt; break;
        case Tok::Le: op = Op::Le; break;
        case Tok::Gt: op = Op::Gt; break;
        case Tok::Ge: op = Op::Ge; break;
        case Tok::Dollar: op = Op::Contains; break;
        default: return a;
      }
      if (!a) return nullptr;
      const int32_t pos = tok_.pos;
      Advance();
      a = Binary(op, std::move(a), Sum(), pos);
    }
  }

  NodePtr Sum() {
    NodePtr a = Product();
    while (a && (tok_.kind == Tok::Plus || tok_.kind == Tok::Minus)) {
      const Op op = tok_.kind == Tok::Plus ? Op::Add : Op::Sub;
      const int32_t pos = tok_.pos;
      Advance();
      a = Binary(op, std::move(a), Product(), pos);
    }
    return a;
  }

  NodePtr Product() {
    NodePtr a = Power();
    while (a && (tok_.kind == Tok::Star || tok_.kind == Tok::Slash || tok_.kind == Tok::Percent)) {
      const Op op = tok_.kind == Tok::Star ? Op::Mul : tok_.kind == Tok::Slash ? Op::Div : Op::Mod;
      const int32_t pos = tok_.pos;
      Advance();
      a = Binary(op, std::move(a), Power(), pos);
    }
    return a;
  }

  // Both operands are Unary, so a sign binds tighter than the power and -2 ^ 2 is (-2) ^ 2. Powers
  // in a row group from the left: 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2, which is 64 and not 512.
  NodePtr Power() {
    NodePtr a = Unary();
    while (a && tok_.kind == Tok::Power) {
      const int32_t pos = tok_.pos;
      Advance();
      a = Binary(Op::Pow, std::move(a), Unary(), pos);
    }
    return a;
  }

  NodePtr Unary() {
    if (tok_.kind != Tok::Minus && tok_.kind != Tok::Plus) return Primary();
    const bool minus = tok_.kind == Tok::Minus;
    const int32_t pos = tok_.pos;
    Advance();
    NodePtr a = Unary();
    if (!a) return nullptr;
    return cvexpr::MakeSign(minus, std::move(a), pos);
  }

  NodePtr Primary() {
    // A copy, because Advance overwrites tok_ while the kind, text and position are still needed.
    const Token t = tok_;
    switch (t.kind) {
      case Tok::Number: {
        Advance();
        long double v = 0;
        if (!cvdbf::ParseNumber(t.text, v)) return Fail(t.pos, "a bad number " + t.text);
        const size_t point = t.text.find('.');
        // The digits written after the point, at most 15: 12.50 has 2 decimals, while 12 and 12.
        // have none.
        const int16_t decimals =
            int16_t(point == std::string::npos ? 0 : std::min<size_t>(t.text.size() - point - 1, 15));
        return cvexpr::MakeNumber(v, decimals, t.pos);
      }
      case Tok::String:
        Advance();
        if (t.text.size() > cvexpr::kMaxText) return Fail(t.pos, "a literal over 254 characters");
        return cvexpr::MakeText(t.text, t.pos);
      case Tok::True:
      case Tok::False: Advance(); return cvexpr::MakeLogical(t.kind == Tok::True, t.pos);
      case Tok::Date: Advance(); return DateLiteral(t);
      case Tok::LParen: {
        Advance();
        NodePtr n = Or();
        if (!n) return nullptr;
        if (tok_.kind != Tok::RParen) return Fail(tok_.pos, "a missing ')'");
        Advance();
        // The node in brackets is marked, so that (NAME) can be told from a plain NAME later on.
        n->bareField = false;
        n->grouped = true;
        return n;
      }
      case Tok::Name:
        Advance();
        // The token behind the name decides: a bracket makes it a function, an arrow or point an
        // alias, anything else a field. A.AND.B does not look like an alias, as the lexer has
        // already made .AND. one token.
        if (tok_.kind == Tok::LParen) return Call(t);
        if (tok_.kind == Tok::Arrow || tok_.kind == Tok::Dot) return Qualified(t);
        return Field(t.text, t.pos);
      case Tok::End: return Fail(t.pos, "a missing term");
      default: return Fail(t.pos, Unexpected(t));
    }
  }

  // Reads {^year-month-day} here and leaves any other form to TextToDayNumber.
  NodePtr DateLiteral(const Token& t) {
    std::string_view s = TrimLeft(TrimRight(t.text));
    if (!s.empty() && s.front() == '^') {
      s = TrimLeft(s.substr(1));
      // {^yyyy-mm-dd}, the separators '-', '/' or '.'
      int32_t part[3] = {0, 0, 0};
      size_t i = 0;
      for (int k = 0; k < 3; ++k) {
        // A part has one to four digits. A fifth digit in the year or month stands where a
        // separator is due and makes the date invalid, as does a blank inside.
        size_t digits = 0;
        while (i < s.size() && Digit(s[i]) && digits < 4) part[k] = part[k] * 10 + (s[i++] - '0'), ++digits;
        if (digits == 0) return Fail(t.pos, "an invalid date {" + t.text + "}");
        if (k < 2) {
          if (i >= s.size() || (s[i] != '-' && s[i] != '/' && s[i] != '.'))
            return Fail(t.pos, "an invalid date {" + t.text + "}");
          ++i;
        }
      }
      // part holds year, month and day, but the date functions take month, day, year.
      // {^2024-02-29} fills it with 2024, 2 and 29, and nothing may follow the day.
      if (i != s.size() || !IsValidDate(part[1], part[2], part[0]))
        return Fail(t.pos, "an invalid date {" + t.text + "}");
      return cvexpr::MakeDate(DateToDayNumber(part[1], part[2], part[0]), t.pos);
    }
    const int32_t day = TextToDayNumber(s);
    // A negative day number is the sign of text that is no date; whatever else comes back is used
    // as it is, for empty braces too.
    if (day < 0) return Fail(t.pos, "an invalid date {" + t.text + "}");
    return cvexpr::MakeDate(day, t.pos);
  }

  NodePtr Call(const Token& name) {
    Advance();  // '('
    std::vector<NodePtr> args;
    // Empty brackets give no arguments. After a comma another argument must come, so F(1,) fails
    // on the closing bracket.
    if (tok_.kind != Tok::RParen) {
      for (;;) {
        NodePtr a = Or();
        if (!a) return nullptr;
        args.push_back(std::move(a));
        if (tok_.kind == Tok::Comma) {
          Advance();
          continue;
        }
        break;
      }
    }
    if (tok_.kind != Tok::RParen) return Fail(tok_.pos, "a missing ')' after the arguments of " + name.text);
    Advance();
    std::string full = name.text;
    // The full name is looked up first, so a function's own name is not taken for a short form of
    // another. This comes after the arguments are parsed, so an error inside them is reported
    // before an unknown function.
    if (!cvexpr::IsFunction(full)) {
      // A leading part of one of the first fourteen names, as they have always
      // been looked up, or of four letters or more that begins one name.
      static const struct {
        int32_t position;
        const char* name;
      } kByPosition[] = {{1, "DTOC"},   {5, "DTOS"},     {9, "SUBSTR"},  {12, "STR"},  {15, "UPPER"},
                         {20, "LEFT"},  {24, "RIGHT"},   {29, "RECNO"},  {34, "DATE"}, {38, "EMPTY"},
                         {43, "LOWER"}, {53, "DELETED"}, {60, "STRZERO"}};
      const int32_t at = ExprFunctionPosition(full);
      std::string found;
      for (const auto& p : kByPosition)
        if (p.position == at) found = p.name;
      // A position that is missing from the table leaves found empty, and the search by
      // abbreviation gets its turn.
      if (found.empty()) found = cvexpr::FunctionByAbbreviation(full);
      if (found.empty()) return Fail(name.pos, "unknown function " + name.text);
      full = found;
    }
    std::string why;
    NodePtr n = cvexpr::MakeCall(full, std::move(args), name.pos, why);
    return n ? std::move(n) : Fail(name.pos, why);
  }

  // ALIAS->NAME, ALIAS.NAME, FIELD->NAME; M-> names a memory variable.
  NodePtr Qualified(const Token& alias) {
    // Noted for the message before Advance moves past the arrow or point.
    const bool arrow = tok_.kind == Tok::Arrow;
    Advance();
    if (tok_.kind != Tok::Name) return Fail(tok_.pos, "a missing name after " + alias.text + (arrow ? "->" : "."));
    const Token name = tok_;
    Advance();
    // Tested before the table's own alias, so M-> is a memory variable even when the table file is
    // itself called M.
    if (alias.text == "M" || alias.text == "MEMVAR")
      return Fail(alias.pos, "memory variable " + alias.text + "->" + name.text + " is no field");
    if (alias.text != "FIELD" && alias.text != "_FIELD" && alias.text != TableAlias(*table_))
      return Fail(alias.pos, "alias " + alias.text + " is not this table's");
    return Field(name.text, name.pos);
  }

  NodePtr Field(const std::string& name, int32_t pos) {
    int32_t found = 0;
    // Fields are numbered from 1, and the first field with the name wins.
    for (int32_t k = 1; k <= table_->FieldCount && found == 0; ++k) {
      int32_t at = 0;
      if (CompareText(name.c_str(), table_->Field(k)->Name.c_str(), cvUpperTable, at) == 0) found = k;
    }
    // A long name kept outside the table: its first 10 characters, when
    // exactly one field has them.
    if (found == 0 && name.size() > 10) {
      const std::string head = name.substr(0, 10);
      for (int32_t k = 1; k <= table_->FieldCount; ++k) {
        int32_t at = 0;
        if (CompareText(head.c_str(), table_->Field(k)->Name.c_str(), cvUpperTable, at) != 0) continue;
        // CUSTOMER_NAME is looked up as CUSTOMER_N. Two fields with that name would leave the
        // choice open, so the name is refused rather than guessed.
        if (found != 0) return Fail(pos, "name " + name + " could be several fields");
        found = k;
      }
    }
    if (found == 0) return Fail(pos, "unknown name " + name);
    return cvexpr::MakeField(table_, found, pos);
  }

  TcvDBFFile* table_;
  Lexer lex_;
  Token tok_;
  std::string why_;
  int32_t where_ = 0;
};

// The letter that callers get as the type of a result. The 0 at the end is reached only by a value
// outside the enum.
char KindLetter(Kind k) {
  switch (k) {
    case Kind::Text: return 'C';
    case Kind::Number: return 'N';
    case Kind::Date: return 'D';
    case Kind::Logical: return 'L';
    case Kind::DateTime: return 'T';
  }
  return 0;
}

// Cuts the name to the longest text allowed and fills it with blanks to at least 10 characters.
std::string PadName(std::string_view who) {
  std::string s(who.substr(0, cvexpr::kMaxText));
  if (s.size() < 10) s.append(10 - s.size(), ' ');
  return s;
}

}  // namespace

// Ends in one of three states: a tree in root_; no tree and a reason in problem_; or no tree and
// no reason, which stands for a quietly empty result. Nothing is reported here; Check and Evaluate
// do that. The text counts up to its first zero character.
TcvExpression::TcvExpression(TcvDBFFile* table, TcvExprContext* context, std::string_view text, bool once)
    : table_(table), context_(context), text_(text.substr(0, text.find('\0'))) {
  if (text_.empty() || table_ == nullptr) {
    kind_ = 'C';
    return;
  }
  // Normalization works on a copy, which serves the length and sign tests below. The parser gets
  // text_ itself, so the positions in messages fit what the user wrote.
  std::string normalized = text_;
  NormalizeExpression(normalized);
  if (normalized.size() > kMaxExpression) {
    problem_ = text_ + ": longer than 255 characters";
    return;
  }
  // Nothing but blanks and signs has always given an empty result quietly.
  if (normalized.find_first_not_of("+-") == std::string::npos) {
    kind_ = 'C';
    return;
  }
  // Blanks count only inside literals, so the text is read as written.
  Parser parser(table_, text_);
  root_ = parser.Parse();
  if (!root_) {
    problem_ = text_ + ": " + parser.Why() + " at " + std::to_string(parser.Where());
    return;
  }
  kind_ = KindLetter(root_->kind);
  // An expression used once is not worth turning into steps. When AddSteps gives up, the steps
  // made so far are dropped, as an empty list is what sends Evaluate to the tree.
  if (!once && !root_->AddSteps(*table_, context_, true, steps_, stepsLetter_)) steps_.clear();
}

TcvExpression::~TcvExpression() = default;

// Gives -1 when there is no tree.
int32_t TcvExpression::ResultWidth() const { return root_ ? root_->TermWidth(context_) : -1; }

// Tells whether this object can serve again for the same request. The text is cut at a zero
// character just as the constructor cuts it; table and context are compared by address.
bool TcvExpression::Matches(const TcvDBFFile* table, const TcvExprContext* context, std::string_view text) const {
  return table == table_ && context == context_ && text.substr(0, text.find('\0')) == text_;
}

// Reports once in the life of the object, so a bad expression evaluated for every record gives one
// message and not thousands.
void TcvExpression::Report(const std::string& info) {
  if (reported_) return;
  reported_ = true;
  if (table_ != nullptr)
    table_->Error(ecBadExpression, scEvaluate, info.c_str());
  else
    ReportError(ecBadExpression, scEvaluate, info.c_str());
}

bool TcvExpression::Check(std::string_view who) {
  if (Compiled()) return true;
  bool chg = false;
  char typ = 0;
  std::string result;
  // Text the parser cannot read may still be a formula that the hook knows; the values it returns
  // are dropped here.
  if (table_ != nullptr && table_->FormulaHook(who, text_, chg, typ, result)) return true;
  Report(problem_);
  return false;
}

// Asks the table's hook first, then runs the steps, then walks the tree. On failure it returns
// false with an empty result and typ 0.
bool TcvExpression::Evaluate(std::string_view who, bool& chg, char& typ, std::string& result) {
  handled_ = true;
  chg = false;
  if (text_.empty() || table_ == nullptr) {
    result = PadName(who);
    typ = 'C';
    return true;
  }
  if (table_->FormulaHook(who, text_, chg, typ, result)) {
    // A result of the hook that is too long is cut, while the same length from the evaluator below
    // is an error.
    if (result.size() > cvexpr::kMaxText) result.resize(cvexpr::kMaxText);
    return true;
  }
  // The hook may have written to the outputs before it declined, so they are set back.
  handled_ = false;
  chg = false;
  typ = 0;
  result.clear();
  if (!root_) {
    if (!problem_.empty()) Report(problem_);
    // Without a tree, the quiet empty case succeeds with typ 0; a real problem fails on each call,
    // though it is reported once.
    return problem_.empty();
  }
  cvexpr::Run run;
  run.table = table_;
  run.context = context_;
  // RunSteps is not given the letter, so it starts as the one found when the steps were made.
  char letter = stepsLetter_;
  if (steps_.empty() || !cvexpr::RunSteps(steps_, run, result)) {
    // Steps that gave up may have left part of a text behind; it must go before the tree appends
    // its own.
    result.clear();
    root_->AppendTerm(run, true, result, letter);
  }
  if (!run.failed) {
    // Sets the failure for the block below, which is why run.failed is tested a second time.
    if (result.size() > cvexpr::kMaxText) run.Fail(root_->pos, "a result over 254 characters");
    typ = letter;
  }
  if (run.failed) {
    result.clear();
    typ = 0;
    Report(text_ + ": " + run.failWhat + " at " + std::to_string(run.failPos));
    return false;
  }
  if (context_ != nullptr && typ == 'C') {
    // Character keys need one width for all records. The value -2 means the width has not been
    // asked for yet, and a result of 0 or less means no padding. With a width of 10, ABC gets 7
    // blanks; a longer result is not cut.
    if (keyWidth_ == -2) keyWidth_ = ResultWidth();
    if (keyWidth_ > 0 && result.size() < size_t(keyWidth_)) result.append(size_t(keyWidth_) - result.size(), ' ');
  }
  chg = run.changed;
  return true;
}
