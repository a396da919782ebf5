#pragma once
// Hands work to the GTK main thread: the only thread that may touch the window and webview.
#include <functional>

namespace vantrel::shell::gtk {

// Runs `task` on the main loop's thread, later; callable from any thread.
void post_to_main_thread(std::function<void()> task);

}  // namespace vantrel::shell::gtk
