#include "tools/reports.h"

#include <cstdio>

#include "engine/base/errors.h"
#include "tools/command.h"

namespace {

std::vector<CvdbfReport>& Errors() {
  static std::vector<CvdbfReport> errors;
  return errors;
}

std::vector<CvdbfReport>& Notices() {
  static std::vector<CvdbfReport> notices;
  return notices;
}

void Collect(int32_t code, int32_t subCode, const char* info) {
  const std::string text = FormatErrorMessage(code, subCode, info);
  if (subCode == scInform) {
    Notices().push_back({code, subCode, text});
  } else {
    Errors().push_back({code, subCode, text});
  }
}

}  // namespace

void InstallReportCollector() { cvErrorProc = Collect; }

const std::vector<CvdbfReport>& EngineErrors() { return Errors(); }

bool HasEngineErrors() { return !Errors().empty(); }

bool OnlyExpressionReports() {
  const auto& errors = EngineErrors();
  if (errors.empty()) return false;
  for (const CvdbfReport& r : errors)
    if (r.Code != ecBadExpression) return false;
  return true;
}

void ClearEngineReports() {
  Errors().clear();
  Notices().clear();
}

bool HasEngineNoticesBesides(int32_t code) {
  for (const CvdbfReport& r : Notices())
    if (r.Code != code) return true;
  return false;
}

void FlushEngineNotices() {
  for (const auto& n : Notices()) std::fprintf(stderr, "cvdbf: warning: %s\n", n.Text.c_str());
  Notices().clear();
}

int EngineFailure(const std::string& context, const std::string& fallback) {
  // Notices go out first, so warnings come before the failure line.
  FlushEngineNotices();
  // Later errors are not printed, but they stay in the list.
  const std::string text = Errors().empty() ? fallback : Errors().front().Text;
  return CvdbfFail(kExitEngine, context.empty() ? text : context + ": " + text);
}
