#pragma once
// Variables the toolkit and the webview read while they start. The page is drawn without GPU
// compositing, so GTK's OpenGL probe, WebKit's DMA-BUF renderer and WebKit's question to the
// display which render node the page's process should use only load the system's GL driver
// into this process: time on the way to the first paint and memory for as long as the
// program runs. They are answered for the start and taken out of the environment again once
// the page's processes are running, so that programs started later (git, ssh, the system's
// opener) never inherit them. A variable the user set keeps the user's value.
// The page's processes also start with a font configuration that spares the web view its slow
// lookups of the page's font families this machine lacks (FONTCONFIG_FILE, see page_fonts.hpp).
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::shell {

// Variable names, each with the value the start uses.
using StartVariables = std::vector<std::pair<std::string, std::string>>;

// The render node the page's process is given: the lowest-numbered "renderD<N>" in `dri`, or
// `dri`/renderD128, the first number the kernel hands out, when there is none (then GPU
// paths find no device there, as they would find none through the display).
std::string render_node_for_pages(const std::filesystem::path& dri = "/dev/dri");

// The variables of the start; `page_fonts` names the page's font configuration, when planned.
StartVariables start_only_variables(const std::optional<std::filesystem::path>& page_fonts = std::nullopt);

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
  // Removes `name` now if this object set it.
  void restore(const std::string& name);

 private:
  std::vector<std::string> set_;
};

}  // namespace vantrel::shell
