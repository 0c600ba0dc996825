// The one door to the operating system. Everything the tool asks of the system
// (arguments, files, standard streams, memory, ending the process) goes through
// `Platform`, so the rest of the code is portable and tests can put a fake in
// its place. One implementation file per system lives beside this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tailseek {

#ifdef _WIN32
using NativeString = std::wstring;  // arguments and paths as Windows delivers them (UTF-16)
#else
using NativeString = std::string;  // arguments and paths as bytes, in no promised encoding
#endif

// A refusal by the system, kept with everything a report needs.
struct SystemError {
  std::uint32_t code = 0;  // errno, or GetLastError() on Windows
  std::string text;        // the system's own description of the code
  std::string category;    // a short kind such as "not found" or "permission denied"
};

// A value, or the system's refusal.
template <typename T>
struct SystemResult {
  SystemResult(T success) : value(std::move(success)) {}
  SystemResult(SystemError failure) : error(std::move(failure)) {}

  T value{};
  std::optional<SystemError> error;
};

using FileHandle = std::intptr_t;  // a descriptor, or a HANDLE on Windows

enum class StandardStream { output, error };

class Platform {
 public:
  virtual ~Platform() = default;

  // Opens an existing file for reading only, never creating or truncating it
  // and allowing others to read, write or delete it meanwhile, with the
  // system told it will be read sequentially. A directory is refused here
  // even where the system would open it.
  virtual SystemResult<FileHandle> open_for_reading(const NativeString& path) = 0;

  // The file's length as the file system reports it for the open file.
  virtual SystemResult<std::uint64_t> query_size(FileHandle file) = 0;

  // Reads at most buffer.size() bytes at the current position. 0 means the
  // end: the end of the file, or a pipe whose writer has gone. Interrupted
  // reads are retried.
  virtual SystemResult<std::size_t> read(FileHandle file, std::span<std::byte> buffer) = 0;

  virtual void close(FileHandle file) = 0;

  // Writes all of `text` unchanged (no line-end translation), waiting while
  // the stream cannot take more. A stream the process was started without
  // counts as written: the text is dropped and no error is returned.
  virtual std::optional<SystemError> write(StandardStream stream, std::string_view text) = 0;

  // Zero-filled memory whose pages the system commits on first touch.
  // nullptr when refused.
  virtual std::byte* allocate_zeroed(std::size_t bytes) = 0;
  virtual void release(std::byte* memory, std::size_t bytes) = 0;

  // End the process now with `status`, or by abnormal termination. Nothing
  // after either call runs (a test double may throw instead of returning).
  [[noreturn]] virtual void exit_process(int status) = 0;
  [[noreturn]] virtual void abort_process() = 0;
};

// The platform of the system this program was built for, prepared on first
// use (on POSIX: SIGPIPE ignored, so a vanished reader becomes a write error;
// on Windows: no dialog for a drive that is not ready, an error code instead).
Platform& native_platform();

// Ends the process for lack of memory, the way a runtime does when an
// allocation fails: the line "memory allocation of <bytes> bytes failed" on
// standard error (built without the heap, which just ran out), then an
// abort. Nothing else can be trusted to succeed by then.
[[noreturn]] void abort_for_lack_of_memory(Platform& platform, std::size_t bytes);

// The command-line arguments, the program's name first. Windows ignores
// argc and argv and reads the UTF-16 command line, which loses nothing.
std::vector<NativeString> native_arguments(int argc, char** argv);

// The argument as UTF-8 text, or nothing when it is not valid Unicode.
std::optional<std::string> argument_text(const NativeString& argument);

// The system's form of UTF-8 text, for names written in the program or its
// tests: the inverse of argument_text. Invalid UTF-8 is kept as bytes on
// POSIX and becomes U+FFFD on Windows.
NativeString native_string(std::string_view utf8);

}  // namespace tailseek
