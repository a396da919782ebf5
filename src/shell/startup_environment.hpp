#pragma once
// Variables the toolkit and the webview read while they start. The page is drawn without GPU
// compositing, so GTK's OpenGL probe and WebKit's DMA-BUF renderer only load the system's GL
// driver into our processes: time on the way to the first paint and memory for as long as the
// program runs. Both are turned off for the start and taken out of the environment again
// once the page's processes are running, so that programs started later (git, ssh, the
// system's opener) never inherit them. A variable the user set keeps the user's value.
#include <string>
#include <utility>
#include <vector>

namespace vantrel::shell {

// Variable names, each with the value the start uses.
using StartVariables = std::vector<std::pair<std::string, std::string>>;

inline const StartVariables& start_only_variables() {
  static const StartVariables variables = {
      {"GDK_GL", "disable"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
  };
  return variables;
}

class StartupEnvironment {
 public:
  // Sets the variables that are not set yet. Adding to the environment is safe only while
  // the process has a single thread: construct this first thing.
  explicit StartupEnvironment(const StartVariables& variables = start_only_variables());
  ~StartupEnvironment() { restore(); }
  StartupEnvironment(const StartupEnvironment&) = delete;
  StartupEnvironment& operator=(const StartupEnvironment&) = delete;

  // Removes the variables this object set; the others stay. Safe to call more than once.
  void restore();

 private:
  std::vector<std::string> set_;
};

}  // namespace vantrel::shell
