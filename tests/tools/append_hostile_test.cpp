// cvdbf append against input and disks that misbehave: values in the forms
// the short ways take and in forms that must go the general way give the
// same bytes; input that cannot be read twice (a pipe) still goes in; input
// rewritten between the checking and the writing reading is refused with the
// files unchanged; a disk that fills up at any point leaves table, memo and
// index as they were. Besides, reindex of an index made for another table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/bytes.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;
using cvtest::ToolResult;
using cvtest::WriteText;

// The stored bytes of record `number` (1-based), deletion flag first.
std::string RecordBytes(const std::string& table, int number) {
  const auto bytes = cvtest::ReadFileBytes(table);
  if (bytes.size() < 12) return {};
  const size_t header = cvbytes::GetU16LE(&bytes[8]), length = cvbytes::GetU16LE(&bytes[10]);
  const size_t at = header + size_t(number - 1) * length;
  if (at + length > bytes.size()) return {};
  return std::string(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + length));
}

ToolResult Create(const std::string& table, const std::vector<std::string>& fields) {
  return cvtest::CreateTable(table, "dbase4", fields);
}

// Each value once in a form a short way takes and once in a form it leaves
// to the general conversion; both rows must store the bytes given.
TEST(AppendValueForms, ShortAndGeneralWaysStoreTheSameBytes) {
  const struct {
    const char* field;
    const char* quick;
    const char* general;
    const char* stored;
  } cases[] = {
      {"N;10;2", "-0", " -0", "      0.00"},
      {"N;10;2", "-0.50", "-.5", "     -0.50"},
      {"N;10;2", "007.5", "7.50 ", "      7.50"},
      {"N;10;2", "1234567.1", "1234567.10", "1234567.10"},
      {"N;5;0", "99999", "99999.", "99999"},
      {"N;20;0", "-00000000000000000012", "-12", "                 -12"},
      {"N;8;3", "1.5", "+1.500", "   1.500"},
      {"N;6;1", "12.3", "1.23e1", "  12.3"},
      {"D", "2024-02-29", "20240229", "20240229"},
      {"D", "1800-01-01", "18000101", "18000101"},
      {"D", "2199-12-31", "21991231", "21991231"},
      {"L", "t", "true", "T"},
      {"L", "N", "false", "F"},
      {"L", "y", "Y", "T"},
      {"C;5", "abcde", "abcde", "abcde"},
  };
  cvtest::TempDir dir;
  const std::string table = dir.File("V.DBF"), csv = dir.File("in.csv");
  std::vector<std::string> fields;
  std::string header, quick, general, expected = " ";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "F" + std::to_string(i);
    fields.push_back(name + ";" + cases[i].field);
    header += (i ? "," : "") + name;
    quick += (i ? "," : "") + std::string(cases[i].quick);
    general += (i ? "," : "") + std::string(cases[i].general);
    expected += cases[i].stored;
  }
  ASSERT_EQ(Create(table, fields).Status, 0);
  WriteText(csv, header + "\n" + quick + "\n" + general + "\n");
  const ToolResult r = RunCvdbf({"append", table, "--csv", csv});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(RecordBytes(table, 1), expected);
  EXPECT_EQ(RecordBytes(table, 2), expected);
}

// A refused value gets one message whichever form it came in.
TEST(AppendValueForms, RefusalsAreTheSameInEitherForm) {
  const struct {
    const char* field;
    const char* quick;
    const char* general;
    const char* message;
  } cases[] = {
      {"N;5;0", "123456", " 123456", "123456"},
      {"N;6;2", "999.995", " 999.995", "1000.00"},
      {"D", "2023-02-29", "20230229", "not a date"},
      {"D", "2023-02-30", "20230230", "not a date"},
      {"L", "x", "yes", "not a logical value"},
      {"C;5", "abcdef",
       "abcd\xC3\xA9"
       "f",
       "longer than the field's 5 bytes"},
  };
  for (const auto& c : cases) {
    for (const char* value : {c.quick, c.general}) {
      SCOPED_TRACE(std::string(c.field) + " [" + value + "]");
      cvtest::TempDir dir;
      const std::string table = dir.File("V.DBF"), csv = dir.File("in.csv");
      ASSERT_EQ(Create(table, {std::string("F;") + c.field}).Status, 0);
      const auto before = cvtest::ReadFileBytes(table);
      WriteText(csv, "F\n" + std::string(value) + "\n");
      const ToolResult r = RunCvdbf({"append", table, "--csv", csv});
      EXPECT_NE(r.Status, 0);
      EXPECT_NE(r.Err.find("row 1, field F"), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
      EXPECT_EQ(cvtest::ReadFileBytes(table), before);
    }
  }
}

// Input from a pipe (as the shell's <(...) gives) cannot be read twice from
// its start; it goes in as a file does.
TEST(AppendPipedInput, APipeIsReadOnce) {
  cvtest::TempDir dir;
  const std::string table = dir.File("P.DBF"), fifo = dir.File("rows.fifo");
  ASSERT_EQ(Create(table, {"NAME;C;10", "NOTE;M"}).Status, 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string rows = "NAME,NOTE\n";
  for (int i = 0; i < 20000; ++i) rows += "n" + std::to_string(i) + "," + (i % 50 ? "" : "memo") + "\n";
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out << rows;
  });
  const ToolResult r = RunCvdbf({"append", table, "--csv", fifo});
  writer.join();
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "appended 20000 records\n");
  EXPECT_EQ(RecordBytes(table, 20000).substr(0, 11), " n19999    ");
}

