#pragma once
// One window per user: the program registers its application identifier on the session bus.
// A later start finds the running instance there, asks it to present its window and ends,
// so two windows never write the same configuration. Without a session bus every start runs
// on its own.
#include <gtk/gtk.h>

#include "shell/gtk/gobject_ptr.hpp"

namespace vantrel::shell::gtk {

class SingleInstance {
 public:
  // Registers `identifier`; needs GTK initialised.
  explicit SingleInstance(const char* identifier);

  // True when another instance holds the identifier: it has been asked to present its window
  // and this process should end.
  bool handed_over() const { return handed_over_; }

  // Presents `window` whenever a later start hands over to this instance.
  void present_on_hand_over(GtkWindow* window);

 private:
  GObjectPtr<GtkApplication> application_;
  bool handed_over_ = false;
};

}  // namespace vantrel::shell::gtk
