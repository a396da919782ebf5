#pragma once
// The text that carries an operating-system failure: "{system message} (os error {n})".
#include <string>
#include <system_error>

namespace vantrel {

std::string io_error_text(int os_error);
std::string io_error_text(const std::error_code& error);

}  // namespace vantrel
