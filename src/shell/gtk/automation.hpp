#pragma once
// WebDriver sessions (WebKitGTK automation), allowed only when the test hooks ask for it.
#include <webkit2/webkit2.h>

#include "shell/app_context.hpp"

namespace vantrel::shell::gtk {

// Allows automation on `context`; every session drives `view` (made under automation control).
void allow_automation(WebKitWebContext* context, WebKitWebView* view, const AppIdentity& identity);

}  // namespace vantrel::shell::gtk
