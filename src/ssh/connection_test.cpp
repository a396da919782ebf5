/*
 * Runs one SSH login as a coroutine on the SSH runtime while the calling thread blocks for its
 * result. The steps go strictly in order: load the key, connect, authenticate, open a channel,
 * request an empty command, gather output. libssh delivers the output through channel callbacks
 * into a Collected, which the collecting loop reads after each round of processing. The gathered
 * text is cleaned for display at the end, and a failed step before the command ends the test with
 * its own message.
 */
#include "ssh/connection_test.hpp"

#include <fmt/format.h>
#include <libssh/callbacks.h>

#include <exception>
#include <optional>
#include <vector>

#include "ssh/private_key.hpp"
#include "ssh/runtime.hpp"
#include "ssh/session_io.hpp"
#include "ssh/ssh_steps.hpp"
#include "util/text.hpp"

namespace vantrel::ssh {
namespace {

constexpr const char* kSuccess = "SSH connection successful";

// Output until the channel's end-of-file or close. The exit status does not end it: a
// server may send it before the last of the command's output, which still follows it on
// the channel.
struct Collected {
  std::string output;
  bool ended = false;
  bool got_data = false;
};

// The stderr flag is ignored, so both streams land in one text in order of arrival. Returning the
// full length tells libssh that the data is consumed; otherwise it would keep the rest buffered
// and offer it again.
int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int, void* user) {
  auto* collected = static_cast<Collected*>(user);
  if (!collected->ended) {
    // Each chunk is decoded by itself: a character split across two chunks is replaced.
    collected->output += lossy_utf8(std::string_view(static_cast<const char*>(data), len));
    collected->got_data = true;
  }
  return int(len);
}
void on_eof(ssh_session, ssh_channel, void* user) { static_cast<Collected*>(user)->ended = true; }
void on_close(ssh_session, ssh_channel, void* user) {
  static_cast<Collected*>(user)->ended = true;
}

// Holds everything one test needs across its suspensions. libssh keeps pointers to callbacks_ and
// collected_, so the object must stay in place while the callbacks are registered.
class ConnectionTest {
 public:
  ConnectionTest(SshRuntime::Strand strand, std::string host, uint16_t port, std::string user,
                 std::filesystem::path key_path, ConnectionTestTimings timings)
      : strand_(strand),
        host_(std::move(host)),
        port_(port),
        user_(std::move(user)),
        key_path_(std::move(key_path)),
        timings_(timings) {}

  // Covers the early returns of run() and exceptions. The callbacks go first, because freeing the
  // channel could otherwise still call into this object; then the channel, then io_, and session_
  // last, by member destruction. After a full run the handles are already empty and nothing is
  // left to do.
  ~ConnectionTest() {
    if (channel_) {
      ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
      channel_.reset();
    }
    io_.reset();
  }

  asio::awaitable<Result<std::string>> run() {
    auto key = load_private_key(key_path_);
    if (!key) co_return fail(fmt::format("Failed to load SSH key: {}", key.error()));
    auto made = new_client_session(host_, port_, user_);
    if (!made) co_return fail(connection_failed(made.error()));
    session_ = std::move(*made);
    io_.emplace(strand_, session_.get());

    if (auto connected =
            co_await connect_session(*io_, session_.get(), host_, port_, timings_.inactivity);
        !connected) {
      co_return fail(connection_failed(connected.error()));
    }
    auto auth =
        co_await authenticate(*io_, session_.get(), user_, key->get(), timings_.inactivity);
    // A request that could not be completed carries its cause; a plain refusal by the server has a
    // fixed text.
    if (auth.outcome == AuthOutcome::RequestFailed) {
      co_return fail(fmt::format("SSH authentication failed: {}", auth.error));
    }
    if (auth.outcome == AuthOutcome::Rejected) {
      co_return fail("SSH authentication rejected by server");
    }
    auto channel = co_await open_session_channel(*io_, session_.get(), timings_.inactivity);
    if (!channel) co_return fail(fmt::format("Failed to open channel: {}", channel.error()));
    channel_ = std::move(*channel);

    // Sets the structure's size field, by which libssh tells which callbacks exist, so it must
    // come before registration.
    ssh_callbacks_init(&callbacks_);
    callbacks_.userdata = &collected_;
    callbacks_.channel_data_function = on_data;
    callbacks_.channel_eof_function = on_eof;
    callbacks_.channel_close_function = on_close;
    ssh_set_channel_callbacks(channel_.get(), &callbacks_);

    // libssh waits for the server's reply inside the exec request. A refusal is that reply:
    // the first message after the request that is not data, so nothing is collected.
    if (co_await exec_command(*io_, channel_.get(), "", timings_.inactivity)) {
      co_await collect();
    }

    // The same order as in the destructor, with the session still alive for the disconnect that
    // follows.
    ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
    channel_.reset();
    io_.reset();
    ssh_disconnect(session_.get());
    // A refused command leaves the output empty, which becomes the success text: the login itself
    // has worked.
    co_return clean_connection_output(collected_.output);
  }

