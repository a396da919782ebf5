/*
 * Keeps the page's subscriptions by event name and turns one core event into a script per
 * subscriber. The id names a subscription for removal, while the handler is the number the page's
 * own callback is reached by.
 */
#include "shell/event_listeners.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "util/json_reader.hpp"

namespace vantrel::shell {

int64_t EventListeners::listen(const std::string& event, int64_t handler) {
  // One counter serves all events, so ids are never reused and the same handler registered twice
  // gets two ids.
  const int64_t id = next_id_++;
  by_event_[event].push_back({id, handler});
  return id;
}

bool EventListeners::unlisten(const std::string& event, int64_t id) {
  const auto found = by_event_.find(event);
  if (found == by_event_.end()) return false;
  auto& listeners = found->second;
  const auto before = listeners.size();
  std::erase_if(listeners, [&](const Listener& l) { return l.id == id; });
  const bool removed = listeners.size() != before;
  // This destroys the vector that `listeners` refers to, so the result is worked out beforehand.
  if (listeners.empty()) by_event_.erase(found);
  return removed;
}

size_t EventListeners::count(const std::string& event) const {
  const auto found = by_event_.find(event);
  return found == by_event_.end() ? 0 : found->second.size();
}

std::vector<std::string> EventListeners::delivery_scripts(const std::string& event,
                                                          std::string_view payload_json) const {
  std::vector<std::string> scripts;
  const auto found = by_event_.find(event);
  if (found == by_event_.end()) return scripts;
  const JsonValue payload = read_json(payload_json).value_or(nullptr);
  for (const auto& listener : found->second) {
    // The ordered type keeps the keys in insertion order: event, id, payload.
    nlohmann::ordered_json message;
    message["event"] = event;
    message["id"] = listener.id;
    message["payload"] = payload;
    // The guard makes the script do nothing while the page has not defined the function. Handler 7
    // with id 3 gives a call with 7 and then the object holding "id":3.
    scripts.push_back("window.__vantrelEvent && window.__vantrelEvent(" +
                      std::to_string(listener.handler) + ", " +
                      message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                      ");");
  }
  return scripts;
}

}  // namespace vantrel::shell
