// A table handler that remembers the progress calls its long operations make.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/table/tablehandler.h"

namespace cvtabletest {

class ProgressHandler : public TcvTableHandler {
 public:
  using TcvTableHandler::TcvTableHandler;
  void StatusHook(int32_t a, int32_t b, int32_t c) override { Calls.push_back({a, b, c}); }
  std::vector<std::array<int32_t, 3>> Calls;
};

}  // namespace cvtabletest
