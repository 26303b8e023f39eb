// CDX files that Visual FoxPro wrote for its tables: integer keys, null
// markers, dates and date-times. Those in step with their tables are sound,
// and a rebuild gives the same tags and the same keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

namespace fs = std::filesystem;

// Table and index, in step (their keys agree with the records). The stale
// ones are left out: XSharp products and suppliers (their UPPER keys were made
// in code page 1252), php-xbase/issue115 (records without entries), and
// XSharp customercustomerdemo, customerdemographics and territories (headers
// whose key lengths their expressions do not give).
const std::vector<std::pair<std::string, std::string>> kInStep = {
    {"XSharp/VFP_TestData/orderdetails.dbf", "orderdetails.cdx"},  // I keys
    {"XSharp/VFP_TestData/orders.dbf", "orders.cdx"},              // nullable I and D keys
    {"XSharp/VFP_TestData/employees.dbf", "employees.cdx"},        // nullable C and I keys
    {"XSharp/VFP_TestData/employeeterritories.dbf", "employeeterritories.cdx"},
    {"XSharp/VFP_TestData/region.dbf", "region.cdx"},
    {"XSharp/VFP_TestData/shippers.dbf", "shippers.cdx"},
    {"infused-dbf/calls.dbf", "calls.CDX"},
    {"infused-dbf/contacts.dbf", "contacts.CDX"},
    {"javadbf/employees.dbf", "employees.cdx"},
    {"javadbf/foxref_ref.dbf", "foxref_ref.cdx"},
    {"javadbf/payments.dbf", "payments.cdx"},
    {"go-dbase/employees.dbf", "employees.CDX"},
    {"go-dbase/expense_details.dbf", "expense_details.CDX"},
};

std::vector<std::string> TagNames(const std::string& tags) {
  std::vector<std::string> names;
  std::istringstream in(tags);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n)
    if (n >= 3 && !line.empty()) names.push_back(line.substr(0, line.find('\t')));
  return names;
}

TEST(FoxProCdx, InStepFilesAreSoundAndRebuildToTheSameKeys) {
  const std::string root = cvtest::FixturesDir();
  if (root.empty()) GTEST_SKIP() << "no fixture folder";
  for (const auto& [tableName, indexName] : kInStep) {
    SCOPED_TRACE(tableName);
    const fs::path source = fs::path(root) / tableName;
    ASSERT_TRUE(fs::exists(source));
    cvtest::TempDir dir;
    for (const auto& e : fs::directory_iterator(source.parent_path()))
      if (e.path().stem() == source.stem()) dir.Copy(e.path());
    for (const auto& e : fs::directory_iterator(dir.Path()))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    const std::string table = dir.File(source.filename().string()), index = dir.File(indexName);

    cvtest::ExpectSound(table, index);
    const cvtest::ToolResult tags = cvtest::RunCvdbf({"tags", index, "--table", table});
    ASSERT_EQ(tags.Status, 0) << tags.Err;
    std::vector<std::string> before;
    for (const std::string& tag : TagNames(tags.Out))
      before.push_back(cvtest::RunCvdbf({"keys", index, "--tag", tag, "--table", table}).Out);

    const cvtest::ToolResult reindex = cvtest::RunCvdbf({"reindex", table, "--index", index});
    ASSERT_EQ(reindex.Status, 0) << reindex.Err;
    const cvtest::ToolResult again = cvtest::RunCvdbf({"check", table, "--index", index});
    EXPECT_EQ(again.Status, 0) << again.Out << again.Err;
    // Same tags, key types and key lengths (root pages may move).
    const cvtest::ToolResult tagsAfter = cvtest::RunCvdbf({"tags", index, "--table", table});
    auto withoutRoots = [](const std::string& text) {
      std::string out;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) out += line.substr(0, line.rfind('\t')) + "\n";
      return out;
    };
    EXPECT_EQ(withoutRoots(tagsAfter.Out), withoutRoots(tags.Out));
    const std::vector<std::string> names = TagNames(tags.Out);
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(cvtest::RunCvdbf({"keys", index, "--tag", names[i], "--table", table}).Out, before[i]) << names[i];
  }
}

TEST(FoxProCdx, IntegerAndNullKeysReadAsValues) {
  const std::string root = cvtest::FixturesDir();
  if (root.empty()) GTEST_SKIP() << "no fixture folder";
  const std::string dir = root + "/XSharp/VFP_TestData/";
  const cvtest::ToolResult ids =
      cvtest::RunCvdbf({"keys", dir + "orderdetails.cdx", "--tag", "ORDERID", "--table", dir + "orderdetails.dbf"});
  ASSERT_EQ(ids.Status, 0) << ids.Err;
  EXPECT_EQ(ids.Out.substr(0, 18), "1\t10248\n2\t10248\n3\t");
  // EMPLOYEEID allows null: its keys carry the marker byte, shown as values.
  const cvtest::ToolResult emp =
      cvtest::RunCvdbf({"keys", dir + "orders.cdx", "--tag", "EMPLOYEEID", "--table", dir + "orders.dbf"});
  ASSERT_EQ(emp.Status, 0) << emp.Err;
  const std::string first = emp.Out.substr(0, emp.Out.find('\n'));
  EXPECT_EQ(first.substr(first.find('\t') + 1), "1");
}

TEST(FoxProCdx, LogicalKeysAreOneLetter) {
  const std::string root = cvtest::FixturesDir();
  if (root.empty()) GTEST_SKIP() << "no fixture folder";
  cvtest::TempDir dir;
  const std::string table = dir.File("orders.dbf"), index = dir.File("l.cdx");
  fs::copy_file(root + "/XSharp/VFP_TestData/orders.dbf", table);
  fs::permissions(table, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_EQ(cvtest::RunCvdbf({"index", table, "--file", index, "--tag", "BIG", "--key", "orderid > 10500"}).Status, 0);
  const cvtest::ToolResult tags = cvtest::RunCvdbf({"tags", index, "--table", table});
  EXPECT_NE(tags.Out.find("BIG\torderid > 10500\t\tL\t1\t"), std::string::npos) << tags.Out;
  EXPECT_EQ(cvtest::RunCvdbf({"check", table, "--index", index}).Status, 0);
  const std::string keys = cvtest::RunCvdbf({"keys", index, "--tag", "BIG", "--table", table}).Out;
  EXPECT_EQ(keys.substr(0, 4), "1\tF\n");
  EXPECT_EQ(keys.substr(keys.size() - 6), "830\tT\n");
}

}  // namespace
