// A Platform that runs in the test process: memory from the heap, standard
// streams captured as strings, and ending the process turned into an
// exception the test can catch. Files come from a map of names to contents.
//
// Faults of the system can be injected through the public members below:
// a refused size query, a read that fails after some bytes, a file that
// changes under the reader, short reads, refused or dropped writes to a
// standard stream, and an allocator that runs out of memory.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform.hpp"

namespace tailseek::testing {

struct ProcessExited {
  int status;
};
struct ProcessAborted {};

class FakePlatform : public Platform {
 public:
  std::map<NativeString, std::string> files;
  std::string output;  // what was written to standard output
  std::string error;   // what was written to standard error

  // --- Injected faults -----------------------------------------------------

  // The size query is refused with this error.
  std::optional<SystemError> size_error;

  // The size query reports this instead of the content's length.
  std::optional<std::uint64_t> reported_size;

  // A read fails with `error` once `after_bytes` bytes have been delivered.
  struct ReadFault {
    std::size_t after_bytes;
    SystemError error;
  };
  std::optional<ReadFault> read_fault;

  // Largest number of bytes one read delivers, as a system may return less
  // than asked (0: no limit).
  std::size_t max_read_size = 0;

  // Called before every read with the open file's content and read position;
  // it may change the content, as another process writing the file would.
  std::function<void(std::string& content, std::size_t position)> before_read;

  // A standard stream as the system sees it: `fail_after_writes` writes
  // succeed, then every write is refused with `write_error`; or, when
  // `closed_after_writes` is set, writes after that many are dropped without
  // an error, as for a process started without the stream.
  struct StreamFaults {
    std::optional<std::size_t> fail_after_writes;
    SystemError write_error;
    std::optional<std::size_t> closed_after_writes;

    static StreamFaults failing_after(std::size_t writes, SystemError error) {
      return {writes, std::move(error), std::nullopt};
    }
    static StreamFaults closed_after(std::size_t writes) { return {std::nullopt, {}, writes}; }
  };
  StreamFaults output_faults;
  StreamFaults error_faults;

  // Every write attempted, accepted or not, in order.
  struct WriteAttempt {
    StandardStream stream;
    std::string text;
  };
  std::vector<WriteAttempt> write_attempts;

  // Allocations whose zero-based index (counting every allocate_zeroed call)
  // is `refuse_allocation` return nullptr.
  std::optional<std::size_t> refuse_allocation;
  std::vector<std::size_t> allocation_sizes;  // bytes asked for, in order

  std::size_t open_files() const { return opened_ - closed_; }
  // Bytes allocated and not yet released.
  std::size_t bytes_outstanding() const { return outstanding_bytes_; }

  // --- Platform --------------------------------------------------------------

  SystemResult<FileHandle> open_for_reading(const NativeString& path) override {
    auto found = files.find(path);
    if (found == files.end()) return SystemError{2, "No such file", "not found"};
    open_.push_back({found->second, 0});
    ++opened_;
    return static_cast<FileHandle>(open_.size() - 1);
  }
  SystemResult<std::uint64_t> query_size(FileHandle file) override {
    if (size_error) return *size_error;
    if (reported_size) return *reported_size;
    return open_.at(static_cast<std::size_t>(file)).content.size();
  }
  SystemResult<std::size_t> read(FileHandle file, std::span<std::byte> buffer) override {
    OpenFile& open = open_.at(static_cast<std::size_t>(file));
    if (before_read) before_read(open.content, open.position);
    if (read_fault && open.position >= read_fault->after_bytes) return read_fault->error;
    std::size_t wanted = buffer.size();
    if (max_read_size != 0) wanted = std::min(wanted, max_read_size);
    if (read_fault) wanted = std::min(wanted, read_fault->after_bytes - open.position);
    // A file truncated behind the reader's position reads as ended.
    const std::size_t left =
        open.position < open.content.size() ? open.content.size() - open.position : 0;
    const std::size_t n = std::min(wanted, left);
    if (n == 0) return std::size_t{0};
    open.content.copy(reinterpret_cast<char*>(buffer.data()), n, open.position);
    open.position += n;
    return n;
  }
  void close(FileHandle) override { ++closed_; }
  std::optional<SystemError> write(StandardStream stream, std::string_view text) override {
    const bool to_output = stream == StandardStream::output;
    const StreamFaults& faults = to_output ? output_faults : error_faults;
    std::size_t& accepted = to_output ? output_writes_ : error_writes_;
    write_attempts.push_back({stream, std::string(text)});
    if (faults.fail_after_writes && accepted >= *faults.fail_after_writes) {
      return faults.write_error;
    }
    ++accepted;
    if (faults.closed_after_writes && accepted > *faults.closed_after_writes) return std::nullopt;
    (to_output ? output : error).append(text);
    return std::nullopt;
  }
  std::byte* allocate_zeroed(std::size_t bytes) override {
    const std::size_t index = allocation_sizes.size();
    allocation_sizes.push_back(bytes);
    if (refuse_allocation && *refuse_allocation == index) return nullptr;
    auto* memory = static_cast<std::byte*>(std::calloc(bytes, 1));
    if (memory != nullptr) outstanding_bytes_ += bytes;
    return memory;
  }
  void release(std::byte* memory, std::size_t bytes) override {
    if (memory != nullptr) outstanding_bytes_ -= bytes;
    std::free(memory);
  }
  [[noreturn]] void exit_process(int status) override { throw ProcessExited{status}; }
  [[noreturn]] void abort_process() override { throw ProcessAborted{}; }

 private:
  struct OpenFile {
    std::string content;
    std::size_t position;
  };
  std::vector<OpenFile> open_;
  std::size_t opened_ = 0;
  std::size_t closed_ = 0;
  std::size_t output_writes_ = 0;
  std::size_t error_writes_ = 0;
  std::size_t outstanding_bytes_ = 0;
};

}  // namespace tailseek::testing
