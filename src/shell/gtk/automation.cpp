#include "shell/gtk/automation.hpp"

#include <gtk/gtk.h>

#include <cstdio>

namespace vantrel::shell::gtk {
namespace {

struct AutomationTarget {
  WebKitWebView* view;
  AppIdentity identity;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<AutomationTarget*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto* target = static_cast<AutomationTarget*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, target->identity.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(target->identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void allow_automation(WebKitWebContext* context, WebKitWebView* view, const AppIdentity& identity) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // A session's "close window" asks the view to close; it takes the window with it. (Without
  // automation nothing answers that request, so the page's window.close() does nothing.)
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* self, gpointer) {
                     if (GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(self));
                         GTK_IS_WINDOW(window)) {
                       gtk_widget_destroy(window);
                     }
                   }),
                   nullptr);
  // Lives as long as the context: it may start a session at any time.
  auto* target = new AutomationTarget{view, identity};
  g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started), target,
                        [](gpointer data, GClosure*) { delete static_cast<AutomationTarget*>(data); },
                        GConnectFlags(0));
}

}  // namespace vantrel::shell::gtk
