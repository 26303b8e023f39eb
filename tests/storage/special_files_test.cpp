// Names of things that are no regular file: refused at once, never waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "tests/support/testing.h"

namespace {

// Runs the step against a FIFO and answers how long it took. Should the step
// wait for a writer, one comes after two seconds so that the test still ends.
double SecondsOnFifo(const std::string& fifo, const std::function<void()>& step) {
  std::atomic<bool> done{false};
  std::thread rescue([&] {
    for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done) return;
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  });
  const auto start = std::chrono::steady_clock::now();
  step();
  done = true;
  rescue.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SpecialFileTest, FifoIsRefusedAtOnce) {
  cvtest::TempDir dir;
  const std::string fifo = dir.File("PIPE.DBF");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::function<cvfs::Handle()> open;
  } cases[] = {
      {"read", [&] { return cvfs::Open(fifo, cvfs::fmRead); }},
      {"read-write", [&] { return cvfs::Open(fifo, cvfs::fmReadWrite); }},
      {"create", [&] { return cvfs::Create(fifo); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cvfs::Handle h = 0;
    EXPECT_LT(SecondsOnFifo(fifo, [&] { h = c.open(); }), 1.0);
    EXPECT_EQ(h, cvfs::kInvalidHandle);
    EXPECT_EQ(cvfs::LastError(), 5);
    if (h != cvfs::kInvalidHandle) cvfs::Close(h);
  }
}

TEST(SpecialFileTest, TableOnAFifoIsNotOpened) {
  cvtest::TempDir dir;
  const std::string fifo = dir.File("PIPE.DBF");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cvtest::ErrorRecorder errors;
  EXPECT_LT(SecondsOnFifo(fifo,
                          [&] {
                            TcvDBFFile table(fifo, cvfs::fmRead);
                            EXPECT_NE(table.ObjType, otDBFFile);
                          }),
            1.0);
  ASSERT_FALSE(errors.Reports().empty());
  EXPECT_EQ(errors.Reports().front().Code, 5);
}

}  // namespace