// The files a run may change, as bytes.
struct Files {
  std::vector<std::vector<uint8_t>> bytes;
  explicit Files(const std::vector<std::string>& paths) {
    for (const auto& p : paths) bytes.push_back(cvtest::ReadFileBytes(p));
  }
  bool operator==(const Files& other) const { return bytes == other.bytes; }
};

class AppendFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Create(table_, {"NAME;C;10", "AMOUNT;N;10;0", "NOTE;M"}).Status, 0);
    std::string seed = "NAME,AMOUNT,NOTE\n";
    for (int i = 0; i < 40; ++i) seed += "s" + std::to_string(i) + "," + std::to_string(i) + ",seed\n";
    WriteText(csv_, seed);
    ASSERT_EQ(RunCvdbf({"append", table_, "--csv", csv_}).Status, 0);
    for (const char* tag : {"NAME", "AMOUNT"})
      ASSERT_EQ(RunCvdbf({"index", table_, "--tag", tag, "--key", tag}).Status, 0);
    std::string rows = "NAME,AMOUNT,NOTE\n";
    for (int i = 0; i < 3000; ++i)
      rows += "p" + std::to_string(i * 7919 % 3000) + "," + std::to_string(i) + "," + (i % 100 ? "" : "note") + "\n";
    WriteText(csv_, rows);
  }
  void ExpectSound() { cvtest::ExpectSound(table_, mdx_); }

  cvtest::TempDir dir_;
  std::string table_ = dir_.File("F.DBF");
  std::string csv_ = dir_.File("in.csv");
  std::string mdx_ = dir_.File("F.MDX");
  std::vector<std::string> paths_ = {table_, dir_.File("F.DBT"), mdx_};
};

// Runs cvdbf with no file allowed to grow past `limit` bytes, as on a disk
// that fills up: writes past it fail.
ToolResult RunWithFileLimit(const std::vector<std::string>& args, off_t limit) {
  cvtest::TempDir capture;
  const std::string out = capture.File("out"), err = capture.File("err");
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    const rlimit r{rlim_t(limit), rlim_t(limit)};
    setrlimit(RLIMIT_FSIZE, &r);
    std::vector<std::string> all{CARDECK_CVDBF};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(CARDECK_CVDBF, argv.data());
    _exit(127);
  }
  ToolResult result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
  const auto o = cvtest::ReadFileBytes(out), e = cvtest::ReadFileBytes(err);
  result.Out.assign(o.begin(), o.end());
  result.Err.assign(e.begin(), e.end());
  return result;
}

// The disk fills up while the memo file, the table or the index grows: a
// plain run leaves all three as they were; a per-record run keeps the rows
// it says it wrote, and the index stays sound either way.
TEST_F(AppendFaultTest, AFullDiskAtAnyPointIsTakenBack) {
  const Files before(paths_);
  off_t largest = 0;
  for (const auto& p : paths_) largest = std::max(largest, off_t(std::filesystem::file_size(p)));
  for (const bool shared : {false, true}) {
    int seen = 0;
    for (off_t extra = 0; extra < (off_t(1) << 22); extra = extra * 3 / 2 + 512) {
      SCOPED_TRACE((shared ? "per record, limit " : "plain, limit ") + std::to_string(largest + extra));
      for (size_t i = 0; i < paths_.size(); ++i) cvtest::WriteFileBytes(paths_[i], before.bytes[i]);
      std::vector<std::string> args = {"append", table_, "--csv", csv_};
      if (shared) args.insert(args.end(), {"--lock", "dbase4"});
      const ToolResult r = RunWithFileLimit(args, largest + extra);
      if (r.Status == 0) break;
      ++seen;
      EXPECT_EQ(r.Status, 3) << r.Err;
      if (shared) {
        const size_t at = r.Err.find("appended ");
        ASSERT_NE(at, std::string::npos) << r.Err;
        const long done = std::stol(r.Err.substr(at + 9));
        EXPECT_NE(r.Err.find(" of 3000 records before the failure"), std::string::npos) << r.Err;
        EXPECT_EQ(cvbytes::GetU32LE(cvtest::ReadFileBytes(table_).data() + 4), uint32_t(40 + done));
      } else {
        EXPECT_NE(r.Err.find("the table is unchanged"), std::string::npos) << r.Err;
        EXPECT_TRUE(Files(paths_) == before);
      }
      EXPECT_EQ(r.Err.find("runtime error"), std::string::npos) << r.Err;
      ExpectSound();
    }
    EXPECT_GT(seen, 5);
  }
}

