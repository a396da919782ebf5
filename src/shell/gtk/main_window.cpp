#include "shell/gtk/main_window.hpp"

#include <string>

#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace vantrel::shell::gtk {

std::string page_address(const WindowSettings& window) { return kAppOrigin + window.url; }

MainWindow create_main_window(const AppContext& context, WebKitWebContext* web_context,
                              bool automation) {
  const WindowSettings& settings = context.window;
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The title is set once and never follows the page's document title.
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  GdkGeometry limits{};
  limits.min_width = settings.min_width;
  limits.min_height = settings.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_position(window, settings.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);

  const auto icon_bytes = context.window_icon_rgba;
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
      icon_bytes.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize, kWindowIconSize,
      kWindowIconSize * 4, nullptr, nullptr));
  gtk_window_set_icon(window, icon.get());

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content.get(),
                                            "is-controlled-by-automation", automation ? TRUE : FALSE,
                                            nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return {window, view};
}

}  // namespace vantrel::shell::gtk
