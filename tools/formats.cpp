/*
 * Builds the CSV and JSON texts that the commands print. The Append functions do the work on a
 * caller's buffer and add to what it holds, while CsvField and JsonString wrap them for a single
 * value. Number texts are first split into sign, digits and exponent, so they can be rewritten for
 * JSON digit by digit without becoming a double.
 */
#include "tools/formats.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

void AppendCsvField(std::string& out, std::string_view text) {
  // A plain loop (find_first_of searches the set once for every character);
  // the four characters lie below '-', which most characters are not.
  bool quoted = false;
  // The comma is the highest of the four characters. The unsigned cast keeps UTF-8 bytes from 0x80
  // on from comparing as negative.
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= ',') quoted |= c == ',' || c == '"' || c == '\r' || c == '\n';
  if (!quoted) {
    out.append(text);
    return;
  }
  out += '"';
  // Each round copies up to and including a quote, then adds a second one: a"b comes out as
  // "a""b".
  for (size_t quote; (quote = text.find('"')) != std::string_view::npos; text.remove_prefix(quote + 1)) {
    out.append(text.substr(0, quote + 1));
    out += '"';
  }
  out.append(text);
  out += '"';
}

std::string CsvField(std::string_view text) {
  std::string out;
  AppendCsvField(out, text);
  return out;
}

std::string CsvRecord(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    AppendCsvField(line, fields[i]);
  }
  line += "\r\n";
  return line;
}

namespace {

// The bytes a JSON string cannot hold as they are.
constexpr std::array<bool, 256> kJsonEscaped = [] {
  std::array<bool, 256> escaped{};
  for (size_t c = 0; c < 0x20; ++c) escaped[c] = true;
  escaped['"'] = escaped['\\'] = true;
  return escaped;
}();

}  // namespace

void AppendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  // Runs that need no escape go in whole: most text has none.
  size_t run = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (!kJsonEscaped[c]) continue;
    // Flushes the unescaped run before this byte; run then starts after it, so the byte itself is
    // written only as its escape.
    out.append(utf8.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(utf8.substr(run));
  out += '"';
}

std::string JsonString(std::string_view utf8) {
  std::string out;
  AppendJsonString(out, utf8);
  return out;
}

namespace {

// The parts of a number in the table's syntax without blanks.
struct NumberParts {
  bool Negative = false;
  bool HasExponent = false;
  std::string_view Whole, Fraction, Exponent;  // Exponent with its letter and sign
};

// The parts are views into number. "-.5E+3" gives Negative, an empty Whole, Fraction "5" and
// Exponent "E+3".
bool SplitNumberText(std::string_view number, NumberParts& parts) {
  size_t i = 0;
  const size_t n = number.size();
  auto digits = [&] {
    const size_t from = i;
    while (i < n && number[i] >= '0' && number[i] <= '9') ++i;
    return number.substr(from, i - from);
  };
  if (i < n && (number[i] == '+' || number[i] == '-')) parts.Negative = number[i++] == '-';
  parts.Whole = digits();
  if (i < n && number[i] == '.') {
    ++i;
    parts.Fraction = digits();
  }
  // Digits on one side of the point are enough, so "5." and ".5" pass, while "." or a lone sign
  // fails.
  if (parts.Whole.empty() && parts.Fraction.empty()) return false;
  const size_t exponent = i;
  if (i < n && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    if (i < n && (number[i] == '+' || number[i] == '-')) ++i;
    if (digits().empty()) return false;
    parts.HasExponent = true;
  }
  parts.Exponent = number.substr(exponent);
  // Anything left over, as in "12x", makes the text no number.
  return i == n;
}

}  // namespace

bool IsNumberText(std::string_view number, bool& exponent) {
  NumberParts parts;
  if (!SplitNumberText(number, parts)) return false;
  exponent = parts.HasExponent;
  return true;
}

bool AppendJsonNumberText(std::string& out, std::string_view number, bool* exponent) {
  NumberParts parts;
  // The split comes before the first append, which is what leaves out untouched on failure.
  if (!SplitNumberText(number, parts)) return false;
  if (exponent != nullptr) *exponent = parts.HasExponent;
  if (parts.Negative) out += '-';
  std::string_view whole = parts.Whole;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  // JSON needs a digit before the point: ".5" becomes 0.5.
  if (whole.empty()) out += '0';
  out.append(whole);
  if (!parts.Fraction.empty()) {
    out += '.';
    out.append(parts.Fraction);
  }
  out.append(parts.Exponent);
  return true;
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  // Below 2^53 in magnitude an integral double converts to long long exactly; the bound also keeps
  // the cast from overflowing.
  if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
    return std::to_string(static_cast<long long>(value));
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}
