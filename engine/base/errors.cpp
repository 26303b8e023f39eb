/*
 * Builds the text of an error report and passes reports to a replaceable procedure. ReportError
 * calls cvErrorProc, which starts as the default handler; that one shows the text by the hook or
 * on stderr and then may end the process.
 */
#include "engine/base/errors.h"

#include <cstdio>
#include <cstdlib>

TcvErrorProc cvErrorProc = cverrors::DefaultErrorProc;
TcvErrorBoxHook cverrors::ErrorBoxHook = nullptr;

std::string FormatErrorMessage(int32_t code, int32_t subCode, const char* info) {
  std::string text = "Corvane Error ";
  text += std::to_string(code);
  if (subCode != scInform) {
    text += ", SubCode ";
    text += std::to_string(subCode);
  }
  if (info != nullptr) {
    text += ", ";
    text += info;
  }
  // The message was held in a 255-character string.
  if (text.size() > 255) text.resize(255);
  return text;
}

void cverrors::DefaultErrorProc(int32_t code, int32_t subCode, const char* info) {
  const std::string text = FormatErrorMessage(code, subCode, info);
  if (ErrorBoxHook != nullptr) {
    ErrorBoxHook(text.c_str());
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
  if (subCode != scInform) std::exit(1);
}

void ReportError(int32_t code, int32_t subCode, const char* info) {
  // With cvErrorProc null the report vanishes and the caller simply goes on.
  if (cvErrorProc != nullptr) cvErrorProc(code, subCode, info);
}
