#include "ssh/keepalive.hpp"

#include <libssh/server.h>  // ssh_send_keepalive

#include <algorithm>

namespace vantrel::ssh {

KeepAlive::KeepAlive(KeepAliveRule rule, ssh_session session)
    : rule_(rule), session_(session), due_(Clock::now() + rule.interval) {}

bool KeepAlive::check(SessionIo& io) {
  io.note_server_traffic();
  if (io.last_server_data() > last_sent_) unanswered_ = 0;
  due_ = std::max(io.last_server_data(), last_sent_) + rule_.interval;
  Clock::time_point now = Clock::now();
  if (now < due_) return true;
  if (unanswered_ >= rule_.max_unanswered) return false;
  send();
  ++unanswered_;
  last_sent_ = now;
  due_ = now + rule_.interval;
  return true;
}

void KeepAlive::send() {
  // libssh keeps one global request at a time: a call made after the previous keep-alive was
  // answered only takes that answer and sends nothing, so a second call sends the new one.
  // While the previous one still waits for its answer, neither call sends: it stays the
  // unanswered one.
  ssh_send_keepalive(session_);
  ssh_send_keepalive(session_);
}

}  // namespace vantrel::ssh
