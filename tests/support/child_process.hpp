// Starting the program under test as a child process on POSIX, with its
// standard streams connected to whatever a test row asks for (a captured
// pipe, nothing, /dev/full, a broken or slow pipe, a pipe whose reader
// leaves, a file...), resource limits, a FIFO fed from the test, and a
// timeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tailseek::testing {

// What a child's standard output or standard error is connected to.
enum class Stream {
  captured,     // a pipe the test reads
  closed,       // no descriptor at all: the process starts without the stream
  dev_full,     // /dev/full: every write fails with "no space left"
  broken_pipe,  // a pipe whose reading end is already closed
  read_only,    // /dev/null opened for reading only: open, but every write fails
  // a captured pipe in non-blocking mode, its reader slow to start: writes
  // find it full and must wait
  slow_nonblocking_pipe,
  // a captured pipe whose reader takes the first `reader_leaves_after`
  // bytes, then closes its end while the child may still be writing
  reader_leaves,
  // a new regular file, read back once the child has ended: the stream a
  // file-size limit applies to
  file,
};

// Limits the child starts under (setrlimit, soft and hard); 0 leaves one as it is.
struct ResourceLimits {
  std::uint64_t address_space = 0;  // RLIMIT_AS, bytes
  std::uint64_t file_size = 0;      // RLIMIT_FSIZE, bytes
  std::uint64_t open_files = 0;     // RLIMIT_NOFILE: descriptors below this number
};

struct ChildRequest {
  std::vector<std::string> argv{};  // argv[0] is the path to execute
  std::filesystem::path cwd{};
  Stream out = Stream::captured;
  Stream err = Stream::captured;
  std::size_t reader_leaves_after = 0;  // for Stream::reader_leaves
  bool in_closed = false;               // started without standard input
  bool all_standard_closed = false;
  ResourceLimits limits{};
  // SIGXFSZ ignored, as a shell may leave it: a write past the file-size
  // limit then fails with EFBIG instead of ending the process.
  bool file_size_signal_ignored = false;
  // Written into the FIFO `fifo` once the child opens it, then closed.
  const char* fifo_feed = nullptr;
  std::filesystem::path fifo{};
};

struct ChildOutcome {
  std::string start_error;  // set when the child could not be started
  bool timed_out = false;
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// Runs `request.argv` as a child process with the standard streams the
// request asks for, reads what it writes to captured streams, and waits for
// it to end; a child still running after `timeout` is killed with its whole
// process group.
ChildOutcome run_child(const ChildRequest& request, std::chrono::seconds timeout);

// `name` as found on PATH (or itself when it holds a slash).
std::optional<std::string> find_in_path(const std::string& name);

// The words of TAILSEEK_LAUNCHER, split at blanks: the command (an emulator,
// Wine) with its options that the end-to-end tests put before the programs
// they start; none when it is unset.
std::vector<std::string> launcher_words();

}  // namespace tailseek::testing
