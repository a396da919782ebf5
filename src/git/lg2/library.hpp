#pragma once

namespace vantrel::lg2 {

// Initialises libgit2 once for the life of the process; later calls do nothing.
void ensure_initialized();

}  // namespace vantrel::lg2
