#pragma once
// What the bridge needs of the command core: dispatch one named command with its JSON
// arguments and get one reply, on any thread. Events come back through an EventSink.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel::shell {

struct Reply {
  bool ok = false;
  std::string body;  // ok: compact JSON of the value; otherwise the error text
};
using ReplyFn = std::function<void(Reply)>;
using EventSink = std::function<void(const std::string& event, const std::string& payload_json)>;

class CommandBackend {
 public:
  virtual ~CommandBackend() = default;
  // Answers exactly once through `reply`, possibly on another thread.
  virtual void dispatch(std::string_view name, std::string_view args_json, ReplyFn reply) = 0;
};

// The program's command core, emitting its events into `events` (from any thread).
std::unique_ptr<CommandBackend> make_core_backend(EventSink events);

}  // namespace vantrel::shell
