#pragma once
// Variables the toolkit and the webview read while they start. The page is drawn without GPU
// compositing, so GTK's OpenGL probe, WebKit's DMA-BUF renderer and WebKit's question to the
// display which render node the page's process should use only load the system's GL driver
// into this process: time on the way to the first paint and memory for as long as the
// program runs. They are answered for the start, while the process has a single thread, and
// listed as start-only (util/start_only_environment.hpp), so that programs started later (git,
// ssh, the system's opener) never inherit them. A variable the user set keeps the user's
// value and is passed on as before.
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

// Sets the variables that are not set yet and lists them as start-only; answers their names.
// Changing the environment is safe only while the process has a single thread: call this
// first thing, once.
std::vector<std::string> set_start_only_environment(const StartVariables& variables = start_only_variables());

}  // namespace vantrel::shell
