// vantrel-cmd: drives the command interface without a window.
//
// Standard input: one JSON object per line, {"id": N, "cmd": NAME, "args": {...}}.
// Standard output: one line per call as soon as it settles, {"id": N, "ok": true, "value": ...}
// or {"id": N, "ok": false, "error": TEXT}, and one line per event, {"event": NAME,
// "payload": ...}. Log lines go to standard error. The driver ends when its input has ended
// and every call has been answered.
#include <spdlog/sinks/stdout_sinks.h>

#include <condition_variable>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/command_host.hpp"
#include "commands/json_text.hpp"
#include "git/remote/advertisement_cap.hpp"
#include "git/remote/bounded_socket_stream.hpp"
#include "git/lg2/library.hpp"
#include "ssh/registration.hpp"
#include "util/allocator_settings.hpp"
#include "util/core_dumps.hpp"
#include "util/json_reader.hpp"
#include "util/log.hpp"

namespace {

using nlohmann::ordered_json;
using vantrel::commands::compact_json;

class Output {
 public:
  void line(const std::string& text) { line({text}); }
  // One line made of pieces, written without joining them first (answers can be large).
  void line(std::initializer_list<std::string_view> pieces) {
    std::lock_guard lock(mutex_);
    for (auto piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    zero_.notify_all();
  }
  void wait_for_all() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  long count_ = 0;
};

std::string error_line(const ordered_json& id, const std::string& text) {
  ordered_json line;
  line["id"] = id;
  line["ok"] = false;
  line["error"] = text;
  return compact_json(line);
}

}  // namespace

int main() {
  (void)vantrel::keep_out_of_core_dumps();
  vantrel::set_allocator_limits();
  vantrel::log::install_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
  vantrel::lg2::ensure_initialized();
  (void)vantrel::ssh::register_ssh_transport();
  (void)vantrel::git::register_bounded_socket_stream();
  (void)vantrel::git::register_capped_transports();

  Output out;
  Pending pending;
  {
    vantrel::commands::CommandHost host(
        [&out](const std::string& event, const std::string& payload) {
          out.line("{\"event\":" + compact_json(event) + ",\"payload\":" + payload + "}");
        });

    for (std::string text; std::getline(std::cin, text);) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      // Read with the bounded reader: a line nested too deep is refused here, before
      // anything walks its tree.
      const auto read = vantrel::read_json(text);
      if (!read) {
        out.line(error_line(ordered_json(), "the line is not usable JSON: " + read.error()));
        continue;
      }
      const ordered_json& request = *read;
      const ordered_json* cmd = vantrel::last_member(request, "cmd");
      const ordered_json* id_member = vantrel::last_member(request, "id");
      const ordered_json id = id_member != nullptr ? *id_member : ordered_json();
      if (cmd == nullptr || !cmd->is_string()) {
        out.line(error_line(id, "each line must be a JSON object with a string \"cmd\""));
        continue;
      }
      const ordered_json* args_member = vantrel::last_member(request, "args");
      const std::string args = args_member != nullptr ? compact_json(*args_member) : "{}";
      pending.add();
      host.dispatch(cmd->get<std::string>(), args,
                    [&out, &pending, id](vantrel::commands::CommandReply reply) {
                      if (reply.ok) {
                        const std::string id_text = compact_json(id);
                        out.line({"{\"id\":", id_text, ",\"ok\":true,\"value\":", reply.body, "}"});
                      } else {
                        out.line(error_line(id, reply.body));
                      }
                      pending.done();
                    });
    }
    pending.wait_for_all();
  }  // the host stops its watcher and joins its pools
  return 0;
}
