#include "tools/codepage.h"

#include "engine/base/codepage.h"

std::string Cp437ToUtf8(std::string_view text) { return cvCodePageToUtf8(cvCodePage437(), text); }

std::string Utf8ToCp437(std::string_view text) {
  std::string out;
  cvUtf8ToCodePage(cvCodePage437(), text, out);
  return out;
}
