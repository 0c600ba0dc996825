#include "input_loading.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "page_buffer.hpp"
#include "reporting.hpp"

namespace tailseek {

InputFile open_input(Platform& platform, const NativeString& path) {
  auto opened = platform.open_for_reading(path);
  if (opened.error) {
    report_failure(platform, message::kCouldntOpenFile, describe_system_error(*opened.error));
  }
  return InputFile(platform, opened.value);
}

std::uint64_t query_input_length(Platform& platform, const InputFile& file) {
  auto size = platform.query_size(file.handle());
  if (size.error) {
    report_failure(platform, message::kCouldntReadMetadata, describe_system_error(*size.error));
  }
  return size.value;
}

namespace {

std::size_t read_some(Platform& platform, const InputFile& file, std::span<std::byte> into) {
  auto got = platform.read(file.handle(), into);
  if (got.error)
    report_failure(platform, message::kCouldntReadFile, describe_system_error(*got.error));
  return got.value;
}

[[noreturn]] void report_length_changed(Platform& platform) {
  report_failure(platform, message::kLengthChanged);
}

}  // namespace

namespace {

// Reads the file on a thread of its own, up to kPieces pieces ahead of the
// caller, so that reading (on a cached file, a copy as costly as the search
// itself at most chunk sizes) and searching overlap instead of taking turns.
// The reads are those the plain loop in read_input would make, in the same
// order, one thread making them all; every result, failures included, is
// handled on the caller's thread in that order, so what a user sees is the
// same.
class ReadAhead {
 public:
  static constexpr std::size_t kPieces = 4;

  // `memory` holds kPieces pieces of `piece_bytes`. Throws std::system_error
  // when no thread can be started.
  ReadAhead(Platform& platform, FileHandle file, std::uint64_t in_len,
            std::span<std::byte> memory, std::size_t piece_bytes)
      : platform_(platform),
        file_(file),
        in_len_(in_len),
        memory_(memory),
        piece_bytes_(piece_bytes),
        reader_([this] { read_all(); }) {}

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Ends early too (a failure report unwinding in tests): the reader stops
  // at its next turn, and nothing it read is looked at.
  ~ReadAhead() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }

  // What one read gave. `probe` marks the read past in_len.
  struct Piece {
    std::span<const std::byte> bytes;
    std::optional<SystemError> error;
    bool probe = false;
  };

  // The next piece, in order, once it is read; valid until release().
  const Piece& next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return read_ > handed_; });
    return pieces_[handed_ % kPieces];
  }

  // Done with the piece next() gave: its memory may take another read.
  void release() {
    {
      const std::lock_guard lock(mutex_);
      ++handed_;
    }
    changed_.notify_all();
  }

 private:
  void read_all() {
    std::uint64_t done = 0;
    for (std::uint64_t n = 0;; ++n) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || n - handed_ < kPieces; });
        if (stopping_) return;
      }
      // The caller is past this slot: it is the reader's alone until published.
      Piece& piece = pieces_[n % kPieces];
      const bool probe = done == in_len_;
      const std::span<std::byte> into =
          probe ? std::span<std::byte>(probe_)
                : memory_.subspan((n % kPieces) * piece_bytes_,
                                  static_cast<std::size_t>(
                                      std::min<std::uint64_t>(piece_bytes_, in_len_ - done)));
      auto got = platform_.read(file_, into);
      piece = {into.first(got.error ? 0 : got.value), std::move(got.error), probe};
      const bool last = probe || piece.error || piece.bytes.empty();
      done += piece.bytes.size();
      {
        const std::lock_guard lock(mutex_);
        ++read_;
      }
      changed_.notify_all();
      if (last) return;
    }
  }

  Platform& platform_;
  FileHandle file_;
  std::uint64_t in_len_;
  std::span<std::byte> memory_;
  std::size_t piece_bytes_;
  std::array<std::byte, 64> probe_{};
  std::array<Piece, kPieces> pieces_{};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t read_ = 0;    // pieces published by the reader
  std::uint64_t handed_ = 0;  // pieces the caller is done with
  bool stopping_ = false;

  std::thread reader_;  // last: starts once everything above is ready
};

// The one more read that tells whether the file ends where the size query said.
void check_the_file_ends(Platform& platform, const InputFile& file) {
  std::array<std::byte, 64> probe{};
  if (read_some(platform, file, probe) != 0) report_length_changed(platform);  // grew
}

// Reads and consumes in turn, through `buffer`.
void read_in_turn(Platform& platform, const InputFile& file, std::uint64_t in_len,
                  std::span<std::byte> buffer,
                  const std::function<void(std::span<const std::byte>)>& consume) {
  for (std::uint64_t done = 0; done < in_len;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), in_len - done));
    const std::size_t got = read_some(platform, file, buffer.first(wanted));
    if (got == 0) report_length_changed(platform);  // shrank
    consume(buffer.first(got));
    done += got;
  }
  check_the_file_ends(platform, file);
}

// Reads on a thread of its own while the pieces before are consumed.
void read_ahead(Platform& platform, ReadAhead& ahead,
                const std::function<void(std::span<const std::byte>)>& consume) {
  for (;;) {
    const ReadAhead::Piece& piece = ahead.next();
    if (piece.error) {
      report_failure(platform, message::kCouldntReadFile, describe_system_error(*piece.error));
    }
    if (piece.probe) {
      if (!piece.bytes.empty()) report_length_changed(platform);  // grew
      return;
    }
    if (piece.bytes.empty()) report_length_changed(platform);  // shrank
    consume(piece.bytes);
    ahead.release();
  }
}

}  // namespace

void read_input(Platform& platform, const InputFile& file, std::uint64_t in_len,
                std::size_t buffer_bytes,
                const std::function<void(std::span<const std::byte>)>& consume) {
  if (in_len > kLargestObjectSize) report_failure(platform, message::kCapacityOverflow);
  // A file that fits in one buffer is read in turn: a thread would cost more
  // than it could save.
  if (in_len <= buffer_bytes) {
    auto buffer = PageBuffer<std::byte>::allocate(platform, static_cast<std::size_t>(in_len));
    read_in_turn(platform, file, in_len, buffer.span(), consume);
    return;
  }
  auto memory = PageBuffer<std::byte>::allocate(platform, ReadAhead::kPieces * buffer_bytes);
  std::optional<ReadAhead> ahead;
  try {
    ahead.emplace(platform, file.handle(), in_len, memory.span(), buffer_bytes);
  } catch (const std::system_error&) {
    // No thread to be had: the same reads, in turn.
    read_in_turn(platform, file, in_len, memory.span().first(buffer_bytes), consume);
    return;
  }
  read_ahead(platform, *ahead, consume);
}

}  // namespace tailseek
