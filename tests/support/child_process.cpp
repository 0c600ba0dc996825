#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

namespace tailseek::testing {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::optional<std::string> find_in_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr && *path != '\0' ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

std::vector<std::string> launcher_words() {
  const char* launcher = std::getenv("TAILSEEK_LAUNCHER");
  std::istringstream words(launcher != nullptr ? launcher : "");
  std::vector<std::string> argv;
  for (std::string word; words >> word;) argv.push_back(word);
  return argv;
}

namespace {

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset();
    fd = std::exchange(other.fd, -1);
    return *this;
  }
  ~Descriptor() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Descriptor read, write;
  static Pipe make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    Pipe p;
    p.read = Descriptor(fds[0]);
    p.write = Descriptor(fds[1]);
    return p;
  }
};

// The parent's ends of one standard stream of the child.
struct StreamPlumbing {
  Descriptor child_end;     // what becomes the child's descriptor; -1: left closed
  Descriptor read_end;      // what the test reads, when captured
  Descriptor written_file;  // for Stream::file: the file, read once the child has ended
};

StreamPlumbing plumb(Stream stream) {
  StreamPlumbing plumbing;
  switch (stream) {
    case Stream::captured:
    case Stream::reader_leaves: {
      Pipe p = Pipe::make();
      plumbing.child_end = std::move(p.write);
      plumbing.read_end = std::move(p.read);
      break;
    }
    case Stream::closed:
      break;
    case Stream::dev_full:
      plumbing.child_end = Descriptor(::open("/dev/full", O_WRONLY | O_CLOEXEC));
      break;
    case Stream::broken_pipe: {
      Pipe p = Pipe::make();
      plumbing.child_end = std::move(p.write);  // p.read closes here: nobody will ever read
      break;
    }
    case Stream::read_only:
      plumbing.child_end = Descriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      break;
    case Stream::slow_nonblocking_pipe: {
      Pipe p = Pipe::make();
      // The flag belongs to the open pipe, so the child's end keeps it.
      ::fcntl(p.write.fd, F_SETFL, ::fcntl(p.write.fd, F_GETFL) | O_NONBLOCK);
      plumbing.child_end = std::move(p.write);
      plumbing.read_end = std::move(p.read);
      break;
    }
    case Stream::file: {
      // Unlinked at once: nothing to clean up, whatever happens to the test.
      std::string name = (fs::temp_directory_path() / "tailseek-child-XXXXXX").string();
      Descriptor file(::mkostemp(name.data(), O_CLOEXEC));
      if (file.fd < 0) break;
      ::unlink(name.c_str());
      plumbing.child_end = Descriptor(::fcntl(file.fd, F_DUPFD_CLOEXEC, 0));
      plumbing.written_file = std::move(file);
      break;
    }
  }
  return plumbing;
}

