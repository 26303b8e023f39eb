// A minimal JSON reader for the tool tests: one object per line, values that
// are strings, numbers, true, false or null. Keys keep their order (and
// duplicates, which some tables have).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jsonlite {

// Reads one flat JSON object from a line of text and lets tests compare and print its values.
// ParseLine builds a parser for the line, which moves a single position forward through the text
// and gives up with false at the first thing it does not expect; nested objects and arrays are
// refused. The Type of a value tells which of its other members counts, and a fresh value is null.
struct Value {
  enum class Kind { Null, Boolean, Number, String };
  Kind Type = Kind::Null;
  bool Truth = false;
  double Number = 0;
  std::string Text;  // UTF-8
};

using Object = std::vector<std::pair<std::string, Value>>;

// Holds only a view, so the text must outlive the parser. The position is never reset, so one
// parser serves one ParseObject call.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // On failure, pairs read so far stay in out. A comma must be followed by another key, so
  // {"a":1,} is refused.
  bool ParseObject(Object& out) {
    out.clear();
    Blank();
    if (!Eat('{')) return false;
    Blank();
    if (Eat('}')) return End();
    for (;;) {
      std::string key;
      Value value;
      Blank();
      if (!String(key)) return false;
      Blank();
      if (!Eat(':')) return false;
      Blank();
      if (!ParseValue(value)) return false;
      out.emplace_back(std::move(key), std::move(value));
      Blank();
      if (Eat('}')) return End();
      if (!Eat(',')) return false;
    }
  }

 private:
  bool End() {
    Blank();
    return i_ == s_.size();
  }
  void Blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  bool Eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Matches a prefix only; in "trueish" the rest is caught by the caller, which then finds neither
  // } nor a comma.
  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  // For example, U+00E9 takes the two-byte form: 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
  static void Utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  bool Hex4(uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  // Bytes other than quotes and backslashes are copied as they are, so UTF-8 text passes through
  // unchanged.
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t c1 = 0;
          if (!Hex4(c1)) return false;
          if (c1 >= 0xD800 && c1 < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            uint32_t c2 = 0;
            if (!Hex4(c2)) return false;
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
          }
          Utf8(out, c1);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  // For null and false, v is left at its defaults, so it must be passed in fresh.
  bool ParseValue(Value& v) {
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') {
      v.Type = Value::Kind::String;
      return String(v.Text);
    }
    if (Word("true")) {
      v.Type = Value::Kind::Boolean;
      v.Truth = true;
      return true;
    }
    if (Word("false")) {
      v.Type = Value::Kind::Boolean;
      return true;
    }
    if (Word("null")) return true;
    const size_t start = i_;
    while (i_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos) ++i_;
    if (i_ == start) return false;
    // strtod needs a terminated string, which a view does not give.
    const std::string number(s_.substr(start, i_ - start));
    char* end = nullptr;
    v.Type = Value::Kind::Number;
    v.Number = std::strtod(number.c_str(), &end);
    // The whole run must be used up: for "1-2" strtod stops after the 1, and the value is refused.
    return end == number.c_str() + number.size();
  }

  std::string_view s_;
  size_t i_ = 0;
};

inline bool ParseLine(std::string_view line, Object& out) { return Parser(line).ParseObject(out); }

// Kinds must agree first, so 2.5 and "2.5" differ, while 2.50 and 2.5 are equal as doubles.
inline bool SameValue(const Value& a, const Value& b) {
  if (a.Type != b.Type) return false;
  switch (a.Type) {
    case Value::Kind::Null: return true;
    case Value::Kind::Boolean: return a.Truth == b.Truth;
    case Value::Kind::Number: return a.Number == b.Number;
    case Value::Kind::String: return a.Text == b.Text;
  }
  return false;
}

inline std::string Show(const Value& v) {
  switch (v.Type) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Boolean: return v.Truth ? "true" : "false";
    // Six decimals are printed, so two numbers that differ further down can look alike in a
    // failure message.
    case Value::Kind::Number: return std::to_string(v.Number);
    case Value::Kind::String: return "\"" + v.Text + "\"";
  }
  return "?";
}

}  // namespace jsonlite
