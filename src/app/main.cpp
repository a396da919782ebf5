#include <cstdio>

#include "app/setup.hpp"

int main() {
  auto ok = vantrel::setup_app();
  if (!ok) {
    std::fprintf(stderr, "error while running the setup step: %s\n", ok.error().c_str());
    return 1;
  }
  return 0;
}
