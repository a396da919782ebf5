#include "shell/gtk/single_instance.hpp"

#include <cstdio>

namespace vantrel::shell::gtk {
namespace {

void present(GApplication*, gpointer window) {
  gtk_window_present_with_time(GTK_WINDOW(window), GDK_CURRENT_TIME);
}

}  // namespace

SingleInstance::SingleInstance(const char* identifier)
    : application_(gtk_application_new(identifier, static_cast<GApplicationFlags>(0))) {
  GApplication* application = G_APPLICATION(application_.get());
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    // The bus refused the name for another reason: run on our own rather than not at all.
    std::fprintf(stderr, "could not register %s on the session bus: %s\n", identifier,
                 error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  if (g_application_get_is_remote(application)) {
    // Sends the activation to the running instance over the bus.
    (void)g_application_run(application, 0, nullptr);
    handed_over_ = true;
  }
}

void SingleInstance::present_on_hand_over(GtkWindow* window) {
  // Disconnected by itself once the window is gone.
  g_signal_connect_object(application_.get(), "activate", G_CALLBACK(present), window,
                          static_cast<GConnectFlags>(0));
}

}  // namespace vantrel::shell::gtk
