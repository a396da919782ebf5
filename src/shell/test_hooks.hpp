#pragma once
// The test hooks a WebDriver session relies on. They are read from the environment once at
// start-up and take effect only with VANTREL_AUTOMATION=1:
//   VANTREL_TEST_PICK_FOLDER  the folder picker's answer (empty: cancelled)
//   VANTREL_TEST_CONFIRM      the confirmation's answer ("1", "true" or "yes": OK)
#include <memory>
#include <optional>
#include <string>

#include "shell/native_dialogs.hpp"

namespace vantrel::shell {

struct TestHooks {
  bool automation = false;
  std::optional<std::string> pick_folder;
  std::optional<bool> confirm;
};

// Reads the hooks through `lookup` (getenv by default). Without automation, nothing else is read.
TestHooks read_test_hooks(const char* (*lookup)(const char*) = nullptr);

// Dialogs that answer from the hooks where they give an answer and open `real` otherwise.
std::unique_ptr<NativeDialogs> with_test_answers(TestHooks hooks, std::unique_ptr<NativeDialogs> real);

}  // namespace vantrel::shell
