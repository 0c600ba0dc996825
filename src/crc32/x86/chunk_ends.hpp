// Registers at many chunk ends (Crc32ChunkEndRegisters): eight streams in
// the lanes of two ZMM registers, written once as a core over a reduction's
// traits, as fold_update is over a width's.
//
// Each 128-bit lane carries one stream's accumulator on through its chunks
// (never reduced on the way), and at every chunk end a copy of all lanes is
// reduced at once, off the accumulators' own chain. A chunk is `stride`
// bytes: whole 16-byte blocks, then m = stride mod 16 bytes, appended as
//   A * x^(8m) + D = (top m bytes of A) * x^128 + (rest of A, then D),
// where the top part is folded forward like a block and the rest is a byte
// shift (the white paper cited in fold_core.hpp treats a partial block the
// same way).
//
// The layout: chunk_end_registers is the core, without a target; the steps
// every kernel shares are ChunkEndSteps' (AVX-512 F/BW/VL); a reduction's
// traits R give
//   R::store_registers(out, acc)   the eight registers the accumulators
//                                  stand for, stored at out in stream order
// with their own target. A kernel is a flatten function with the
// reduction's target that calls the core (x86/chunk_ends.cpp).
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "constants.hpp"
#include "engines.hpp"
#include "fold_core.hpp"
#include "x86/fold.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek::x86 {

static_assert(kChunkEndStreams == 8, "two accumulators of four lanes");

using ChunkEndStreams = std::array<const std::byte*, kChunkEndStreams>;

// Streams 0-3 in the lanes of `low`, 4-7 in those of `high`.
struct ChunkEndAccumulators {
  __m512i low;
  __m512i high;
};

// What appending one chunk of a stride needs, worked out once: the fold
// over a block, and for the partial block of m = stride mod 16 bytes, the
// byte shuffles that split an accumulator into its top m bytes and the rest,
// and the mask of the chunk's last m bytes.
struct ChunkConstants {
  std::size_t blocks;
  std::size_t partial;
  __m512i k128;
  __m512i rest_shuffle;
  __m512i top_shuffle;
  __m512i last_mask;
};

// x^(-32) mod P: an accumulator holding R * x^(-32) stands for register R
// (reduction multiplies by x^32).
inline constexpr std::uint32_t kXToTheMinus32 = crc32_constants::x_to_the(0xFFFFFFFFu - 32);

struct ChunkEndSteps {
  // Each stream's accumulator standing for its start register.
  TAILSEEK_TARGET_AVX512 static void start(ChunkEndAccumulators& acc,
                                           const std::uint32_t* start_registers) {
    const auto lane = [&](std::size_t j) {
      return static_cast<int>(multiply(start_registers[j], kXToTheMinus32));
    };
    // Element 3 of a lane holds degrees 0-31 (see the engines' first block).
    acc.low =
        _mm512_setr_epi32(0, 0, 0, lane(0), 0, 0, 0, lane(1), 0, 0, 0, lane(2), 0, 0, 0, lane(3));
    acc.high =
        _mm512_setr_epi32(0, 0, 0, lane(4), 0, 0, 0, lane(5), 0, 0, 0, lane(6), 0, 0, 0, lane(7));
  }

  TAILSEEK_TARGET_AVX512 static void prepare(ChunkConstants& c, std::size_t stride) {
    c.blocks = stride / 16;
    c.partial = stride % 16;
    Width512::broadcast(c.k128, kFold128);
    // For the partial block: byte i of a lane takes byte i + m of A (the
    // rest of A moved up) or byte i - (16 - m) (the top of A moved down), and
    // the last m bytes of the chunk are kept. A shuffle index with bit 7 set
    // gives a zero byte.
    const auto m = static_cast<char>(c.partial);
    const __m512i index = _mm512_set4_epi32(0x0F0E0D0C, 0x0B0A0908, 0x07060504, 0x03020100);
    const __m512i rest_index = _mm512_add_epi8(index, _mm512_set1_epi8(m));
    c.rest_shuffle =
        _mm512_mask_mov_epi8(rest_index, _mm512_cmpge_epu8_mask(rest_index, _mm512_set1_epi8(16)),
                             _mm512_set1_epi8(-128));
    const __m512i top_first = _mm512_set1_epi8(static_cast<char>(16 - m));
    c.top_shuffle = _mm512_sub_epi8(index, top_first);
    c.last_mask = _mm512_movm_epi8(_mm512_cmpge_epu8_mask(index, top_first));
  }

