#pragma once
// A pipe whose two ends close themselves. Both ends are close-on-exec, so a child gets one
// only through an explicit redirection.
namespace vantrel {

struct Pipe {
  int read_end = -1;
  int write_end = -1;

  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() { close_both(); }

  // Opens the pipe; gives back 0 or the errno of the failure.
  int open();
  void close_read();
  void close_write();
  void close_both() {
    close_read();
    close_write();
  }
};

}  // namespace vantrel
