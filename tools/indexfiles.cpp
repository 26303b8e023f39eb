#include "tools/indexfiles.h"

#include <cctype>
#include <vector>

#include "engine/base/errors.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/exprnodes.h"
#include "engine/index/indextag.h"
#include "engine/storage/fileservices.h"
#include "engine/table/indexfactory.h"
#include "tools/command.h"
#include "tools/reports.h"
#include "tools/tablefile.h"

namespace {

TcvErrorProc forward = nullptr;
bool damaged = false;

void Watch(int32_t code, int32_t subCode, const char* info) {
  // Both the code and the subcode must match; other reports are only passed on.
  if (code == ecBadIndexFile && subCode == scInform) damaged = true;
  if (forward) forward(code, subCode, info);
}

}  // namespace

std::unique_ptr<TcvIndexFile> OpenIndexFile(const std::string& path, TcvDBFFile* table, bool write, bool create,
                                            int& status) {
  const std::string format = cvindexformat::FormatOf(path);
  const uint16_t mode =
      create ? cvindex::kCreateMode : uint16_t((write ? cvfs::fmReadWrite : cvfs::fmRead) | cvfs::fmShareDenyNone);
  auto index = cvindexformat::MakeIndexFile(format, table, path, mode);
  if (!index) {
    status = CvdbfFail(kExitUsage, path + ": not an index format this tool reads");
    return nullptr;
  }
  if (!index->Opened || HasEngineErrors()) {
    const std::string why =
        index->BadIndex ? "not a valid " + format.substr(1) + " file" : "cannot open the index file";
    status = EngineFailure(path, why);
    return nullptr;
  }
  status = kExitOk;
  return index;
}

IndexDamageWatch::IndexDamageWatch() {
  // Saved before Watch is installed; in the reverse order Watch would forward to itself without
  // end.
  forward = cvErrorProc;
  damaged = false;
  cvErrorProc = Watch;
}

IndexDamageWatch::~IndexDamageWatch() { cvErrorProc = forward; }

bool IndexDamageWatch::Damaged() const { return damaged; }

std::string UnknownIndexFormat(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string format = cvindexformat::FormatOf(name);
    if (!format.empty() && !cvindexformat::Opens(format))
      return name + ": not an index format; the formats are " + cvindexformat::FormatList();
  }
  return {};
}

bool OpenIndexForReading(const CvdbfOptions& options, const std::string& path, IndexForReading& opened, int& status) {
  if (options.Has("table")) {
    opened.table = OpenTableFile(options.Value("table"), false, status);
    if (!opened.table) return false;
  }
  opened.index = OpenIndexFile(path, opened.table.get(), false, false, status);
  return opened.index != nullptr;
}

namespace {

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Where the bracket, quote or brace opened at text[i] closes; npos when it does not.
size_t Closing(std::string_view text, size_t i) {
  const char open = text[i];
  if (open == '\'' || open == '"' || open == '[') return text.find(open == '[' ? ']' : open, i + 1);
  if (open == '{') return text.find('}', i + 1);
  int depth = 0;
  for (size_t j = i; j < text.size(); ++j) {
    const char c = text[j];
    if (c == '\'' || c == '"' || c == '[' || c == '{') {
      j = Closing(text, j);
      if (j == std::string_view::npos) return j;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return j;
    }
  }
  return std::string_view::npos;
}

// Functions whose value has one kind whatever their arguments; the text
// functions that take any argument give text.
char FunctionKind(std::string_view name) {
  struct Entry {
    std::string_view name;
    char kind;
  };
  static constexpr Entry kKinds[] = {
      {"ALLTRIM", 'C'}, {"BINTOC", 'C'}, {"CHR", 'C'},   {"DTOC", 'C'},    {"DTOS", 'C'},    {"LEFT", 'C'},
      {"LOWER", 'C'},   {"LTRIM", 'C'},  {"PADC", 'C'},  {"PADL", 'C'},    {"PADR", 'C'},    {"REPLICATE", 'C'},
      {"RIGHT", 'C'},   {"RTRIM", 'C'},  {"SPACE", 'C'}, {"STR", 'C'},     {"STRZERO", 'C'}, {"STUFF", 'C'},
      {"SUBSTR", 'C'},  {"TRIM", 'C'},   {"TTOC", 'C'},  {"UPPER", 'C'},   {"ABS", 'N'},     {"ASC", 'N'},
      {"AT", 'N'},      {"DAY", 'N'},    {"DOW", 'N'},   {"INT", 'N'},     {"LEN", 'N'},     {"MOD", 'N'},
      {"MONTH", 'N'},   {"RAT", 'N'},    {"RECNO", 'N'}, {"ROUND", 'N'},   {"VAL", 'N'},     {"YEAR", 'N'},
      {"CTOD", 'D'},    {"DATE", 'D'},   {"TTOD", 'D'},  {"BETWEEN", 'L'}, {"DELETED", 'L'}, {"EMPTY", 'L'},
      {"INLIST", 'L'},  {"ISNULL", 'L'},
  };
  std::string full(name);
  if (!cvexpr::IsFunction(full)) full = cvexpr::FunctionByAbbreviation(full);
  for (const Entry& e : kKinds)
    if (e.name == full) return e.kind;
  return 0;
}

char TermKind(std::string_view t);

// The kind of a chain of terms joined by the operators of dBase.
char ChainKind(std::string_view e) {
  std::vector<std::string_view> terms;
  bool arithmetic = false;
  size_t start = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    const char c = e[i];
    if (c == '(' || c == '\'' || c == '"' || c == '[' || c == '{') {
      i = Closing(e, i);
      if (i == std::string_view::npos) return 0;
      continue;
    }
    if (c == '.' && i + 1 < e.size() && std::isalpha(static_cast<unsigned char>(e[i + 1]))) {
      const size_t end = e.find('.', i + 1);
      if (end == std::string_view::npos) return 0;
      const std::string_view word = e.substr(i + 1, end - i - 1);
      if (word == "AND" || word == "OR" || word == "NOT") return 'L';
      i = end;
      continue;
    }
    if (c == '-' && i + 1 < e.size() && e[i + 1] == '>') {  // an alias: FIELD->NAME
      ++i;
      continue;
    }
    if (c == '=' || c == '<' || c == '>' || c == '#' || c == '$' || c == '!') return 'L';
    if (c == '*' || c == '/' || c == '%' || c == '^') arithmetic = true;
    // A sign that follows nothing or another operator belongs to the term.
    if ((c == '+' || c == '-') && i > start) {
      terms.push_back(e.substr(start, i - start));
      start = i + 1;
    }
  }
  terms.push_back(e.substr(start));
  if (arithmetic) return 'N';
  if (terms.size() == 1) return TermKind(terms[0]);
  bool allNumbers = true;
  int dates = 0;
  for (std::string_view t : terms) {
    const char k = TermKind(t);
    if (k == 'C') return 'C';
    if (k == 'D')
      ++dates;
    else if (k != 'N')
      allNumbers = false;
  }
  if (!allNumbers) return 0;
  return dates == 0 ? 'N' : dates == 1 && TermKind(terms[0]) == 'D' ? 'D' : 0;
}

