#pragma once
// The one window "main": a native frame holding the webview that shows the embedded page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_context.hpp"

namespace vantrel::shell::gtk {

struct MainWindow {
  GtkWindow* window;    // owned by GTK; destroying it ends the main loop
  WebKitWebView* view;  // inside the window
};

// What the window shows before the page paints: its background colour ("#rrggbb") and a
// script run at the start of the page's document.
struct FirstLook {
  std::string background;
  std::string document_start_script;
};

// Builds the window from the context's settings, with a webview on `web_context` (under
// automation control when `automation` is set). Neither shown nor loaded yet.
MainWindow create_main_window(const AppContext& context, WebKitWebContext* web_context,
                              bool automation, const FirstLook& look);

// Shows the window with the keyboard focus in its webview.
void show_main_window(const MainWindow& main);

// The address of the window's page on the application's origin.
std::string page_address(const WindowSettings& window);

}  // namespace vantrel::shell::gtk
