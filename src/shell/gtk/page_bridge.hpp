#pragma once
// The page's side of the bridge: window.webkit.messageHandlers.vantrel.postMessage({cmd, args})
// gives the page a Promise, resolved with the command's compact JSON as a string or rejected
// with its error text. Events from the core are delivered to the page's listeners.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/command_router.hpp"
#include "shell/event_listeners.hpp"

namespace vantrel::shell::gtk {

inline constexpr const char* kMessageHandlerName = "vantrel";

class PageBridge {
 public:
  // Registers the message handler on `view`'s content manager. Main thread only.
  PageBridge(WebKitWebView* view, std::string window_label, CommandRouter& router,
             EventListeners& listeners);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Runs the listeners of `event` in the page. Main thread only.
  void deliver_event(const std::string& event, const std::string& payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);

  WebKitWebView* view_;
  WebKitUserContentManager* manager_;  // referenced for the bridge's life
  std::string window_label_;
  CommandRouter& router_;
  EventListeners& listeners_;
  gulong handler_id_ = 0;
};

}  // namespace vantrel::shell::gtk
