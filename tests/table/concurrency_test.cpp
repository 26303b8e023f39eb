// Real processes sharing one table with two MDX tags: four writers under each
// locking protocol, cvdbf append processes side by side, and a writer killed
// in the middle of its work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/strings.h"
#include "engine/storage/tablebuilder.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/table/built_table.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

constexpr uint8_t kShared = 0x42;
constexpr int kWriters = 4;
constexpr int kPerWriter = 2500;

// The text a writer stores: who wrote it, its sequence number, how often it
// was rewritten, and a checksum of the three, so that a torn or mixed record
// shows.
std::string Payload(char who, int seq, int gen) {
  const uint64_t sum = (uint64_t(seq) * 31 + uint64_t(gen) * 7 + uint64_t(who)) * 2654435761u % 100000000u;
  char text[32];
  std::snprintf(text, sizeof text, "%c-%06d-%d-%08llu", who, seq, gen, static_cast<unsigned long long>(sum));
  return text;
}

void ChildError(int32_t code, int32_t subCode, const char* info) {
  if (subCode == scInform) return;
  std::fprintf(stderr, "writer: engine error %d, subcode %d, %s\n", code, subCode, info ? info : "");
  _exit(3);
}

class SharedTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cvtabletest::BuildTable(
        table_, TcvDBFTypes::DBaseIV,
        {{"WHO", 'C', 1}, {"SEQ", 'N', 6}, {"TEXT", 'C', 20}, {"GEN", 'N', 2}, {"FLAG", 'L', 1}}));
    TcvTableHandler t(table_, 0x02);
    ASSERT_TRUE(t.OpenTable());
    t.CreateIndex("T.MDX", "WHOSEQ", "WHO+STR(SEQ,6)", "", 1, 0);
    t.CreateIndex("T.MDX", "TEXT", "TEXT", "FLAG", 1, 1);
    ASSERT_TRUE(errors_.Reports().empty());
  }

  // A fresh record of the writer `who`, as it first writes it, in the buffer.
  static void PutRecord(TcvTableHandler& t, char who, int seq) {
    t.BlankRecord();
    t.PutText(1, std::string(1, who));
    t.PutNumber(2, seq);
    t.PutText(3, Payload(who, seq, 0));
    t.PutNumber(4, 0);
    t.PutLogical(5, true);
  }

  // Another program's append of the first record of `who`, with its index entries.
  bool AppendFirstRecordOf(char who) {
    TcvTableHandler t(table_, kShared);
    if (!t.OpenTable() || t.OpenIndexFile("T.MDX") != 0) return false;
    PutRecord(t, who, 1);
    return t.Append();
  }

  // The rows of writer `who` for cvdbf append, records 1..rows as first
  // written, in a CSV file of the writer's name; its path.
  std::string WriterInput(char who, int rows) const {
    std::string csv = "WHO,SEQ,TEXT,GEN,FLAG\n";
    for (int seq = 1; seq <= rows; ++seq)
      csv += std::string(1, who) + "," + std::to_string(seq) + "," + Payload(who, seq, 0) + ",0,T\n";
    const std::string input = dir_.File(std::string(1, who) + ".csv");
    cvtest::WriteText(input, csv);
    return input;
  }

  // The body of one writer process: appends its records and rewrites every
  // tenth one, five records after it was written; every twentieth leaves the
  // FOR condition of the tag TEXT then. Half of the writers move in the order
  // of TEXT, as a program showing the table would, the others of WHOSEQ.
  // Never returns.
  [[noreturn]] void Writer(char who, TcvLokProtocol protocol, int count, bool slow) {
    cvErrorProc = ChildError;
    cvLockRetrySeconds = 30;  // four processes under the sanitizers: waiting is no failure here
    TcvTableHandler t(table_, kShared);
    if (t.ObjType != otTableHandler || !t.OpenTable()) _exit(4);
    t.SetLockProtocol(uint8_t(protocol));
    if (t.OpenIndexFile("T.MDX") != 0) _exit(5);
    if (t.SelectTag((who - 'A') % 2 == 0 ? "TEXT" : "WHOSEQ", false) != 1) _exit(9);
    std::vector<int32_t> mine;
    for (int seq = 1; seq <= count; ++seq) {
      PutRecord(t, who, seq);
      if (!t.Append()) _exit(6);
      mine.push_back(t.CurrentRecord);
      if (seq > 5 && (seq - 5) % 10 == 0) {
        const int old = seq - 5;
        if (!t.GoTo(mine[size_t(old - 1)])) _exit(7);
        t.PutText(3, Payload(who, old, 1));
        t.PutNumber(4, 1);
        t.PutLogical(5, old % 20 != 0);
        if (!t.WriteRecord(mine[size_t(old - 1)])) _exit(8);
      }
      if (slow) usleep(200);
    }
    t.Close();
    _exit(0);
  }

  pid_t Fork(char who, TcvLokProtocol protocol, int count, bool slow = false) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) Writer(who, protocol, count, slow);
    return pid;
  }

  static int Wait(pid_t pid) {
    if (pid <= 0) return -1;  // the fork failed: nothing to wait for
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Every record whole and as its writer left it; answers the records by writer.
  std::map<char, std::set<int>> ReadBack(int perWriter, bool complete) {
    std::map<char, std::set<int>> seen;
    TcvTableHandler t(table_, 0x00);
    EXPECT_EQ(t.ObjType, otTableHandler);
    EXPECT_TRUE(t.OpenTable());
    t.UseDeleted = true;
    for (int32_t r = 1; r <= t.RecordCount; ++r) {
      EXPECT_TRUE(t.GoTo(r));
      const char who = t.GetText(1)[0];
      const int seq = int(t.GetNumber(2));
      const int gen = int(t.GetNumber(4));
      EXPECT_FALSE(t.IsDeleted()) << r;
      EXPECT_TRUE(who >= 'A' && who < 'A' + kWriters) << r;
      EXPECT_GE(seq, 1) << r;
      EXPECT_LE(seq, perWriter) << r;
      EXPECT_EQ(std::string(TrimRight(t.GetText(3))), Payload(who, seq, gen)) << "record " << r;
      if (complete) {
        const bool rewritten = seq % 10 == 0 && seq + 5 <= perWriter;
        EXPECT_EQ(gen, rewritten ? 1 : 0) << "record " << r;
        EXPECT_EQ(t.GetLogical(5), !rewritten || seq % 20 != 0) << "record " << r;
      }
      EXPECT_TRUE(seen[who].insert(seq).second) << "record " << r << " repeats " << who << seq;
    }
    return seen;
  }

  void ExpectCheckSound() {
    const cvtest::ToolResult check = cvtest::RunCvdbf({"check", table_, "--index", "T.MDX"});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  }

  void RunFourWriters(TcvLokProtocol protocol) {
    std::vector<pid_t> pids;
    for (int i = 0; i < kWriters; ++i) pids.push_back(Fork(char('A' + i), protocol, kPerWriter));
    for (const pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);
    const auto seen = ReadBack(kPerWriter, true);
    size_t total = 0;
    for (const auto& [who, seqs] : seen) {
      EXPECT_EQ(seqs.size(), size_t(kPerWriter)) << who;
      total += seqs.size();
    }
    EXPECT_EQ(total, size_t(kWriters * kPerWriter));
    const auto bytes = cvtest::ReadFileBytes(table_);
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(cvbytes::GetU32LE(&bytes[4]), uint32_t(kWriters * kPerWriter));
    EXPECT_EQ(bytes.back(), 0x1A);
    ExpectCheckSound();
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::string table_ = dir_.File("T.DBF");
};

TEST_F(SharedTableTest, FourWritersUnderTheDBaseIVProtocol) { RunFourWriters(TcvLokProtocol::DB4Lock); }

TEST_F(SharedTableTest, FourWritersUnderTheClipperProtocol) { RunFourWriters(TcvLokProtocol::ClipLock); }

TEST_F(SharedTableTest, FourWritersUnderTheFoxProProtocol) { RunFourWriters(TcvLokProtocol::FoxLock); }

TEST_F(SharedTableTest, FourWritersUnderTheDefaultProtocol) { RunFourWriters(TcvLokProtocol::Default); }

TEST_F(SharedTableTest, CvdbfAppendProcessesSideBySide) {
  constexpr int kRows = 400;
  std::vector<std::string> inputs;
  for (int i = 0; i < kWriters; ++i) {
    inputs.push_back(WriterInput(char('A' + i), kRows));
  }
  std::vector<std::thread> runs;
  std::vector<cvtest::ToolResult> results(kWriters);
  for (int i = 0; i < kWriters; ++i)
    runs.emplace_back([&, i] {
      results[size_t(i)] = cvtest::RunCvdbf({"append", table_, "--csv", inputs[size_t(i)], "--index", "T.MDX"});
    });
  for (auto& r : runs) r.join();
  for (const auto& r : results) EXPECT_EQ(r.Status, 0) << r.Err;
  const auto seen = ReadBack(kRows, false);
  for (const auto& [who, seqs] : seen) EXPECT_EQ(seqs.size(), size_t(kRows)) << who;
  EXPECT_EQ(seen.size(), size_t(kWriters));
  ExpectCheckSound();
}

TEST_F(SharedTableTest, AWriterKilledMidwayLeavesWholeRecords) {
  const pid_t pid = Fork('A', TcvLokProtocol::DB4Lock, 1000000, true);
  ASSERT_GT(pid, 0);
  // Let it write until 300 records are in, however slow the machine, then
  // kill it wherever it is. The wait is for progress, not for time: it ends
  // early only when the writer died by itself.
  const off_t header = 32 + 5 * 32 + 1;
  const off_t record = 1 + 1 + 6 + 20 + 2 + 1;
  for (;;) {
    struct stat st;
    if (stat(table_.c_str(), &st) == 0 && st.st_size > header + 300 * record) break;
    int early = 0;
    ASSERT_EQ(waitpid(pid, &early, WNOHANG), 0) << "the writer ended by itself";
    usleep(5000);
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const auto seen = ReadBack(1000000, false);
  ASSERT_EQ(seen.size(), 1u);
  const std::set<int>& seqs = seen.at('A');
  EXPECT_GE(seqs.size(), 300u);
  EXPECT_EQ(*seqs.rbegin(), int(seqs.size()));  // no gap: records 1..n, each whole

  const cvtest::ToolResult reindex = cvtest::RunCvdbf({"reindex", table_, "--index", "T.MDX"});
  EXPECT_EQ(reindex.Status, 0) << reindex.Err;
  ExpectCheckSound();
  // And the table takes new records with their index entries again.
  ASSERT_TRUE(AppendFirstRecordOf('B'));
  ExpectCheckSound();
  EXPECT_TRUE(errors_.Reports().empty());
}

// A tag added by cvdbf index while a per-record cvdbf append keeps the same
// MDX up to date: the build holds the whole index file, the append each
// record's index lock, so they take turns. Each ends cleanly (done, or a
// lock conflict reported with exit 3) and the file is sound.
TEST_F(SharedTableTest, CvdbfIndexWhileCvdbfAppendRuns) {
  constexpr int kRows = 300;
  const char* const tags[] = {"EXTRA1", "EXTRA2", "EXTRA3"};
  int appended = 0;
  for (int round = 0; round < int(std::size(tags)); ++round) {
    SCOPED_TRACE(tags[round]);
    const char who = char('A' + round);
    const std::string input = WriterInput(who, kRows);
    cvtest::ToolResult append, index;
    std::thread appender([&] {
      append = cvtest::RunCvdbf({"append", table_, "--csv", input, "--index", "T.MDX", "--lock", "dbase4"});
    });
    std::thread indexer([&] {
      usleep(useconds_t(20000 * round));  // a build early, midway and late in the run
      index = cvtest::RunCvdbf(
          {"index", table_, "--file", dir_.File("T.MDX"), "--tag", tags[round], "--key", "TEXT+STR(SEQ,6)"});
    });
    appender.join();
    indexer.join();
    for (const cvtest::ToolResult* r : {&append, &index}) {
      if (r->Status == 0) continue;
      EXPECT_EQ(r->Status, 3) << r->Out << r->Err;
      EXPECT_NE(r->Err.find("33"), std::string::npos) << "not a lock conflict: " << r->Err;
    }
    if (append.Status == 0) appended += kRows;
    const auto seen = ReadBack(kRows, false);
    if (append.Status == 0) {
      EXPECT_EQ(seen.count(who) ? seen.at(who).size() : 0u, size_t(kRows));
    }
    ExpectCheckSound();
  }
  EXPECT_GT(appended, 0);
}

// A tag is built from the records as they stand once the index file is held,
// not as they stood when the builder opened the table: a record another
// program appended in between is in the file's other tags and must be in the
// new one too.
TEST_F(SharedTableTest, ATagBuiltAfterAnotherAppendHoldsItsRecord) {
  TcvTableHandler builder(table_, kShared);
  ASSERT_TRUE(builder.OpenTable());
  ASSERT_TRUE(AppendFirstRecordOf('B'));
  builder.CreateIndex("T.MDX", "EXTRA", "TEXT+STR(SEQ,6)", "", 1, 0);
  builder.Close();
  EXPECT_TRUE(errors_.Reports().empty());
  ExpectCheckSound();
}

// cvdbf append without --lock locks the table by the protocol that
// per-record runs default to: run beside append --lock dbase4, no row is
// lost, repeated or torn, and the header counts every row.
TEST_F(SharedTableTest, CvdbfAppendWithAndWithoutLockInterlock) {
  // Without an index file: a run without --index keeps none up to date.
  std::filesystem::remove(dir_.File("T.MDX"));
  auto header = cvtest::ReadFileBytes(table_);
  header[28] = 0;  // no production index
  cvtest::WriteFileBytes(table_, header);
  constexpr int kRows = 400;
  std::vector<std::string> inputs;
  for (int i = 0; i < 2; ++i) {
    inputs.push_back(WriterInput(char('A' + i), kRows));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    cvtest::ToolResult whole, perRecord;
    std::thread a([&] { perRecord = cvtest::RunCvdbf({"append", table_, "--csv", inputs[0], "--lock", "dbase4"}); });
    std::thread b([&] {
      usleep(useconds_t(15000 * round));
      whole = cvtest::RunCvdbf({"append", table_, "--csv", inputs[1]});
    });
    a.join();
    b.join();
    EXPECT_EQ(perRecord.Status, 0) << perRecord.Err;
    EXPECT_EQ(whole.Status, 0) << whole.Err;
  }
  TcvTableHandler t(table_, 0x00);
  ASSERT_TRUE(t.OpenTable());
  std::map<char, std::map<int, int>> times;
  for (int32_t r = 1; r <= t.RecordCount; ++r) {
    ASSERT_TRUE(t.GoTo(r));
    const char who = t.GetText(1)[0];
    const int seq = int(t.GetNumber(2));
    EXPECT_EQ(std::string(TrimRight(t.GetText(3))), Payload(who, seq, 0)) << "record " << r;
    ++times[who][seq];
  }
  t.Close();
  const auto bytes = cvtest::ReadFileBytes(table_);
  EXPECT_EQ(cvbytes::GetU32LE(&bytes[4]), uint32_t(2 * 3 * kRows));
  EXPECT_EQ(bytes.size(), size_t(32 + 5 * 32 + 1) + size_t(2 * 3 * kRows) * 31 + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  for (const char who : {'A', 'B'}) {
    ASSERT_EQ(times[who].size(), size_t(kRows)) << who;
    for (const auto& [seq, n] : times[who]) EXPECT_EQ(n, 3) << who << seq;
  }
  // Every record reads whole through an index built over the result.
  ASSERT_EQ(
      cvtest::RunCvdbf({"index", table_, "--file", dir_.File("T.MDX"), "--tag", "WHOSEQ", "--key", "WHO+STR(SEQ,6)"})
          .Status,
      0);
  ExpectCheckSound();
}

}  // namespace
