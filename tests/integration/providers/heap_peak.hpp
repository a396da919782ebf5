#pragma once
// Counts what each thread holds through operator new (this test program replaces the global
// operator new and delete), so a test can bound the most one call needs at once: a figure
// that, unlike the resident set, is the same on every run and under any load.
#include <cstddef>

namespace vantrel::test {

class HeapPeak {
 public:
  // Starts from what this thread holds now.
  HeapPeak();
  // The most this thread has held at once since, above what it held at the start.
  std::size_t bytes() const;

 private:
  std::size_t start_;
};

}  // namespace vantrel::test
