// The tool's error procedure: engine reports are collected instead of shown in
// a box or stopping the program, and the commands decide what to print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CvdbfReport {
  int32_t Code;
  int32_t SubCode;
  std::string Text;  // the engine's own message text ("Corvane Error ...")
};

// Installs the collecting cvErrorProc; runs once at start.
void InstallReportCollector();
// Reports that are not notices (SubCode -7), in order.
const std::vector<CvdbfReport>& EngineErrors();
bool HasEngineErrors();
// There are errors, and all are expressions that cannot be evaluated (1006).
bool OnlyExpressionReports();
void ClearEngineReports();
// Notices (SubCode -7) collected and not yet written, other than those of the code given.
bool HasEngineNoticesBesides(int32_t code);
// Writes every collected notice as "cvdbf: warning: ..." to standard error and forgets them.
void FlushEngineNotices();
// Writes "cvdbf: <context>: <first engine error text>" (or <fallback> when there
// is none) to standard error and answers the engine exit status 3.
int EngineFailure(const std::string& context, const std::string& fallback = "the engine refused");
