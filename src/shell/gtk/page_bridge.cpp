/*
 * Carries command calls from the page to the CommandRouter, and answers and events back. A message
 * enters at on_message and goes to handle, where it is checked, split into a name and argument
 * JSON and given to the router with a callback. The answer may come after handle has returned, so
 * a shared PendingReply keeps the reply handle and script context alive until finish runs on the
 * main thread. deliver_event goes the opposite way and expects no answer.
 */
#include "shell/gtk/page_bridge.hpp"

#include <atomic>
#include <memory>

#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_thread.hpp"
#include "util/log.hpp"

namespace vantrel::shell::gtk {
namespace {

// One call's reply handle, answered once on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }

  void finish(const Reply& answer) {
    if (answer.ok) {
      GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), answer.body.c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_, answer.body.c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

// Missing, undefined and null all become "{}", as does a value with no JSON form, such as a
// function. Other values pass as they are: args of 5 gives "5", so a command cannot assume an
// object.
std::string property_json(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || jsc_value_is_undefined(value.get()) || jsc_value_is_null(value.get())) return "{}";
  GCharPtr text(jsc_value_to_json(value.get(), 0));
  return text ? std::string(text.get()) : std::string("{}");
}

}  // namespace

PageBridge::PageBridge(WebKitWebView* view, std::string window_label, CommandRouter& router,
                       EventListeners& listeners)
    : view_(view),
      manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)))),
      window_label_(std::move(window_label)),
      router_(router),
      listeners_(listeners) {
  // The detail after "::" has to equal kMessageHandlerName, or no message arrives here. Connecting
  // before registering means no message can come in while nothing listens.
  handler_id_ = g_signal_connect(manager_, "script-message-with-reply-received::vantrel",
                                 G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager_, kMessageHandlerName, nullptr);
}

PageBridge::~PageBridge() {
  // The signal carries this object's raw pointer, so it must be disconnected before the object
  // goes. The reference held on the manager makes that possible even after the view is gone.
  g_signal_handler_disconnect(manager_, handler_id_);
  g_object_unref(manager_);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<PageBridge*>(self)->handle(message, reply);
  return TRUE;
}

void PageBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  // Only the application's own page may call: navigation elsewhere is refused, and this
  // check keeps a page that got in some other way from reaching any command.
  if (!is_app_address(webkit_web_view_get_uri(view_))) {
    pending->finish({false, "Calls are accepted only from the application's own page"});
    return;
  }
  if (!jsc_value_is_object(message)) {
    pending->finish({false, "A command call must be an object {cmd, args}"});
    return;
  }
  GObjectPtr<JSCValue> cmd(jsc_value_object_get_property(message, "cmd"));
  // The name is not converted: a cmd of 5 is refused. An array passes the object test above but is
  // normally refused here, having no cmd.
  if (!cmd || !jsc_value_is_string(cmd.get())) {
    pending->finish({false, "A command call must name its command in cmd"});
    return;
  }
  GCharPtr name(jsc_value_to_string(cmd.get()));
  const std::string args = property_json(message, "args");
  // Shared with the callback, which may outlive this call. It records that an answer is on its
  // way, so a command that answers and then throws does not get a second one from the catch.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  try {
    router_.call({window_label_, true}, name.get(), args, [pending, answered](Reply answer) {
      answered->store(true);
      post_to_main_thread([pending, answer = std::move(answer)] { pending->finish(answer); });
    });
  } catch (const std::exception& e) {
    // A fault inside a command must not take the window down; the call fails instead.
    log::app().error("Command {} failed unexpectedly: {}", name.get(), e.what());
    if (!answered->exchange(true)) pending->finish({false, std::string("Internal error: ") + e.what()});
  }
}

void PageBridge::deliver_event(const std::string& event, const std::string& payload_json) {
  // The scripts run without a completion callback, so an error inside one is not reported here.
  for (const auto& script : listeners_.delivery_scripts(event, payload_json)) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace vantrel::shell::gtk
