#pragma once
// The desktop's colour scheme, as GTK knows it at once (no wait on any service).

namespace vantrel::shell::gtk {

// True when the GTK settings ask for a dark variant or name a dark theme. Needs GTK started.
bool system_prefers_dark();

}  // namespace vantrel::shell::gtk
