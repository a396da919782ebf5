/*
 * Reads preset dialog answers from the environment and wraps the real dialogs so that those
 * answers are used. The hooks pass by value from read_test_hooks to with_test_answers, which hands
 * the real dialogs back unwrapped when automation is off.
 */
#include "shell/test_hooks.hpp"

#include <cstdlib>
#include <string_view>

namespace vantrel::shell {
namespace {

// Decides for each request between the preset answer and `real_`, which it owns. A preset answer
// calls `done` before the method returns.
class AnsweringDialogs final : public NativeDialogs {
 public:
  AnsweringDialogs(TestHooks hooks, std::unique_ptr<NativeDialogs> real)
      : hooks_(std::move(hooks)), real_(std::move(real)) {}

  void pick_folder(const FolderPickRequest& request,
                   std::function<void(std::optional<std::string>)> done) override {
    if (!hooks_.pick_folder) return real_->pick_folder(request, std::move(done));
    // An empty answer differs from an absent one: it reports a cancelled pick, whereas absence
    // opens the real picker.
    if (hooks_.pick_folder->empty()) return done(std::nullopt);
    done(*hooks_.pick_folder);
  }

  void confirm(const ConfirmRequest& request, std::function<void(bool)> done) override {
    if (!hooks_.confirm) return real_->confirm(request, std::move(done));
    done(*hooks_.confirm);
  }

 private:
  TestHooks hooks_;
  std::unique_ptr<NativeDialogs> real_;
};

}  // namespace

TestHooks read_test_hooks(const char* (*lookup)(const char*)) {
  auto get = [&](const char* name) -> const char* {
    return lookup ? lookup(name) : std::getenv(name);
  };
  TestHooks hooks;
  const char* automation = get("VANTREL_AUTOMATION");
  hooks.automation = automation && std::string_view(automation) == "1";
  if (!hooks.automation) return hooks;
  if (const char* folder = get("VANTREL_TEST_PICK_FOLDER")) hooks.pick_folder = folder;
  if (const char* confirm = get("VANTREL_TEST_CONFIRM")) {
    const std::string_view answer(confirm);
    // Any other value, such as "0", still counts as an answer, namely false, so no real dialog
    // opens.
    hooks.confirm = answer == "1" || answer == "true" || answer == "yes";
  }
  return hooks;
}

std::unique_ptr<NativeDialogs> with_test_answers(TestHooks hooks,
                                                 std::unique_ptr<NativeDialogs> real) {
  if (!hooks.automation) return real;
  return std::make_unique<AnsweringDialogs>(std::move(hooks), std::move(real));
}

}  // namespace vantrel::shell
