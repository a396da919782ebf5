/*
 * Settles the navigations the web view asks about: in the view, with the desktop's handler, or not
 * at all. guard_navigation connects two signals; on_decide_policy sorts requests by kind and
 * address, and on_create turns down new views. Nothing is kept between calls.
 */
#include "shell/gtk/navigation_guard.hpp"

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "util/log.hpp"
#include "util/start_only_environment.hpp"

namespace vantrel::shell::gtk {
namespace {

// The system's handler starts without the variables set for this program's start only.
GObjectPtr<GAppLaunchContext> launch_context() {
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  // Changes only the environment the launched program gets; this process keeps its own variables.
  for (const std::string& name : start_only_names_now()) g_app_launch_context_unsetenv(context.get(), name.c_str());
  return context;
}

bool is_external_link(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://") ||
         uri.starts_with("mailto:") || uri.starts_with("tel:");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);

  // A null address fails this test and is refused below. So is an application address asked for in
  // a new window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_address(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Settled before the launch, so the view stays on its page even when no handler starts.
  webkit_policy_decision_ignore(decision);
  // It takes a real click: an https link that opens a new window goes to the system, while the
  // same link followed in place, or opened by a script without a click, is refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && uri && is_external_link(uri) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action)) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, launch_context().get(), &error)) {
      log::app().warn("Failed to open a link with the system: {}", error ? error->message : "");
      g_clear_error(&error);
    }
    return TRUE;
  }
  log::app().warn("Refused a navigation away from the application's page");
  return TRUE;
}

// Without a returned view, WebKit opens no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void guard_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace vantrel::shell::gtk
