// Opening, sizing and reading the file to search.
//
// The file is opened read-only as an existing file and never written. Its
// length, `in_len`, is what the file system reports at the size query, and is
// the length every later computation uses; the content read must have exactly
// that length. Each step that fails ends the run with its failure report:
//   open        "couldn't open file: <system error>" (a directory fails here)
//   size query  "couldn't read metadata: <system error>"
//   read        "capacity overflow" for a length of 2^63 or more, before any
//               read or allocation; "couldn't read file: <system error>"; and
//               "assertion failed: input.len() == in_len" when the content
//               turned out longer or shorter than the size query said.
#pragma once

#include <cstddef>
#include <cstdint>

#include <functional>
#include <span>

#include "platform.hpp"

namespace tailseek {

// The open file; closed when this goes out of scope.
class InputFile {
 public:
  InputFile(Platform& platform, FileHandle handle) : platform_(&platform), handle_(handle) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { platform_->close(handle_); }

  FileHandle handle() const { return handle_; }

 private:
  Platform* platform_;
  FileHandle handle_;
};

InputFile open_input(Platform& platform, const NativeString& path);

std::uint64_t query_input_length(Platform& platform, const InputFile& file);

// Reads the file once, front to back, through a buffer of at most
// `buffer_bytes` (the file's length when shorter), handing each piece read
// to `consume` in order; returns once exactly `in_len` bytes have come and
// the file has ended there. Reading stops at the first byte past `in_len`:
// the length check has failed by then, and a file that never ends (a device
// or a pipe that keeps writing) must not keep the run going.
void read_input(Platform& platform, const InputFile& file, std::uint64_t in_len,
                std::size_t buffer_bytes, const std::function<void(std::span<const std::byte>)>& consume);

}  // namespace tailseek
