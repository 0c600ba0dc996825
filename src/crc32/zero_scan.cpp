// The zero scan (tailseek/zero_scan.hpp): the class, and which path each
// stride takes. The paths are files of their own, sharing
// zero_scan_paths.hpp:
//
//   stride                 path                                      file
//   1 to 31 or 15          where the engine has maybe_zero_blocks,   short_strides.cpp
//   (below the engine's    the blocks of 256 bytes that may hold a
//   chunk_ends_from)       zero, by sums that need no start, walked
//                          exactly 32 at a time (16 MiB by the
//                          streams after a round where many pass);
//                          else the register read every 4 bytes, in
//                          streams side by side: 32 in byte planes
//                          (the engine's byte_stream_steps) or 6
//                          table-driven (pieces and the bytes after
//                          whole groups under 8 KiB); one alone in
//                          pieces under 1536 bytes
//   32 or 16 to 2048       8 streams side by side on the engine's    long_strides.cpp
//   (to                    chunk_end_registers, corrected for their
//   kStreamedStrideLimit)  starts by its add_shifted_starts, in
//                          rounds; the chunks too few for a round
//                          one after another
//   above 2048             the engine over one chunk after another   long_strides.cpp
//
// chunk_ends_from is 32 on x86-64 and 16 (kShortestChunkEndStride) on
// ARM64 and the portable engine, as each engine table says.
//
// The nouns, as every file of the scan uses them:
//   piece    the bytes one feed() takes; the scan carries its register and
//            position from one piece to the next
//   chunk    the `stride` bytes between two boundaries
//   run      boundaries first..last, all matches, reported at once
//   stream   part of a piece scanned from a start register of its own,
//            side by side with others so that their chains of work overlap
//   stretch  the bytes of one short-stride stream (a piece cut in equal
//            stretches)
//   step     four bytes fed to every short-stride stream at once
//   window   the positions a register read every 4 bytes answers for: its
//            own and the 3 after it (zero among them only if it is below 2^24)
//   round    what the scan hands its kernels in one call: up to
//            kRoundChunks chunks of each long-stride stream, or up to
//            kRoundGroups groups of sum blocks (in measurements, a round
//            is one run of each side of a comparison)
//   row      the eight long-stride streams' registers at one chunk end
//            (row c: chunk end c of each); an engine table's entry is
//            also a row, and a transposition has rows and columns of bytes
//   chain    work in which each operation waits for the one before: a
//            stream's register from step to step, a shifted start from
//            row to row. Side by side, chains overlap
//   set      sixteen short-stride streams held in one set of planes, the
//            unit the planes' kernels feed (kByteStreams is two sets)
//   sum block  kSumBlockBytes (256) bytes from a register known at its
//            start, tested for a zero by sums that need no start
//   group    kSumBlocks (32) sum blocks side by side, one per byte of a
//            256-bit vector: what maybe_zero_blocks answers for in one
//            32-bit mask
//   place    a byte's offset in its sum block, which picks its terms
//   block    16 bytes, what one fold takes in; a partial block is a chunk's
//            last stride mod 16 bytes
//   lane     128 bits of a vector register: one stream's accumulator, and
//            the reach of PSHUFB
//   qword    64 bits of a vector, what one GF2P8AFFINEQB matrix applies to
//   element  32 bits of a vector, one register where registers lie in rows
//   plane    byte j of many registers held side by side, so that a linear
//            map (feeding, multiplying) applies to all of them at once
//   pass     one of a transposition's four interleavings (x86::transpose_rows)
#include "tailseek/zero_scan.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "engines.hpp"
#include "tailseek/crc32.hpp"
#include "zero_scan_paths.hpp"

namespace tailseek {

static_assert(kShortestChunkEndStride == 16 && kStreamedStrideLimit == 2048,
              "as the map above has them");

Crc32ZeroScan::Crc32ZeroScan(Crc32Register start, std::uint64_t stride)
    : register_(start.bits()),
      stride_(stride),
      by_chunk_ends_(stride >= active_crc32_engine().chunk_ends_from) {
  if (!by_chunk_ends_ || stride_ > kStreamedStrideLimit) return;
  over_chunk_ = Crc32Shift::over_bytes(stride_).factor();
  over_chunk_table_ = shift_table(over_chunk_);
}

void Crc32ZeroScan::feed(std::span<const std::byte> bytes, BoundaryRunSink& sink) {
  if (bytes.empty()) return;
  if (!by_chunk_ends_) {
    register_ =
        scan_short_strides(register_, position_, stride_, bytes, short_stride_backoff_, sink);
  } else {
    register_ = scan_long_strides(register_, position_, stride_, over_chunk_, over_chunk_table_,
                                  bytes, sink);
  }
  position_ += bytes.size();
}

}  // namespace tailseek