 private:
  std::string connection_failed(const std::string& cause) const {
    return fmt::format("SSH connection to {}:{} failed: {}", host_, port_, cause);
  }

  // Gathers output until the channel ends, processing fails or output_wait passes without data.
  // The deadline slides: with 5 s, data at 3 s moves it to 8 s. Whatever was gathered before a
  // stop is kept.
  asio::awaitable<void> collect() {
    Clock::time_point deadline = Clock::now() + timings_.output_wait;
    for (;;) {
      // Cleared before processing, so that afterwards it tells whether this round brought data.
      collected_.got_data = false;
      if (!io_->process_incoming()) co_return;
      if (collected_.ended || ssh_channel_is_closed(channel_.get())) co_return;
      // Done before the expiry check, so data handled just as the time runs out still extends the
      // wait.
      if (collected_.got_data) deadline = Clock::now() + timings_.output_wait;
      if (Clock::now() >= deadline) co_return;
      co_await io_->wait(deadline);
    }
  }

  SshRuntime::Strand strand_;
  std::string host_;
  uint16_t port_;
  std::string user_;
  std::filesystem::path key_path_;
  ConnectionTestTimings timings_;
  Collected collected_;
  ssh_channel_callbacks_struct callbacks_{};
  // Declared before io_ and channel_, so it is destroyed after them.
  SshSession session_;
  std::optional<SessionIo> io_;
  SshChannel channel_;
};

}  // namespace

// For example, "Warning: Permanently added x\r\nHi\n" splits into two lines, loses the first and
// gives "Hi".
std::string clean_connection_output(const std::string& output) {
  if (output.empty()) return kSuccess;
  std::vector<std::string_view> lines;
  std::string_view rest = output;
  while (!rest.empty()) {
    size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    // A last line without a newline keeps its '\r' at this step.
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
  }
  std::string joined;
  bool first = true;
  for (auto line : lines) {
    if (line.starts_with("Warning: Permanently added")) continue;
    if (!first) joined += '\n';
    joined += line;
    first = false;
  }
  std::string_view trimmed = trim(joined);
  // Output of nothing but warnings or blanks counts as no output.
  if (trimmed.empty()) return kSuccess;
  return std::string(trimmed);
}

Result<std::string> test_ssh_connection(const std::string& host, uint16_t port,
                                        const std::string& user,
                                        const std::filesystem::path& key_path,
                                        ConnectionTestTimings timings) {
  auto runtime = ssh_runtime();
  if (!runtime) return fail(runtime.error());
  try {
    // The lambda captures the arguments by reference, which relies on block_on keeping this frame
    // in place until the coroutine has finished.
    return (*runtime)->block_on<Result<std::string>>(
        [&](SshRuntime::Strand strand) -> asio::awaitable<Result<std::string>> {
          ConnectionTest test(strand, host, port, user, key_path, timings);
          co_return co_await test.run();
        });
  } catch (const std::exception& e) {
    // Exceptions from the runtime or the coroutine become an ordinary failure, so callers have one
    // error path.
    return fail(fmt::format("SSH connection to {}:{} failed: {}", host, port, e.what()));
  }
}

}  // namespace vantrel::ssh
