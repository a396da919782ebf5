/*
 * Sets up logging and then registers the transports and the socket stream that git operations use.
 * Logging comes first so that the steps after it can log, and its failure ends the setup before
 * any registration. The results of the registrations do not change the outcome.
 */
#include "app/setup.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include "util/folders.hpp"
#include "app/keep_all_file_sink.hpp"
#include "git/remote/advertisement_cap.hpp"
#include "git/remote/bounded_socket_stream.hpp"
#include "git/lg2/library.hpp"
#include "ssh/registration.hpp"
#include "util/io_error_text.hpp"
#include "util/log.hpp"

namespace vantrel {

Status configure_logging(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return fail("Failed to create the log folder " + folder.string() + ": " + io_error_text(error));
  }
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  // The file sink reports a file it cannot open by throwing, which becomes a Status here. Since
  // install_sinks comes after this block, a failure leaves the installed sinks as they were.
  try {
    sinks.push_back(std::make_shared<KeepAllFileSink>(folder, kDefaultLogName, kLargestLogFile));
    sinks.push_back(std::make_shared<KeepAllFileSink>(folder, kExtraLogName, kLargestLogFile));
  } catch (const std::exception& e) {
    return fail(std::string("Failed to open a log file: ") + e.what());
  }
  log::install_sinks(sinks, spdlog::level::info);
  return {};
}

Status setup_app() {
  if (auto ok = configure_logging(log_dir()); !ok) return ok;
  log::app().info("Vantrel starting up");
  // libgit2 must be initialised before transports or streams are registered with it.
  lg2::ensure_initialized();
  (void)ssh::register_ssh_transport();
  (void)git::register_bounded_socket_stream();
  (void)git::register_capped_transports();
  return {};
}

}  // namespace vantrel
