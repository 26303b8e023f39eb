// cvdbf reindex after appends that kept a descending MDX tag up to date:
// records with equal keys keep their order, so the walk does not change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;

std::string Rows(int from, int to) {
  std::string csv = "NAME,N\n";
  for (int i = from; i <= to; ++i) csv += "K" + std::to_string(i % 7) + "," + std::to_string(i) + "\n";
  return csv;
}

TEST(ReindexOrder, AppendedEqualKeysKeepTheirPlaceInADescendingTag) {
  cvtest::TempDir dir;
  const std::string table = dir.File("T.DBF");
  const std::string index = dir.File("T.MDX");
  ASSERT_EQ(RunCvdbf({"create", table, "--flavour", "dbase4", "--field", "NAME;C;10", "--field", "N;N;6"}).Status, 0);
  auto append = [&](const std::string& csv, const std::vector<std::string>& more) {
    const auto r = cvtest::AppendCsv(table, csv, more);
    ASSERT_EQ(r.Status, 0) << r.Err;
  };
  append(Rows(1, 3000), {});
  ASSERT_EQ(RunCvdbf({"index", table, "--tag", "NAME", "--key", "NAME", "--descending"}).Status, 0);
  append(Rows(3001, 3500), {"--index", index});
  const auto kept = RunCvdbf({"keys", index, "--tag", "NAME", "--table", table});
  ASSERT_EQ(kept.Status, 0) << kept.Err;
  ASSERT_EQ(RunCvdbf({"reindex", table, "--index", index}).Status, 0);
  const auto rebuilt = RunCvdbf({"keys", index, "--tag", "NAME", "--table", table});
  ASSERT_EQ(rebuilt.Status, 0) << rebuilt.Err;
  EXPECT_EQ(kept.Out, rebuilt.Out);
  // Highest key first, and its records in ascending order.
  EXPECT_EQ(rebuilt.Out.substr(0, 11), "6\tK6\n13\tK6\n");
}

}  // namespace
