// Index files are read page by page at every shared seek; the engine opens
// them so that those reads leave the file's access time alone (where the
// system lets it: the file is this process's own). The table and other files
// keep the system's usual rule.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "engine/index/indexkey.h"
#include "engine/index/indextag.h"
#include "engine/index/mdxfile.h"
#include "engine/storage/fileservices.h"
#include "tests/index/support.h"
#include "tests/support/testing.h"

namespace {

constexpr uint8_t kShared = 0x42;

// Access time far behind the modification time: the system's relatime rule
// then updates it at the next read.
void AgeAccessTime(const std::string& path) {
  const timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

time_t AccessTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_atim.tv_sec;
}

TEST(AccessTime, SeeksLeaveTheIndexFilesAccessTimeAlone) {
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  auto table = cvindextest::OpenCardTable(dir.File("CARDECK.DBF"), 12, 8);
  for (int i = 1; i <= 300; ++i) cvindextest::AppendCard(*table, i, i);
  const std::string mdx = dir.File("CARDECK.MDX");
  {
    TcvMDXFile file(table.get(), "CARDECK", cvindex::kCreateMode);
    ASSERT_TRUE(file.CreateTag("NAME", "NAME", "", true, false));
  }

  // The rule of this file system, seen through a plain open.
  AgeAccessTime(mdx);
  {
    const cvfs::Handle h = cvfs::Open(mdx, 0);
    ASSERT_NE(h, cvfs::kInvalidHandle);
    char page[512];
    ASSERT_EQ(cvfs::ReadAt(h, 0, page, sizeof page), int32_t(sizeof page));
    cvfs::Close(h);
  }
  if (AccessTime(mdx) == 1000000000) GTEST_SKIP() << "this file system does not update access times on reads";

  AgeAccessTime(mdx);
  {
    TcvMDXFile file(table.get(), "CARDECK", kShared);
    TcvIndexTag* tag = file.FindTag("NAME");
    ASSERT_NE(tag, nullptr);
    TcvIndexKey key;
    key.SetKeyText(cvindextest::CardName(150));
    key.Ref = -1;
    EXPECT_GT(tag->KeyFind(key), 0);
  }
  EXPECT_EQ(AccessTime(mdx), 1000000000);
  EXPECT_TRUE(errors.Reports().empty());
}

}  // namespace
