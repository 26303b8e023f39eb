/*
 * Runs the cvfs file layer against real files, mostly in a temporary folder of the test's own, and
 * checks that failures come back as Windows error numbers. Tests pass names in the engine's
 * spelling, then look at the handle or value returned, the bytes on disk, and the code LastError
 * holds. That code is shared state which reading clears, so some tests drain it before the call
 * they measure. The write denial and PumpHook also outlive a single call, so the tests that set
 * them put them back.
 */
#include "engine/storage/fileservices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/testing.h"

namespace {

// Works on its own copy, and only on the letters a to z; digits, dots and slashes pass through, so
// a whole path can be given.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The conditional builds the returned string while the local buffer still exists. An empty answer
// means getcwd failed, which the caller has to check.
std::string Cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// Without text this leaves a file of zero bytes, enough for tests that need just a name or
// something to lock.
void Touch(const std::string& path, const std::string& text = "") {
  cvtest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Several causes share one number: EACCES, EPERM, EROFS and EISDIR all become 5. The last two rows
// show that an errno without a counterpart passes through unchanged.
TEST(FileServicesTest, MapErrnoSpeaksWindowsNumbers) {
  const struct {
    int err;
    int32_t code;
  } cases[] = {
      {0, 0},      {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4},  {EACCES, 5},   {EPERM, 5}, {EROFS, 5},
      {EISDIR, 5}, {EBADF, 6},  {ENOMEM, 8},  {EEXIST, 80}, {ENOSPC, 112}, {EIO, EIO}, {ENOLCK, ENOLCK},
  };
  for (const auto& c : cases) EXPECT_EQ(cvfs::MapErrno(c.err), c.code) << std::strerror(c.err);
}

TEST(FileServicesTest, MissingFileHasNoAttributes) {
  cvtest::TempDir dir;
  // Drains a code left by earlier calls, so that the 2 read below can only come from Attributes.
  cvfs::LastError();
  EXPECT_EQ(cvfs::Attributes(dir.File("missing.dbf")), -1);
  EXPECT_EQ(cvfs::LastError(), 2);
  EXPECT_FALSE(cvfs::Exists(dir.File("missing.dbf")));
}

TEST(FileServicesTest, AttributesOfFilesAndDirectories) {
  cvtest::TempDir dir;
  Touch(dir.File("plain.dbf"));
  EXPECT_EQ(cvfs::Attributes(dir.File("plain.dbf")), cvfs::faNormal);
  EXPECT_TRUE(cvfs::Exists(dir.File("plain.dbf")));
  EXPECT_NE(cvfs::Attributes(dir.Path()) & cvfs::faDirectory, 0);

  Touch(dir.File("locked.dbf"));
  ASSERT_EQ(chmod(dir.File("locked.dbf").c_str(), 0444), 0);
  const int32_t attributes = cvfs::Attributes(dir.File("locked.dbf"));
  // A failed call answers -1, which has all bits set and would satisfy the read-only mask below;
  // this check rules that out first.
  EXPECT_GE(attributes, 0);
  // The superuser may write anything, so the file is writable for it.
  if (geteuid() != 0) {
    EXPECT_EQ(attributes & cvfs::faReadOnly, cvfs::faReadOnly);
  }
}

// Permission bits don't stop the superuser, so the denial is kept by cvfs itself. While it is on,
// opening for writing fails with 5 but opening for reading still works.
TEST(FileServicesTest, TheWriteDenialSeamMakesAFileReadOnlyForEverybody) {
  cvtest::TempDir dir;
  Touch(dir.File("seam.dbf"), "x");
  cvfs::DenyWriteForTests(dir.File("seam.dbf"), true);
  EXPECT_EQ(cvfs::Attributes(dir.File("SEAM.DBF")) & cvfs::faReadOnly, cvfs::faReadOnly);  // any spelling
  EXPECT_EQ(cvfs::Open(dir.File("seam.dbf"), cvfs::fmReadWrite), cvfs::kInvalidHandle);
  EXPECT_EQ(cvfs::LastError(), 5);
  const cvfs::Handle h = cvfs::Open(dir.File("seam.dbf"), cvfs::fmRead);
  EXPECT_NE(h, cvfs::kInvalidHandle);
  cvfs::Close(h);
  // Lifting the denial is part of the test: the same open that was refused above must now succeed.
  cvfs::DenyWriteForTests(dir.File("seam.dbf"), false);
  const cvfs::Handle w = cvfs::Open(dir.File("seam.dbf"), cvfs::fmReadWrite);
  EXPECT_NE(w, cvfs::kInvalidHandle);
  cvfs::Close(w);
}

// Repeated slashes, single dots, parent steps and a trailing slash are folded away, and a parent
// step at the root stays at the root. Relative names are joined to the working directory. The test
// creates none of these files.
TEST(FileServicesTest, ExpandNameGivesOneFullSpelling) {
  const std::string cwd = Cwd();
  ASSERT_FALSE(cwd.empty());
  const struct {
    const char* name;
    std::string full;
  } cases[] = {
      {"/data/cards/people.dbf", "/data/cards/people.dbf"},
      {"/data//cards/./people.dbf", "/data/cards/people.dbf"},
      {"/data/cards/../people.dbf", "/data/people.dbf"},
      {"/data/cards/", "/data/cards"},
      {"/../people.dbf", "/people.dbf"},
      {"/", "/"},
      {"people.dbf", cwd + "/people.dbf"},
      {"./people.dbf", cwd + "/people.dbf"},
      {"sub/../people.dbf", cwd + "/people.dbf"},
  };
  for (const auto& c : cases) EXPECT_EQ(cvfs::ExpandName(c.name), c.full) << c.name;
}

// Just the last dot counts, so archive.tar.gz keeps archive.tar, and a dot in a folder name such
// as /a.d is ignored. A name ending in a slash has an empty base.
TEST(FileServicesTest, BaseNameDropsFolderAndExtension) {
  const struct {
    const char* name;
    const char* base;
  } cases[] = {
      {"/a/b/people.dbf", "people"},          {"people", "people"}, {"people.dbf", "people"}, {"/a.d/people", "people"},
      {"/a/b/archive.tar.gz", "archive.tar"}, {"/a/b/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cvfs::BaseName(c.name), c.base) << c.name;
}

// A dot in a folder, as in /dir.d/x, doesn't count as an extension. The default is appended
// exactly as spelled.
TEST(FileServicesTest, DefaultExtensionOnlyWhenThereIsNone) {
  const struct {
    const char* name;
    const char* ext;
    const char* result;
  } cases[] = {
      {"x", ".DBF", "x.DBF"},
      {"a.txt", ".DBF", "a.txt"},
      {"/dir.d/x", ".DBF", "/dir.d/x.DBF"},
      {"/dir/x.ndx", ".DBF", "/dir/x.ndx"},
  };
  for (const auto& c : cases) EXPECT_EQ(cvfs::DefaultExtension(c.name, c.ext), c.result) << c.name;
}

TEST(FileServicesTest, LastErrorAnswersOnceThenZero) {
  cvfs::SetLastError(33);
  EXPECT_EQ(cvfs::LastError(), 33);
  EXPECT_EQ(cvfs::LastError(), 0);

  cvtest::TempDir dir;
  EXPECT_EQ(cvfs::Open(dir.File("none.dbf"), cvfs::fmRead), cvfs::kInvalidHandle);
  EXPECT_EQ(cvfs::LastError(), 2);
  EXPECT_EQ(cvfs::LastError(), 0);
}

// An extension wholly in capitals, or none at all, takes the new one as given. One with small
// letters, even the mixed Dbf, makes it lower case: Mixed.Dbf with .CDX gives Mixed.cdx. The stem
// keeps its spelling.
TEST(FileServicesTest, CompanionFilesTakeTheCaseOfTheExtension) {
  const struct {
    const char* name;
    const char* ext;
    const char* result;
  } cases[] = {
      {"/d/out.dbf", ".DBT", "/d/out.dbt"},     {"/d/CARDECK.DBF", ".MDX", "/d/CARDECK.MDX"},
      {"/D/Mixed.Dbf", ".CDX", "/D/Mixed.cdx"}, {"/d.x/bare", ".FPT", "/d.x/bare.FPT"},
      {"rel/Out.DBF", ".FPT", "rel/Out.FPT"},
  };
  for (const auto& c : cases) EXPECT_EQ(cvfs::SiblingName(c.name, c.ext), c.result) << c.name;
  // Blanks outside the quotes and the quotes themselves go, while the blank inside the name stays.
  EXPECT_EQ(cvfs::TrimName("  \"My Table.dbf\" "), "My Table.dbf");
  EXPECT_EQ(cvfs::TrimName(" \" "), "");
}

// The answer is true just for something that exists and is no regular file, such as a folder or a
// device. A missing name gives false, so it can't stand in for an existence check.
TEST(FileServicesTest, OnlyRegularFilesAreFiles) {
  cvtest::TempDir dir;
  std::filesystem::create_directory(dir.File("sub"));
  { std::ofstream(dir.File("plain.dbf")) << "x"; }
  EXPECT_TRUE(cvfs::IsNotRegularFile(dir.File("sub")));
  EXPECT_TRUE(cvfs::IsNotRegularFile("/dev/null"));
  EXPECT_FALSE(cvfs::IsNotRegularFile(dir.File("PLAIN.DBF")));  // found ignoring case
  EXPECT_FALSE(cvfs::IsNotRegularFile(dir.File("missing.dbf")));
}

TEST(FileServicesTest, ResolveNameFollowsComponentsIgnoringCase) {
  cvtest::TempDir dir;
  std::filesystem::create_directory(dir.File("Data"));
  Touch(dir.File("Data/people.dbf"));
  const std::filesystem::path top(dir.Path());
  // The engine's spelling of the temporary folder itself: its last component upper-cased.
  const std::string upperDir = top.parent_path().string() + "/" + Upper(top.filename().string());

  const struct {
    std::string asked;
    std::string found;
  } cases[] = {
      {dir.File("Data/people.dbf"), dir.File("Data/people.dbf")},
      {upperDir + "/DATA/PEOPLE.DBF", dir.File("Data/people.dbf")},
      {upperDir + "/data/People.Dbf", dir.File("Data/people.dbf")},
      // New names keep the spelling the engine formed, below the folders that exist.
      {upperDir + "/DATA/NEW.DBF", dir.File("Data/NEW.DBF")},
      {upperDir + "/MORE/NEW.DBF", dir.Path() + "/MORE/NEW.DBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(cvfs::ResolveName(c.asked), c.found) << c.asked;

  // The whole path upper-cased, as the engine forms it, where the system's
  // own folders resolve unambiguously.
  const std::string all = Upper(dir.File("Data/people.dbf"));
  // Other entries on the way to the temporary folder could differ by case alone, which makes the
  // upper-cased path ambiguous. The check below runs only when the parent folder resolves back to
  // itself.
  if (cvfs::ResolveName(Upper(top.parent_path().string())) == top.parent_path().string()) {
    EXPECT_EQ(cvfs::ResolveName(all), dir.File("Data/people.dbf"));
  }
}

// An exact spelling wins. With two candidates and no exact match the name comes back as asked, so
// Open finds nothing and reports 2 instead of picking one of them. The test relies on a file
// system that tells case apart.
TEST(FileServicesTest, ResolveNameRefusesToGuessBetweenTwoSpellings) {
  cvtest::TempDir dir;
  Touch(dir.File("Twin.dbf"));
  Touch(dir.File("twin.DBF"));
  EXPECT_EQ(cvfs::ResolveName(dir.File("TWIN.DBF")), dir.File("TWIN.DBF"));
  EXPECT_EQ(cvfs::ResolveName(dir.File("Twin.dbf")), dir.File("Twin.dbf"));
  EXPECT_EQ(cvfs::Open(dir.File("TWIN.DBF"), cvfs::fmRead), cvfs::kInvalidHandle);
  EXPECT_EQ(cvfs::LastError(), 2);
}

TEST(FileServicesTest, OpenFindsTheFileUnderTheEngineSpelling) {
  cvtest::TempDir dir;
  Touch(dir.File("people.dbf"), "cards");
  const cvfs::Handle h = cvfs::Open(dir.Path() + "/PEOPLE.DBF", cvfs::fmRead);
  ASSERT_NE(h, cvfs::kInvalidHandle);
  // The zeroed buffer ends the string: eight bytes are asked for, five arrive, and the rest stay
  // zero for the comparison.
  char buf[8] = {};
  EXPECT_EQ(cvfs::Read(h, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "cards");
  cvfs::Close(h);
}

TEST(FileServicesTest, ReadWriteSeekAndSetEnd) {
  cvtest::TempDir dir;
  const std::string name = dir.File("t.dat");
  const cvfs::Handle h = cvfs::Create(name);
  ASSERT_NE(h, cvfs::kInvalidHandle);
  EXPECT_EQ(cvfs::Write(h, "hello world", 11), 11);
  // The last argument is the origin: 0 counts from the start, 1 from the current position, 2 from
  // the end. A move of 0 from origin 1 therefore just asks where the file stands.
  EXPECT_EQ(cvfs::Seek(h, 0, 1), 11);
  EXPECT_EQ(cvfs::Seek(h, 6, 0), 6);
  char buf[16] = {};
  EXPECT_EQ(cvfs::Read(h, buf, 16), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(cvfs::WriteAt(h, 0, "J", 1), 1);
  EXPECT_EQ(cvfs::ReadAt(h, 0, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "Jello");
  EXPECT_EQ(cvfs::Seek(h, 0, 1), 11) << "explicit offsets leave the position alone";
  // Reading at 20 in an 11-byte file is an end of file, answered with 0 and not with the -1 of an
  // error.
  EXPECT_EQ(cvfs::ReadAt(h, 20, buf, 4), 0);
  EXPECT_EQ(cvfs::Seek(h, 0, 2), 11);
  EXPECT_TRUE(cvfs::SetEnd(h, 4));
  EXPECT_EQ(cvfs::Seek(h, 0, 2), 4);
  EXPECT_EQ(cvfs::Flush(h), 0);
  // An origin outside 0 to 2 is refused with -1.
  EXPECT_EQ(cvfs::Seek(h, 0, 7), -1);
  cvfs::Close(h);
  EXPECT_EQ(cvtest::ReadFileBytes(name).size(), 4u);
}

TEST(FileServicesTest, AccessBitsAreHonoured) {
  cvtest::TempDir dir;
  const std::string name = dir.File("t.dat");
  Touch(name, "abc");
  const cvfs::Handle reader = cvfs::Open(name, cvfs::fmRead | cvfs::fmShareDenyNone);
  ASSERT_NE(reader, cvfs::kInvalidHandle);
  // Clears the code so that the 6 below, the number EBADF maps to, belongs to the refused write.
  cvfs::LastError();
  EXPECT_EQ(cvfs::Write(reader, "x", 1), -1);
  EXPECT_EQ(cvfs::LastError(), 6);
  EXPECT_FALSE(cvfs::IsWritable(reader));
  cvfs::Close(reader);

  const cvfs::Handle writer = cvfs::Open(name, cvfs::fmWrite);
  ASSERT_NE(writer, cvfs::kInvalidHandle);
  EXPECT_TRUE(cvfs::IsWritable(writer));
  char c;
  EXPECT_EQ(cvfs::Read(writer, &c, 1), -1);
  cvfs::Close(writer);

  // An access value of 3 is refused outright. The code it leaves isn't read; the LastError below
  // answers for the later open of the directory.
  EXPECT_EQ(cvfs::Open(name, 3), cvfs::kInvalidHandle);
  EXPECT_EQ(cvfs::Open(dir.Path(), cvfs::fmRead), cvfs::kInvalidHandle);
  EXPECT_EQ(cvfs::LastError(), 5) << "a directory is no file";
}

// CreateNew refuses a name that exists, with 80, where Create would empty the file. Remove returns
// its code directly: 0 when the file went, 2 when it was already gone.
TEST(FileServicesTest, CreateNewAndRemove) {
  cvtest::TempDir dir;
  const std::string name = dir.File("00C0FFEE.CPL");
  const cvfs::Handle h = cvfs::CreateNew(name);
  ASSERT_NE(h, cvfs::kInvalidHandle);
  EXPECT_EQ(cvfs::CreateNew(name), cvfs::kInvalidHandle);
  EXPECT_EQ(cvfs::LastError(), 80);
  cvfs::Close(h);
  EXPECT_EQ(cvfs::Remove(name), 0);
  EXPECT_FALSE(cvfs::Exists(name));
  EXPECT_EQ(cvfs::Remove(name), 2);
}

TEST(FileServicesTest, CreateEmptiesAnExistingFile) {
  cvtest::TempDir dir;
  Touch(dir.File("people.dbf"), "old contents");
  // Create must resolve the capitals to the existing people.dbf and truncate that file. Creating
  // the name literally would leave two files in the folder.
  const cvfs::Handle h = cvfs::Create(dir.File("PEOPLE.DBF"));
  ASSERT_NE(h, cvfs::kInvalidHandle);
  cvfs::Close(h);
  EXPECT_TRUE(cvtest::ReadFileBytes(dir.File("people.dbf")).empty());
  const auto entries =
      std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1) << "no second spelling of the file appeared";
}

// All three handles live in one process, so locks held per process would not conflict here;
// ownership has to go with the open file. The file is empty, which shows that regions beyond its
// end can be locked.
TEST(FileServicesTest, RegionLocksBelongToTheOpenFile) {
  cvtest::TempDir dir;
  const std::string name = dir.File("t.dat");
  Touch(name);
  const cvfs::Handle a = cvfs::Open(name, cvfs::fmReadWrite);
  const cvfs::Handle b = cvfs::Open(name, cvfs::fmReadWrite);
  const cvfs::Handle reader = cvfs::Open(name, cvfs::fmRead);
  ASSERT_NE(a, cvfs::kInvalidHandle);
  ASSERT_NE(b, cvfs::kInvalidHandle);
  ASSERT_NE(reader, cvfs::kInvalidHandle);

  EXPECT_EQ(cvfs::LockRegion(a, 0x7FFFFFFD, 1), 0);
  EXPECT_EQ(cvfs::LockRegion(a, 0x7FFFFFFD, 1), 0) << "the same open file may lock again";
  EXPECT_EQ(cvfs::LockRegion(b, 0x7FFFFFFD, 1), 33) << "another open file is refused";
  EXPECT_EQ(cvfs::LastError(), 33);
  // This byte directly follows the one a holds, and neighbours don't conflict.
  EXPECT_EQ(cvfs::LockRegion(b, 0x7FFFFFFE, 1), 0);
  EXPECT_EQ(cvfs::LockRegion(reader, 0xEFFFFFFD, 1), 0) << "read-only files lock too";
  EXPECT_EQ(cvfs::LockRegion(a, 0xEFFFFFFD, 1), 33);
  EXPECT_EQ(cvfs::LockRegion(a, 0, 0xFFFFFFFFu), 33) << "the whole file overlaps the others' bytes";

  // The byte was locked twice through a, and this one unlock frees it for b: repeated locks aren't
  // counted.
  EXPECT_EQ(cvfs::UnlockRegion(a, 0x7FFFFFFD, 1), 0);
  EXPECT_EQ(cvfs::LockRegion(b, 0x7FFFFFFD, 1), 0);
  cvfs::Close(a);
  cvfs::Close(b);
  cvfs::Close(reader);
}

// A link is followed to its target, so it has the identity of a.dat, and a file identified through
// its handle equals the same file identified by name.
TEST(FileServicesTest, IdentifyTellsOneFileFromAnother) {
  cvtest::TempDir dir;
  Touch(dir.File("a.dat"));
  Touch(dir.File("b.dat"));
  std::filesystem::create_symlink(dir.File("a.dat"), dir.File("link.dat"));
  cvfs::FileId a, b, link, open;
  ASSERT_TRUE(cvfs::Identify(dir.File("a.dat"), a));
  ASSERT_TRUE(cvfs::Identify(dir.File("b.dat"), b));
  ASSERT_TRUE(cvfs::Identify(dir.File("LINK.DAT"), link));
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == link);
  const cvfs::Handle h = cvfs::Open(dir.File("a.dat"), cvfs::fmRead);
  ASSERT_TRUE(cvfs::Identify(h, open));
  EXPECT_TRUE(open == a);
  cvfs::Close(h);
  EXPECT_FALSE(cvfs::Identify(dir.File("none"), a));
  EXPECT_EQ(cvfs::LastError(), 2);
}

TEST(FileServicesTest, ClockReadsTheLocalTime) {
  const time_t before = time(nullptr);
  const cvfs::Date d = cvfs::Today();
  const cvfs::Time t = cvfs::Now();
  tm local{};
  localtime_r(&before, &local);
  EXPECT_EQ(d.Year, local.tm_year + 1900);
  EXPECT_GE(d.Month, 1);
  EXPECT_LE(d.Month, 12);
  EXPECT_GE(d.Day, 1);
  EXPECT_LE(d.Day, 31);
  EXPECT_LE(d.DayOfWeek, 6);
  EXPECT_LT(t.Hour, 24);
  EXPECT_LT(t.Minute, 60);
  // The bound is 61 because a leap second may read as 60.
  EXPECT_LT(t.Second, 61);
  EXPECT_LT(t.Millisecond, 1000);
}

// The hook takes no arguments, so what it counts lives at namespace scope and has to be reset
// before use.
int pendingEvents = 0;
int pumpCalls = 0;
// True means one event was handled and another call is worthwhile; false means nothing was
// waiting.
bool CountingPump() {
  ++pumpCalls;
  if (pendingEvents == 0) return false;
  --pendingEvents;
  return true;
}

TEST(FileServicesTest, PumpRunsTheHookUntilNothingIsPending) {
  // Without a hook PumpOnce answers false and PumpAll returns at once. The test needs to find the
  // hook unset.
  ASSERT_EQ(cvfs::PumpHook, nullptr);
  EXPECT_FALSE(cvfs::PumpOnce());
  cvfs::PumpAll();

  cvfs::PumpHook = CountingPump;
  pendingEvents = 3;
  pumpCalls = 0;
  cvfs::PumpAll();
  // Three calls handle the three events and a fourth finds none, which ends the loop.
  EXPECT_EQ(pumpCalls, 4);
  EXPECT_FALSE(cvfs::PumpOnce());
  // Left in place, the hook would break the null check above if the test ran again in this
  // process.
  cvfs::PumpHook = nullptr;
}

}  // namespace
