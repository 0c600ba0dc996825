// Finding where a CRC register becomes zero, at every boundary of a stride.
//
// The raw register is what a table-driven CRC keeps between bytes: no
// preset, no final inversion. Fed from some start value, it is zero at a
// position exactly when the bytes so far, with that start, are a multiple of
// P. The search for zero-filled copies reduces to this question (see
// zero_fill_search.hpp), asked at every positive multiple of a stride.
//
// Two facts make the scan cheap (crc32.hpp has the algebra):
// - Feeding d <= 4 bytes D to a register r gives (r xor D) * x^(8d) mod P,
//   with D in the low 8d bits; x is invertible mod P, so the register is zero
//   after those bytes exactly when r == D. A register read every 4 bytes thus
//   answers for the 3 positions after it too, and only when it is below 2^24
//   can any of them be zero: one comparison per 4 bytes finds the rare
//   places worth a closer look.
// - Zero bytes keep a zero register zero, so a run of zero bytes after a zero
//   register makes every boundary inside it a match: such runs are skipped
//   whole and reported as one run of boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

class Crc32ZeroScan {
 public:
  // A register holding `start_register` at position 0; boundaries at every
  // positive multiple of `stride` (at least 1).
  Crc32ZeroScan(std::uint32_t start_register, std::uint64_t stride);

  // Feeds `bytes`, reporting to `sink` every boundary in (position(),
  // position() + bytes.size()] at which the register is zero. Cost: linear
  // in the bytes; short strides run as several table-driven streams side by
  // side, longer ones on the fastest engine, also side by side.
  void feed(std::span<const std::byte> bytes, BoundaryRunSink& sink);

  std::uint32_t raw_register() const { return register_; }
  std::uint64_t position() const { return position_; }

 private:
  void feed_short_stride(std::span<const std::byte> bytes, BoundaryRunSink& sink);
  void feed_long_stride(std::span<const std::byte> bytes, BoundaryRunSink& sink);
  std::size_t feed_chunks_side_by_side(const struct Crc32Engine& engine, std::uint32_t reg,
                                       const std::byte* data, std::size_t chunks,
                                       std::uint64_t first, BoundaryRunSink& sink);

  std::uint32_t register_;
  std::uint64_t stride_;
  std::uint64_t position_ = 0;
};

// Strides below this go through the table-driven streams (4 GB/s whatever
// the stride), the rest through the engine chunk by chunk.
inline constexpr std::uint64_t kShortStrideLimit = 64;
// Strides up to this go through the engine as eight streams side by side
// (20-29 GB/s from 64 to 512 bytes); longer chunks keep the engine near its
// full speed one after another (34 GB/s at 768 bytes, 55 at 2 KiB, against
// 25 at 512). Measured on an AMD EPYC (Zen 4, AVX-512) with GCC 12.
inline constexpr std::uint64_t kStreamedStrideLimit = 512;

}  // namespace tailseek
