#pragma once
// Keeps the webview on the application's own page: navigation to any other address is
// refused (files dropped on the window included), and no new window is ever created.
// A click on a link that opens a new window, to a web, mail or telephone address, is handed
// to the system's handler instead.
#include <webkit2/webkit2.h>

namespace vantrel::shell::gtk {

void guard_navigation(WebKitWebView* view);

}  // namespace vantrel::shell::gtk
