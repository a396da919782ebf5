#pragma once
// Shared bits of the engine's reading tests: opening a fixture repository and catching the
// engine's log lines.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "git/lg2/handles.hpp"
#include "git/repository.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "util/log.hpp"

namespace vantrel::test {

inline lg2::Repository open_fixture(const std::filesystem::path& path) {
  auto repo = git::open_repo(path.string());
  if (!repo) throw std::runtime_error(repo.error());
  return std::move(*repo);
}

// Routes every log target into a string for the life of the object.
class LogCapture {
 public:
  LogCapture() { log::install_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)}); }
  ~LogCapture() { log::install_sinks({}); }
  std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
};

template <class T>
std::string json_text(const T& value) {
  nlohmann::ordered_json json = value;
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantrel::test
