// How many times this test program has asked for heap memory, for tests that
// show a piece of work allocates nothing.
#pragma once

#include <cstddef>

namespace cvtest {

size_t AllocationCount();

}  // namespace cvtest
