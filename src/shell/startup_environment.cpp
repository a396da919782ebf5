#include "shell/startup_environment.hpp"

#include <cstdlib>

namespace vantrel::shell {

StartupEnvironment::StartupEnvironment(const StartVariables& variables) {
  for (const auto& [name, value] : variables) {
    if (std::getenv(name.c_str()) != nullptr) continue;
    if (::setenv(name.c_str(), value.c_str(), 0) == 0) set_.push_back(name);
  }
}

void StartupEnvironment::restore() {
  for (const auto& name : set_) ::unsetenv(name.c_str());
  set_.clear();
}

}  // namespace vantrel::shell
