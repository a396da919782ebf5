#pragma once
// Sets or removes one environment variable for the length of a scope and puts the old value
// back when the scope ends.
#include <optional>
#include <string>

namespace vantrel::test {

class ScopedEnv {
 public:
  // `value` nullopt removes the variable for the scope.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace vantrel::test
