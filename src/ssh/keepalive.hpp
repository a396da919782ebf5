#pragma once
// The keep-alive rule of a Git transport session, from the end of the key exchange on: after
// an interval without data from the server a keep-alive request goes out; after a number of
// them in a row with no data in between, the next expiry ends the session. So a server that
// stops answering ends the session after (max + 1) intervals, in any step.
#include <libssh/libssh.h>

#include <chrono>

#include "ssh/session_io.hpp"

namespace vantrel::ssh {

struct KeepAliveRule {
  std::chrono::milliseconds interval{10'000};
  int max_unanswered = 6;
};

class KeepAlive {
 public:
  KeepAlive(KeepAliveRule rule, ssh_session session);

  // Sends a keep-alive when one is due. False when the server has let the whole rule pass
  // without a byte: the session must end.
  bool check(SessionIo& io);
  // When check() next has something to do; a wait should end by then.
  Clock::time_point next_due() const { return due_; }

 private:
  void send();

  KeepAliveRule rule_;
  ssh_session session_;
  int unanswered_ = 0;
  Clock::time_point last_sent_{};
  Clock::time_point due_{};
};

}  // namespace vantrel::ssh
