#pragma once
// Variables this process put into its own environment for its start only (the toolkit's and
// the web view's processes read them while they start). Changing the environment is safe only
// while the process has a single thread, so they are never taken out again; instead the
// environment itself names them, in kStartOnlyVariables, and every child this process starts
// later gets its environment without them.
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Holds the names, separated by ':', of the variables set for the start.
inline constexpr const char* kStartOnlyVariables = "VANTREL_START_ONLY";

// The names listed in `listing` (the value of kStartOnlyVariables), and that variable itself.
std::vector<std::string> start_only_names(std::string_view listing);

// The names of the start-only variables of this process's environment, and the listing's own.
std::vector<std::string> start_only_names_now();

}  // namespace vantrel
