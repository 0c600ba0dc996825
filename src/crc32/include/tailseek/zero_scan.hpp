// Finding where a CRC register becomes zero, at every boundary of a stride.
//
// The raw register is what a table-driven CRC keeps between bytes: no
// preset, no final inversion. Fed from some start value, it is zero at a
// position exactly when the bytes so far, with that start, are a multiple of
// P. The search for zero-filled copies reduces to this question (see the
// search's zero_fill_search.hpp), asked at every positive multiple of a stride.
//
// Two facts make the scan cheap (the algebra is at the top of crc32.hpp):
// - Feeding d <= 4 bytes D to a register r gives (r xor D) * x^(8d) mod P,
//   with D in the low 8d bits; x is invertible mod P, so the register is zero
//   after those bytes exactly when r == D. A register read every 4 bytes thus
//   answers for the 3 positions after it too, and only when it is below 2^24
//   can any of them be zero: one comparison per 4 bytes finds the rare
//   places worth a closer look.
// - Zero bytes keep a zero register zero, so a run of zero bytes after a zero
//   register makes every boundary inside it a match: such runs are skipped
//   whole and reported as one run of boundaries.
//
// How the scan goes about it, stride by stride, is mapped at the top of
// zero_scan.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tailseek/crc32.hpp"

namespace tailseek {

// Boundary numbers first..last (boundary n lies n strides from the start).
struct BoundaryRun {
  std::uint64_t first;
  std::uint64_t last;
};

// Takes the runs a scan finds, in increasing order. A run may touch or
// overlap the one before it; the receiver merges them.
class BoundaryRunSink {
 public:
  virtual ~BoundaryRunSink() = default;
  virtual void add(BoundaryRun run) = 0;
};

// The scan's own state for the short strides that go by the blocks' sums
// (short_strides.cpp): the bytes left to go by the streams after too many
// blocks passed the sums, and whether the sums try a few groups alone
// before taking whole rounds again.
struct ShortStrideBackoff {
  std::uint64_t bytes_by_streams = 0;
  bool probe_next = false;
};

class Crc32ZeroScan {
 public:
  // A register holding `start` at position 0; boundaries at every positive
  // multiple of `stride` (at least 1).
  Crc32ZeroScan(Crc32Register start, std::uint64_t stride);

  // Feeds `bytes`, reporting to `sink` every boundary in (position(),
  // position() + bytes.size()] at which the register is zero. Cost: linear
  // in the bytes; short strides run as several streams side by side (in
  // byte planes where the engine has a kernel for them, else table-driven),
  // longer ones on the fastest engine, also side by side.
  void feed(std::span<const std::byte> bytes, BoundaryRunSink& sink);

  Crc32Register raw_register() const { return Crc32Register(register_); }
  std::uint64_t position() const { return position_; }
  // Where the short strides' sums stand: for tests of when they turn away.
  ShortStrideBackoff short_stride_backoff() const { return short_stride_backoff_; }

 private:
  std::uint32_t register_;
  std::uint64_t stride_;
  // Whether the engine takes this stride by its chunk ends, else by
  // streams read every 4 bytes: chosen once, by the engine active when the
  // scan is made.
  bool by_chunk_ends_;
  std::uint64_t position_ = 0;
  ShortStrideBackoff short_stride_backoff_;
  // For the strides fed as side-by-side streams on the engine: x^(8 * stride)
  // mod P, and byte value v in byte place k of a register times it, at
  // [k][v].
  std::uint32_t over_chunk_ = 0;
  std::array<std::array<std::uint32_t, 256>, 4> over_chunk_table_{};
};

}  // namespace tailseek