char TermKind(std::string_view t) {
  while (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    t.remove_prefix(1);
    if (!t.empty() && TermKind(t) == 'N') return 'N';
  }
  if (t.empty()) return 0;
  const char c = t.front();
  if (c == '\'' || c == '"' || c == '[') return Closing(t, 0) == t.size() - 1 ? 'C' : 0;
  if (c == '{') return Closing(t, 0) == t.size() - 1 ? 'D' : 0;
  if (c == '(') return Closing(t, 0) == t.size() - 1 ? ChainKind(t.substr(1, t.size() - 2)) : 0;
  if (std::isdigit(static_cast<unsigned char>(c)) ||
      (c == '.' && t.size() > 1 && std::isdigit(static_cast<unsigned char>(t[1])))) {
    return t.find_first_not_of("0123456789.") == std::string_view::npos ? 'N' : 0;
  }
  if (t == ".T." || t == ".F." || t == ".Y." || t == ".N.") return 'L';
  size_t n = 0;
  while (n < t.size() && NameChar(t[n])) ++n;
  if (n == 0 || n == t.size() || t[n] != '(') return 0;  // a field: its table knows
  if (Closing(t, n) != t.size() - 1) return 0;
  return FunctionKind(t.substr(0, n));
}

}  // namespace

char ExpressionKindWithoutTable(std::string_view expression) {
  std::string e(expression);
  NormalizeExpression(e);
  for (char& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::string_view v(e);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v.empty() ? 0 : ChainKind(v);
}

char KnownKeyType(TcvIndexTag& tag, bool withTable) {
  const TcvIndexTraits* traits = cvindexformat::Traits("." + tag.FormatName);
  if (withTable || !traits || traits->HeaderKeyType == TcvHeaderKeyType::Full) return tag.KeyType;
  // A header that tells text from numbers has set the tag's type to one of them.
  const bool text = traits->HeaderKeyType == TcvHeaderKeyType::TextOrNumber && tag.KeyType == 'C';
  if (text) return 'C';
  const int32_t length = tag.KeyLength;
  auto fits = [&](int16_t size) {
    return size > 0 && (length == size || (traits->NullMarkedKeys && length == size + 1));
  };
  std::string possible = traits->HeaderKeyType == TcvHeaderKeyType::TextOrNumber ? "" : "C";
  if (traits->NumberKey == 0 || fits(traits->NumberKey) || fits(traits->IntegerKey)) possible += 'N';
  if (fits(traits->DateKey)) possible += 'D';
  if (fits(1)) possible += 'L';
  const char kind = ExpressionKindWithoutTable(tag.KeyExpr);
  if (kind != 0) return possible.find(kind) != std::string::npos ? kind : 0;
  if (possible.size() == 1) return possible[0];
  // A stored key holding a byte no number or date key is written with is text.
  if (traits->NumberKeyBytes.empty()) return 0;
  char found = 0;
  for (int32_t r = tag.KeyRead(RecFirst); r != 0 && found == 0; r = tag.KeyRead(RecNext))
    if (tag.CurKey.View().find_first_not_of(traits->NumberKeyBytes) != std::string_view::npos) found = 'C';
  tag.ResetPath(0);
  return found;
}

std::string KeyTypeNeedsTable(const TcvIndexTag& tag) {
  return "tag " + tag.TagName + ": the " + tag.FormatName +
         " header does not say whether its keys are text, numbers or dates; give the table with --table";
}
