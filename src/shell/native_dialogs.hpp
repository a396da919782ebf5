#pragma once
// The native dialogs that the page's platform commands open, answered asynchronously.
#include <functional>
#include <optional>
#include <string>

namespace vantrel::shell {

struct FolderPickRequest {
  std::string title;
  bool directory = true;  // false picks a file
};

struct ConfirmRequest {
  std::string message;
  std::string title;
  std::string kind;  // "warning", "info", "error"
};

class NativeDialogs {
 public:
  virtual ~NativeDialogs() = default;
  // Answers with the chosen path, or nothing when the user cancels.
  virtual void pick_folder(const FolderPickRequest& request,
                           std::function<void(std::optional<std::string>)> done) = 0;
  // Answers true for OK and false otherwise.
  virtual void confirm(const ConfirmRequest& request, std::function<void(bool)> done) = 0;
};

}  // namespace vantrel::shell