  // The 16-byte block at `offset` of every stream folded in.
  TAILSEEK_TARGET_AVX512 static void fold_block(ChunkEndAccumulators& acc, const ChunkConstants& c,
                                                const ChunkEndStreams& p, std::size_t offset) {
    Width512::fold(acc.low, c.k128,
                   load_four_streams(p[0] + offset, p[1] + offset, p[2] + offset, p[3] + offset));
    Width512::fold(acc.high, c.k128,
                   load_four_streams(p[4] + offset, p[5] + offset, p[6] + offset, p[7] + offset));
  }

  // The last c.partial (1 to 15) bytes of the 16 at `tail` of every stream
  // appended.
  TAILSEEK_TARGET_AVX512 static void append_partial(ChunkEndAccumulators& acc,
                                                    const ChunkConstants& c,
                                                    const ChunkEndStreams& p, std::size_t tail) {
    const __m512i d0 = _mm512_and_si512(
        load_four_streams(p[0] + tail, p[1] + tail, p[2] + tail, p[3] + tail), c.last_mask);
    const __m512i d1 = _mm512_and_si512(
        load_four_streams(p[4] + tail, p[5] + tail, p[6] + tail, p[7] + tail), c.last_mask);
    __m512i top0 = _mm512_shuffle_epi8(acc.low, c.top_shuffle);
    __m512i top1 = _mm512_shuffle_epi8(acc.high, c.top_shuffle);
    const __m512i rest0 = _mm512_or_si512(_mm512_shuffle_epi8(acc.low, c.rest_shuffle), d0);
    const __m512i rest1 = _mm512_or_si512(_mm512_shuffle_epi8(acc.high, c.rest_shuffle), d1);
    if (c.partial <= 8) {
      // The top m <= 8 bytes lie in the lanes' upper halves alone: one
      // multiplication, not two, folds them.
      acc.low = _mm512_xor_si512(_mm512_clmulepi64_epi128(top0, c.k128, 0x11), rest0);
      acc.high = _mm512_xor_si512(_mm512_clmulepi64_epi128(top1, c.k128, 0x11), rest1);
    } else {
      Width512::fold(top0, c.k128, rest0);
      Width512::fold(top1, c.k128, rest1);
      acc.low = top0;
      acc.high = top1;
    }
  }
};

// The kernel's contract (engines.hpp), over reduction R. Nothing here lives
// in memory but the data and `out` once the steps are inlined: a
// sanitizer's stack frames need not have the alignment that vector stores
// to them assume. Called only from a kernel with R's target.
template <class R>
[[gnu::always_inline]] inline void chunk_end_registers(const std::uint32_t* start_registers,
                                                       const std::byte* const* streams,
                                                       std::size_t stride, std::size_t chunks,
                                                       std::uint32_t* out) {
  ChunkEndStreams p;
  for_each_index<kChunkEndStreams>([&](auto j) { p[j] = streams[j]; });
  ChunkEndAccumulators acc{};
  ChunkEndSteps::start(acc, start_registers);
  ChunkConstants c{};
  ChunkEndSteps::prepare(c, stride);
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    for (std::size_t b = 0; b < 16 * c.blocks; b += 16) ChunkEndSteps::fold_block(acc, c, p, b);
    if (c.partial != 0) ChunkEndSteps::append_partial(acc, c, p, stride - 16);
    R::store_registers(out + chunk * kChunkEndStreams, acc);
    for_each_index<kChunkEndStreams>([&](auto j) { p[j] += stride; });
  }
}

}  // namespace tailseek::x86

TAILSEEK_INTRINSICS_END