// The file another program rewrites between the reading that checks the rows
// and the one that writes them: a plain run is refused with nothing changed;
// a per-record run, whose rows are in by then, says that the input changed.
TEST_F(AppendFaultTest, InputRewrittenBetweenTheReadingsIsRefused) {
  const Files before(paths_);
  const std::string rows = [&] {
    const auto bytes = cvtest::ReadFileBytes(csv_);
    return std::string(bytes.begin(), bytes.end());
  }();
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "per record" : "plain");
    for (size_t i = 0; i < paths_.size(); ++i) cvtest::WriteFileBytes(paths_[i], before.bytes[i]);
    WriteText(csv_, rows);
    // Holding the index lock keeps the run waiting after its first reading.
    cvtest::HeldIndexLock lock(mdx_);
    ASSERT_TRUE(lock.Held());
    cvtest::TempDir capture;
    const std::string err = capture.File("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{CARDECK_CVDBF, "append", table_, "--csv", csv_};
    if (shared) all.insert(all.end(), {"--lock", "dbase4"});
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, CARDECK_CVDBF, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Waits until the run has read the whole input once, through its open
    // file as the system shows it.
    const std::filesystem::path input = std::filesystem::canonical(csv_);
    bool readOnce = false;
    for (int tries = 0; tries < 2000 && !readOnce; ++tries) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link;
        if (std::filesystem::read_symlink(entry.path(), link) != input) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
        std::string key;
        long long pos = -1;
        info >> key >> pos;
        readOnce = key == "pos:" && pos == (long long)rows.size();
      }
      if (!readOnce) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Same length, another value in the middle.
    std::string changed = rows;
    changed.replace(changed.find("\np1500,"), 7, "\np9999,");
    std::ofstream(csv_, std::ios::binary | std::ios::in | std::ios::out)
        .write(changed.data(), std::streamsize(changed.size()));
    lock.Release();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ASSERT_TRUE(readOnce);
    const auto e = cvtest::ReadFileBytes(err);
    const std::string message(e.begin(), e.end());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << message;
    EXPECT_NE(message.find("changed while it was being appended"), std::string::npos) << message;
    if (shared) {
      EXPECT_NE(message.find("appended 3000 records as read the second time"), std::string::npos) << message;
    } else {
      EXPECT_NE(message.find("the table is unchanged"), std::string::npos) << message;
      EXPECT_TRUE(Files(paths_) == before);
    }
    ExpectSound();
  }
}

// An NTX or NDX file made for another table names a field this one lacks:
// reindex refuses it with the file as it was, and hands the sorter no key
// to copy (the sanitizers saw a copy from a null pointer).
TEST(ReindexForeignIndex, AKeyOfAnotherTableIsRefusedCleanly) {
  for (const char* extension : {"NDX", "NTX"}) {
    SCOPED_TRACE(extension);
    cvtest::TempDir dir;
    const std::string mine = dir.File("A.DBF"), other = dir.File("B.DBF"), csv = dir.File("b.csv");
    const std::string index = dir.File(std::string("K.") + extension);
    ASSERT_EQ(Create(mine, {"NAME;C;10"}).Status, 0);
    ASSERT_EQ(Create(other, {"OTHER;C;10"}).Status, 0);
    WriteText(csv, "OTHER\nx\ny\n");
    ASSERT_EQ(RunCvdbf({"append", other, "--csv", csv}).Status, 0);
    ASSERT_EQ(RunCvdbf({"index", mine, "--file", index, "--key", "NAME"}).Status, 0);
    const auto before = cvtest::ReadFileBytes(index);
    const ToolResult r = RunCvdbf({"reindex", other, "--index", index});
    EXPECT_EQ(r.Status, 3);
    EXPECT_NE(r.Err.find("unknown name NAME"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("runtime error"), std::string::npos) << r.Err;
    EXPECT_EQ(cvtest::ReadFileBytes(index), before);
  }
}

}  // namespace
