/*
 * Judges from GTK's settings whether the desktop is dark: the explicit preference wins, then the
 * endings of the theme name and of GTK_THEME decide. With no settings object the answer is false.
 */
#include "shell/gtk/system_scheme.hpp"

#include <gtk/gtk.h>

#include <initializer_list>
#include <string_view>

#include "shell/gtk/gobject_ptr.hpp"

namespace vantrel::shell::gtk {

bool system_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  char* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  // g_object_get hands out a copy of the name; this frees it on return, after the loop has used
  // theme_name.
  const GCharPtr owned(theme_name);
  if (prefer_dark) return true;
  // A theme's dark variant is named "Name-dark", or chosen as "Name:dark" through GTK_THEME.
  for (const char* name : std::initializer_list<const char*>{theme_name, g_getenv("GTK_THEME")}) {
    if (!name) continue;
    // Folding the case lets "Adwaita-Dark" match too.
    const GCharPtr lower(g_ascii_strdown(name, -1));
    const std::string_view folded = lower.get();
    if (folded.ends_with("-dark") || folded.ends_with(":dark")) return true;
  }
  return false;
}

}  // namespace vantrel::shell::gtk