// Everything a file holds, read from its start.
std::string contents(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

// What become_child does, in plain values: it runs between fork and exec.
struct ChildSetup {
  char* const* argv = nullptr;
  const char* cwd = nullptr;
  int in_fd = -1;  // -1: closed
  int out_fd = -1;
  int err_fd = -1;
  bool all_closed = false;
  ResourceLimits limits{};
  bool file_size_signal_ignored = false;
  int report_fd = -1;
};

void set_limit(int resource, std::uint64_t value) {
  if (value == 0) return;
  const struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  ::setrlimit(resource, &limit);
}

// Between fork and exec: async-signal-safe calls only. Never returns.
[[noreturn]] void become_child(const ChildSetup& setup) {
  ::setpgid(0, 0);  // its own group, so a timeout can kill whatever it started
  // The test ignores SIGPIPE; the program must set up its own handling.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  struct sigaction file_size_action {};
  file_size_action.sa_handler = setup.file_size_signal_ignored ? SIG_IGN : SIG_DFL;
  ::sigaction(SIGXFSZ, &file_size_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  const int wanted[] = {setup.in_fd, setup.out_fd, setup.err_fd};
  for (int fd = 0; fd <= 2; ++fd) {
    if (wanted[fd] >= 0 && !setup.all_closed) {
      ::dup2(wanted[fd], fd);
    } else {
      ::close(fd);
    }
  }
  // Last, so that nothing above counts against them.
  set_limit(RLIMIT_AS, setup.limits.address_space);
  set_limit(RLIMIT_FSIZE, setup.limits.file_size);
  set_limit(RLIMIT_NOFILE, setup.limits.open_files);
  if (::chdir(setup.cwd) == 0) ::execv(setup.argv[0], setup.argv);
  const int error = errno;
  (void)!::write(setup.report_fd, &error, sizeof error);
  ::_exit(127);
}

// Opens the FIFO for writing as soon as the child has opened it for reading,
// writes `content` and closes it, so the child sees the content, then its end.
void feed_fifo(const fs::path& fifo, const std::string& content, const std::atomic<bool>& stop) {
  while (!stop) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      (void)!::write(fd, content.data(), content.size());  // below the pipe's capacity
      ::close(fd);
      return;
    }
    if (errno != ENXIO) return;  // ENXIO: no reader yet
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

ChildOutcome run_child(const ChildRequest& request, std::chrono::seconds timeout) {
  ChildOutcome outcome;
  std::vector<char*> argv;
  for (const std::string& word : request.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  Descriptor in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  StreamPlumbing out = plumb(request.out);
  StreamPlumbing err = plumb(request.err);
  Pipe report = Pipe::make();
  const bool plumbed = (request.out == Stream::closed || out.child_end.fd >= 0) &&
                       (request.err == Stream::closed || err.child_end.fd >= 0);
  if (in.fd < 0 || report.read.fd < 0 || !plumbed) {
    outcome.start_error = "setting up descriptors: "s + std::strerror(errno);
    return outcome;
  }
  const std::string cwd = request.cwd.string();

  const pid_t pid = ::fork();
  if (pid < 0) {
    outcome.start_error = "fork: "s + std::strerror(errno);
    return outcome;
  }
  if (pid == 0) {
    become_child({.argv = argv.data(),
                  .cwd = cwd.c_str(),
                  .in_fd = request.in_closed ? -1 : in.fd,
                  .out_fd = out.child_end.fd,
                  .err_fd = err.child_end.fd,
                  .all_closed = request.all_standard_closed,
                  .limits = request.limits,
                  .file_size_signal_ignored = request.file_size_signal_ignored,
                  .report_fd = report.write.fd});
  }
  out.child_end.reset();
  err.child_end.reset();
  report.write.reset();

  int exec_error = 0;
  if (::read(report.read.fd, &exec_error, sizeof exec_error) == sizeof exec_error) {
    ::waitpid(pid, nullptr, 0);
    outcome.start_error = "exec " + request.argv[0] + ": " + std::strerror(exec_error);
    return outcome;
  }

  std::atomic<bool> stop_feeding{false};
  std::thread feeder;
  if (request.fifo_feed) {
    feeder = std::thread(feed_fifo, request.fifo, std::string(request.fifo_feed),
                         std::cref(stop_feeding));
  }

  // A slow reader: the child fills the pipe and finds it full before
  // anything is taken out.
  if (request.out == Stream::slow_nonblocking_pipe) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<std::chrono::steady_clock::time_point> drain_deadline;
  struct Capture {
    Descriptor* end;
    std::string* into;
    std::size_t wanted;  // bytes to take before the reader leaves
  };
  const auto wanted = [&](Stream stream) {
    return stream == Stream::reader_leaves ? request.reader_leaves_after : SIZE_MAX;
  };
  std::vector<Capture> open_captures;
  if (out.read_end.fd >= 0) {
    open_captures.push_back({&out.read_end, &outcome.out, wanted(request.out)});
  }
  if (err.read_end.fd >= 0) {
    open_captures.push_back({&err.read_end, &outcome.err, wanted(request.err)});
  }
  bool reaped = false;
  int wait_status = 0;

  for (;;) {
    std::vector<pollfd> polled;
    polled.reserve(open_captures.size());
    for (const Capture& c : open_captures) polled.push_back({c.end->fd, POLLIN, 0});
    if (!polled.empty()) {
      ::poll(polled.data(), polled.size(), 20);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      Capture& capture = open_captures[i];
      char buffer[4096];
      const std::size_t room = std::min(sizeof buffer, capture.wanted - capture.into->size());
      const ssize_t got = ::read(capture.end->fd, buffer, room);
      if (got > 0) capture.into->append(buffer, static_cast<std::size_t>(got));
      // The end of the stream, or all the reader wanted: it leaves.
      if ((got <= 0 && (got == 0 || errno != EINTR)) || capture.into->size() == capture.wanted) {
        capture.end->reset();
      }
    }
    std::erase_if(open_captures, [](const Capture& c) { return c.end->fd < 0; });

    if (!reaped && ::waitpid(pid, &wait_status, WNOHANG) == pid) {
      reaped = true;
      // Something the child started may hold the pipes open: don't wait long for their end.
      drain_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    if (reaped && (open_captures.empty() || std::chrono::steady_clock::now() > *drain_deadline)) {
      break;
    }
    if (!reaped && std::chrono::steady_clock::now() > deadline) {
      outcome.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      break;
    }
  }

  stop_feeding = true;
  if (feeder.joinable()) feeder.join();
  if (out.written_file.fd >= 0) outcome.out = contents(out.written_file.fd);
  if (err.written_file.fd >= 0) outcome.err = contents(err.written_file.fd);
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) outcome.status = 128 + WTERMSIG(wait_status);
  return outcome;
}

}  // namespace tailseek::testing
