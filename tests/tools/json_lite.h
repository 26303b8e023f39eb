// One JSON object per line, as the dump's jsonl form writes them, read by
// nlohmann's parser (Debian's nlohmann-json3-dev) so that the dump's JSON is
// checked by code that did not write it. Keys keep their order and their
// duplicates (some tables have two fields of one name), which is why the
// object is built through the SAX interface rather than as a json value.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jsonlite {

struct Value {
  enum class Kind { Null, Boolean, Number, String };
  Kind Type = Kind::Null;
  bool Truth = false;
  double Number = 0;
  std::string Text;  // UTF-8; for a number, its digits as written
};

using Object = std::vector<std::pair<std::string, Value>>;

// Accepts one flat object: nested objects and arrays are refused, since no
// dump line holds them.
class FlatObjectReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit FlatObjectReader(Object& out) : out_(out) {}

  bool null() override { return Put(Value{}); }
  bool boolean(bool v) override {
    Value value;
    value.Type = Value::Kind::Boolean;
    value.Truth = v;
    return Put(std::move(value));
  }
  bool number_integer(number_integer_t v) override { return PutNumber(double(v), std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return PutNumber(double(v), std::to_string(v)); }
  bool number_float(number_float_t v, const string_t& text) override { return PutNumber(v, text); }
  bool string(string_t& v) override {
    Value value;
    value.Type = Value::Kind::String;
    value.Text = v;
    return Put(std::move(value));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return ++depth_ == 1; }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Put(Value value) {
    if (depth_ != 1) return false;
    out_.emplace_back(std::move(key_), std::move(value));
    key_.clear();
    return true;
  }
  bool PutNumber(double v, std::string text) {
    Value value;
    value.Type = Value::Kind::Number;
    value.Number = v;
    value.Text = std::move(text);
    return Put(std::move(value));
  }

  Object& out_;
  std::string key_;
  int depth_ = 0;
};

inline bool ParseLine(std::string_view line, Object& out) {
  out.clear();
  FlatObjectReader reader(out);
  const bool ok = nlohmann::json::sax_parse(line.begin(), line.end(), &reader, nlohmann::json::input_format_t::json,
                                            /*strict=*/true);
  if (!ok) out.clear();
  return ok;
}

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
    case Value::Kind::Number: return v.Text;
    case Value::Kind::String: return "\"" + v.Text + "\"";
  }
  return "?";
}

}  // namespace jsonlite
