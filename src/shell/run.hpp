#pragma once
// The program's start: builds the application, opens the window "main" with the embedded
// page and runs the GTK main loop until the window closes.
namespace vantrel::shell {

// Never returns on a start-up failure: the process ends with a message on standard error
// (status 101 when the application context cannot be built).
void run();

}  // namespace vantrel::shell
