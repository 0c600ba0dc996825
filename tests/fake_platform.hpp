// A Platform that runs in the test process: memory from the heap, standard
// streams captured as strings, and ending the process turned into an
// exception the test can catch. Files come from a map of names to contents.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/platform.hpp"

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

  SystemResult<FileHandle> open_for_reading(const NativeString& path) override {
    auto found = files.find(path);
    if (found == files.end()) return SystemError{2, "No such file", "not found"};
    open_.push_back({found->second, 0});
    return static_cast<FileHandle>(open_.size() - 1);
  }
  SystemResult<std::uint64_t> query_size(FileHandle file) override {
    return open_.at(static_cast<std::size_t>(file)).content.size();
  }
  SystemResult<std::size_t> read(FileHandle file, std::span<std::byte> buffer) override {
    OpenFile& open = open_.at(static_cast<std::size_t>(file));
    const std::size_t n = std::min(buffer.size(), open.content.size() - open.position);
    open.content.copy(reinterpret_cast<char*>(buffer.data()), n, open.position);
    open.position += n;
    return n;
  }
  void close(FileHandle) override {}
  std::optional<SystemError> write(StandardStream stream, std::string_view text) override {
    (stream == StandardStream::output ? output : error).append(text);
    return std::nullopt;
  }
  std::byte* allocate_zeroed(std::size_t bytes) override {
    return static_cast<std::byte*>(std::calloc(bytes, 1));
  }
  void release(std::byte* memory, std::size_t) override { std::free(memory); }
  [[noreturn]] void exit_process(int status) override { throw ProcessExited{status}; }
  [[noreturn]] void abort_process() override { throw ProcessAborted{}; }

 private:
  struct OpenFile {
    std::string content;
    std::size_t position;
  };
  std::vector<OpenFile> open_;
};

}  // namespace tailseek::testing
