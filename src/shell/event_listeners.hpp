#pragma once
// The page's event subscriptions ("plugin:event|listen"), and the scripts that deliver one
// event from the core to every listener of it. Used on the GTK main thread only.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::shell {

class EventListeners {
 public:
  // Adds a listener for `event` that the page calls back through `handler`; gives its id.
  int64_t listen(const std::string& event, int64_t handler);
  // Removes the listener `id` of `event`; false when there was none.
  bool unlisten(const std::string& event, int64_t id);

  // One script per listener of `event`:
  //   window.__vantrelEvent(handler, {"event":…,"id":…,"payload":…})
  // `payload_json` that is empty or not JSON is sent as null.
  std::vector<std::string> delivery_scripts(const std::string& event,
                                            std::string_view payload_json) const;

  size_t count(const std::string& event) const;

 private:
  struct Listener {
    int64_t id;
    int64_t handler;
  };
  std::map<std::string, std::vector<Listener>> by_event_;
  int64_t next_id_ = 1;
};

}  // namespace vantrel::shell
