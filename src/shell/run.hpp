#pragma once
// The program's start: builds the application, opens the window "main" with the embedded
// page and runs the GTK main loop until the window closes.
#include <functional>

#include "util/result.hpp"

namespace vantrel::shell {

// `setup_step` is the program's own set-up (logging, libgit2), run once the window shows.
// Never returns on a start-up failure: the process ends with a message on standard error
// (status 101 when the application context cannot be built).
void run(const std::function<Status()>& setup_step);

}  // namespace vantrel::shell
