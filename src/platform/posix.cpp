// POSIX side of the platform layer.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform.hpp"
#include "utf8.hpp"

namespace tailseek {
namespace {

// Short kinds for the codes a user is likely to meet; the system's text says the rest.
const char* error_category(int code) {
  switch (code) {
    case ENOENT:
      return "not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "is a directory";
    case ENOTDIR:
      return "not a directory";
    case ELOOP:
      return "filesystem loop";
    case ENAMETOOLONG:
      return "invalid filename";
    case EMFILE:
    case ENFILE:
      return "too many open files";
    case ENOSPC:
      return "storage full";
    case EPIPE:
      return "broken pipe";
    case EIO:
      return "input/output error";
    case ENOMEM:
      return "out of memory";
    case EINVAL:
      return "invalid input";
    case EFBIG:
      return "file too large";
    case EROFS:
      return "read-only filesystem";
    case EAGAIN:
      return "would block";
    default:
      return "other error";
  }
}

SystemError last_error() {
  const int code = errno;
  return SystemError{static_cast<std::uint32_t>(code), std::strerror(code), error_category(code)};
}

#ifdef TAILSEEK_SANITIZED
// Sanitized builds take buffers up to this size from the heap: AddressSanitizer
// guards the ends of heap blocks, while a read past the end of a mapping
// often lands in the same page unseen. Larger ones are mapped as usual, as
// the sanitizer's heap refuses them with a warning of its own on stderr.
constexpr std::size_t kLargestSanitizedHeapBlock = std::size_t{1} << 30;
#endif

// Linux reads at most this much per call anyway.
constexpr std::size_t kMaxReadPerCall = std::size_t{1} << 30;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void wait_until_writable(int fd) {
  pollfd wanted{fd, POLLOUT, 0};
  // Interrupted or not, the write is tried again and tells what happened.
  (void)::poll(&wanted, 1, -1);
}

class PosixPlatform final : public Platform {
 public:
  // Should ignoring SIGPIPE fail, a vanished reader still ends the process
  // by the signal: nothing better to do, so the result is not needed.
  PosixPlatform() { (void)std::signal(SIGPIPE, SIG_IGN); }

  SystemResult<FileHandle> open_for_reading(const NativeString& path) override {
    int fd = -1;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      SystemError error = last_error();
      ::close(fd);
      return error;
    }
    if (S_ISDIR(info.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      return last_error();
    }
    // A process started with standard streams closed would be handed one of
    // descriptors 0-2 here, and its result lines would then go into the file.
    if (fd <= STDERR_FILENO) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      SystemError error = last_error();
      ::close(fd);
      if (moved < 0) return error;
      fd = moved;
    }
    // The file is read once, front to back: ask for generous read-ahead.
    // Only advice, and refused for pipes and such: nothing to do about that.
    // (Systems without the call, such as macOS, go without the advice.)
#if defined(POSIX_FADV_SEQUENTIAL)
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return fd;
  }

  SystemResult<std::uint64_t> query_size(FileHandle file) override {
    struct stat info {};
    if (::fstat(static_cast<int>(file), &info) != 0) return last_error();
    return static_cast<std::uint64_t>(info.st_size);
  }

  SystemResult<std::size_t> read(FileHandle file, std::span<std::byte> buffer) override {
    const std::size_t wanted = std::min(buffer.size(), kMaxReadPerCall);
    for (;;) {
      const ssize_t got = ::read(static_cast<int>(file), buffer.data(), wanted);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return last_error();
    }
  }

  void close(FileHandle file) override { ::close(static_cast<int>(file)); }

  std::optional<SystemError> write(StandardStream stream, std::string_view text) override {
    const int fd = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
    while (!text.empty()) {
      const ssize_t written = ::write(fd, text.data(), text.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        // A stream that is open but will not take more now (a non-blocking
        // pipe with a slow reader): wait until it does.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          wait_until_writable(fd);
          continue;
        }
        // Started without this stream: the descriptor is not open at all.
        // One that is open but refuses writes (opened for reading only) is a
        // failure like any other.
        // (The error is taken first: the check may change errno.)
        SystemError error = last_error();
        if (error.code == EBADF && !is_open(fd)) return std::nullopt;
        return error;
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
  }

  std::byte* allocate_zeroed(std::size_t bytes) override {
    if (bytes == 0) return nullptr;
#ifdef TAILSEEK_SANITIZED
    if (bytes <= kLargestSanitizedHeapBlock) return static_cast<std::byte*>(std::calloc(bytes, 1));
#endif
    void* memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    return static_cast<std::byte*>(memory);
  }

  void release(std::byte* memory, std::size_t bytes) override {
    if (memory == nullptr) return;
#ifdef TAILSEEK_SANITIZED
    if (bytes <= kLargestSanitizedHeapBlock) return std::free(memory);
#endif
    ::munmap(memory, bytes);
  }

  [[noreturn]] void exit_process(int status) override { std::_Exit(status); }
  [[noreturn]] void abort_process() override { std::abort(); }
};

}  // namespace

Platform& native_platform() {
  static PosixPlatform platform;
  return platform;
}

std::vector<NativeString> native_arguments(int argc, char** argv) {
  return std::vector<NativeString>(argv, argv + argc);
}

std::optional<std::string> argument_text(const NativeString& argument) {
  if (!is_valid_utf8(argument)) return std::nullopt;
  return argument;
}

NativeString native_string(std::string_view utf8) { return NativeString(utf8); }

}  // namespace tailseek
