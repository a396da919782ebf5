#pragma once
// Runs a child program without a shell and collects what it prints.
//
// Every child gets an argument vector (no shell ever reads it), standard input from
// /dev/null unless input text is given, and a session of its own so that it has no
// controlling terminal and cannot prompt on one. Both output pipes are drained together,
// so a child that fills one of them never blocks.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"
#include "util/transfer_watch.hpp"

namespace vantrel {

// Environment changes over the caller's environment: a value sets, nullopt removes.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The environment a child starts with: this process's own, without the variables set for its
// start only (see start_only_environment.hpp), with `changes` applied; "NAME=value" entries.
std::vector<std::string> child_environment(const EnvironmentChanges& changes = {});

struct ProcessSpec {
  // The program: a path, or a name looked up on PATH.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // The working folder; empty keeps the caller's.
  std::filesystem::path working_dir;
  // Environment changes over the caller's environment.
  EnvironmentChanges env;
  // Text written to the child's standard input, which is then closed; nullopt gives /dev/null.
  std::optional<std::string> input;
  // Text the child (and what it starts) can read once on descriptor 3: a pipe filled and
  // closed before the child starts, for secrets that must stay out of its arguments and
  // environment. Nullopt: no descriptor 3.
  std::optional<std::string> descriptor3_input;
  // The address space of the child and of everything it starts (RLIMIT_AS), in bytes.
  std::optional<std::size_t> address_space;
  // For a child that talks to a server: its progress (what it prints, and what every process
  // of its group reads and writes) is told to this watch, and when the watch ends the
  // operation the whole process group is killed.
  SharedTransferWatch watch;
};

struct ProcessOutput {
  // The exit status, or -1 when a signal ended the child (see `signal`).
  int exit_code = -1;
  int signal = 0;
  // What the child printed, up to bounds::kChildOutputBytes of each stream.
  std::string out;
  std::string err;
  // Why the watch ended the child (then killed with its group), if it did.
  std::optional<std::string> stopped;

  bool success() const { return exit_code == 0; }
};

// The descriptors a started child gets; -1 gives /dev/null. `spec.input` is not used here.
struct ChildIo {
  int in = -1;
  int out = -1;
  int err = -1;
  // Given to the child as descriptor 3 when not -1.
  int descriptor3 = -1;
};

// Starts a child with the given descriptors and gives back its process id, or
// "Failed to start {program}: {cause}". The caller waits for it with wait_process.
Result<int> spawn_process(const ProcessSpec& spec, ChildIo io);

// Waits for a started child; gives back its exit status (-1 when a signal ended it, with the
// signal number in `signal`).
int wait_process(int pid, int* signal = nullptr);

// The cause part of a start failure text "Failed to start {program}: {cause}" (the whole text
// when it has another form).
std::string start_failure_cause(const std::string& runner_error, const std::string& program);

// Runs the child to its end. Once it has ended, what is still coming through its pipes is
// read for at most bounds::kChildOutputAfterExit, and then what is left of its process group
// is killed, and so is a process outside the group that still holds one of its pipes: nothing
// it started outlives the call but a process that left its group and let go of its pipes (a
// daemon). The error text is "Failed to start
// {program}: {cause}" when the child could not be started (a missing program, for example).
Result<ProcessOutput> run_process(const ProcessSpec& spec);

}  // namespace vantrel
