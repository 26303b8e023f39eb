// Helpers of the dataset tests.
#pragma once

#include <unistd.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "dataset/corvanedataset.h"
#include "platform/db/dberrors.h"
#include "tests/support/testing.h"

namespace dscore {

// The message of the exception op raises ("ERunError <code>" for a run-time
// error), "" when it raises none.
template <typename Op>
std::string Raised(Op op) {
  try {
    op();
  } catch (const cvdb::ERunError& e) {
    return "ERunError " + std::to_string(e.Code());
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// A dataset on dir/table, opened.
inline std::unique_ptr<TCorvaneDataSet> OpenDataSet(const std::string& dir, const std::string& table,
                                                    bool useDeleted = false) {
  auto ds = std::make_unique<TCorvaneDataSet>();
  ds->SetDatabaseName(dir);
  ds->SetTableName(table);
  ds->SetUseDeleted(useDeleted);
  ds->Open();
  return ds;
}

// The stored bytes of record k, deletion flag first, as the file holds them.
inline std::string StoredRecord(const std::string& path, int32_t k) {
  const std::vector<uint8_t> b = cvtest::ReadFileBytes(path);
  const size_t header = size_t(b[8] | (b[9] << 8)), length = size_t(b[10] | (b[11] << 8));
  const size_t at = header + size_t(k - 1) * length;
  if (at + length > b.size()) return {};
  return std::string(b.begin() + long(at), b.begin() + long(at + length));
}

// Runs the test body with the current directory changed, then changes back.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) previous_ = buf;
    if (chdir(dir.c_str()) != 0) previous_.clear();
  }
  ~InDirectory() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::terminate();
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string previous_;
};

}  // namespace dscore
