#pragma once
// The native folder picker and confirmation box, modal to the main window.
#include <gtk/gtk.h>

#include <memory>

#include "shell/native_dialogs.hpp"

namespace vantrel::shell::gtk {

std::unique_ptr<NativeDialogs> make_gtk_dialogs(GtkWindow* parent, std::string default_title);

}  // namespace vantrel::shell::gtk
