/*
 * Builds the top-level window and its web view, ready to be shown but with no page loaded.
 * create_main_window applies the size, frame and icon settings, prepares the content manager,
 * creates the view with it, paints both backgrounds and puts the view in the window. The start
 * script goes into the manager before the view exists, so it is in place for the first document.
 * show_main_window and page_address serve the steps that follow.
 */
#include "shell/gtk/main_window.hpp"

#include <string>

#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace vantrel::shell::gtk {
namespace {

// The window and the webview show the page's background from the first frame, before the
// page's process has drawn anything.
void paint_background(GtkWindow* window, WebKitWebView* view, const std::string& colour) {
  GdkRGBA rgba{};
  // A colour GDK cannot parse leaves both with their default background, and its text never
  // reaches the style rule below.
  if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  const std::string rule = "window { background-color: " + colour + "; }";
  if (gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

}  // namespace

std::string page_address(const WindowSettings& window) { return kAppOrigin + window.url; }

MainWindow create_main_window(const AppContext& context, WebKitWebContext* web_context,
                              bool automation, const FirstLook& look) {
  const WindowSettings& settings = context.window;
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The title is set once and never follows the page's document title.
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  GdkGeometry limits{};
  limits.min_width = settings.min_width;
  limits.min_height = settings.min_height;
  // Only the minimum size is flagged, so GTK ignores the other, zeroed fields.
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_position(window, settings.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);

  const auto icon_bytes = context.window_icon_rgba;
  // The pixbuf reads these pixels in place without copying them, so they must outlive the icon.
  // Rows are packed at four bytes a pixel: a size of 32 would mean a stride of 128 and 4096 bytes
  // in all.
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
      icon_bytes.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize, kWindowIconSize,
      kWindowIconSize * 4, nullptr, nullptr));
  gtk_window_set_icon(window, icon.get());

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (!look.document_start_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(
        look.document_start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  // These three properties can be set only at construction, so they cannot move to setters after
  // this call.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content.get(),
                                            "is-controlled-by-automation", automation ? TRUE : FALSE,
                                            nullptr));
  // One small local page needs no GPU compositing; without it the page's process holds less
  // than half the memory and draws its first frame no later.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  paint_background(window, view, look.background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return {window, view};
}

void show_main_window(const MainWindow& main) {
  // GTK 3 widgets start hidden, so the view has to be shown along with the window.
  gtk_widget_show_all(GTK_WIDGET(main.window));
  gtk_widget_grab_focus(GTK_WIDGET(main.view));
}

}  // namespace vantrel::shell::gtk
