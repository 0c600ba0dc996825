// Registers at many chunk ends (Crc32ChunkEndRegisters): eight streams in
// the 128-bit lanes of two ZMM, four YMM or eight XMM registers, written
// once as a core over a width's traits and a reduction's, as fold_update is
// over a width's.
//
// Each 128-bit lane folds one stream's chunks, and at every chunk end all
// lanes are reduced at once. What goes on from one chunk to the next, the
// 128-bit accumulator or the register reduced from it, is each kernel's
// choice (ChunkCarry below). A chunk is `stride` bytes: whole 16-byte
// blocks, then m = stride mod 16 bytes, appended as
//   A * x^(8m) + D = (top m bytes of A) * x^128 + (rest of A, then D),
// where the top part is folded forward like a block and the rest is a byte
// shift (the white paper cited in fold_core.hpp treats a partial block the
// same way). The shift is PSHUFB within each lane, so every width does it
// alike.
//
// The layout: chunk_end_registers is the core, without a target. A width's
// traits C (ChunkLanes512, ChunkLanes256, ChunkLanes128 below) give
//   Vector, kLanes                 kChunkEndStreams / kLanes accumulators
//   load(v, p, i, offset)          accumulator i's streams' 16 bytes at
//                                  `offset` in its lanes
//   start(v, values, i)            accumulator i's streams' lanes standing
//                                  for values[stream] (in element 3)
//   preset(v, registers, i)        registers[stream] in element 0 of
//                                  accumulator i's streams' lanes, where a
//                                  chunk's first 4 bytes are (only where a
//                                  kernel carries registers: 128 bits)
//   lane(v, l)                     the 128-bit l in every lane
//   fold(acc, k, data)             as fold_core.hpp's width traits
//   clmul<imm>(r, a, b), shuffle(r, a, index), and_(r, a, b), or_,
//   shift_right<bytes>(r, a)       r = the instruction's result, lane by
//                                  lane (xor_ is the width's)
//   gather(out, r)                 32-bit element 2 of every lane of the
//                                  accumulators r, stored at out in stream
//                                  order
// with the width's target; a reduction's traits R give
//   R::store_registers(out, acc)   the eight registers the accumulators
//                                  stand for, stored at out in stream order
//   R::store_registers_and_carry(out, acc, carried)
//                                  the same, acc reduced in place, and each
//                                  register left in `carried` as preset
//                                  leaves it
// (whichever the kernel's ChunkCarry calls) with their own target:
// ReduceByMultiplication<C> below at any width, by bit matrices at 512 and
// 256 bits in x86/long_strides/chunk_end_registers.cpp. A kernel is a flatten function with the
// target of both that calls the core (x86/long_strides/chunk_end_registers.cpp). Where a kernel's
// target is a superset of the traits', the inlined steps are compiled for
// the kernel's (three-operand VEX forms under AVX2, 32 registers under
// AVX-512).
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "constants.hpp"
#include "engines.hpp"
#include "fold_core.hpp"
#include "x86/fold/fold.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek::x86 {

using ChunkEndStreams = std::array<const std::byte*, kChunkEndStreams>;
using ChunkEndStarts = std::array<std::uint32_t, kChunkEndStreams>;

// x^(-32) mod P: an accumulator holding R * x^(-32) stands for register R
// (reduction multiplies by x^32).
inline constexpr std::uint32_t kXToTheMinus32 = crc32_constants::x_to_the(0xFFFFFFFFu - 32);

// --- The widths --------------------------------------------------------------

// Streams 0-3 in the lanes of accumulator 0, 4-7 in those of 1.
struct ChunkLanes512 : Width512 {
  static constexpr std::size_t kVectors = kChunkEndStreams / kLanes;

  TAILSEEK_TARGET_AVX512_VPCLMUL static void load(Vector& v, const ChunkEndStreams& p,
                                                  std::size_t i, std::size_t offset) {
    v = load_four_streams(p[4 * i] + offset, p[4 * i + 1] + offset, p[4 * i + 2] + offset,
                          p[4 * i + 3] + offset);
  }
  TAILSEEK_TARGET_AVX512_VPCLMUL static void start(Vector& v, const ChunkEndStarts& values,
                                                   std::size_t i) {
    const auto at = [&](std::size_t s) { return static_cast<int>(values[4 * i + s]); };
    v = _mm512_setr_epi32(0, 0, 0, at(0), 0, 0, 0, at(1), 0, 0, 0, at(2), 0, 0, 0, at(3));
  }
  TAILSEEK_TARGET_AVX512_VPCLMUL static void lane(Vector& v, __m128i l) {
    v = _mm512_broadcast_i32x4(l);
  }
  template <int kImm>
  TAILSEEK_TARGET_AVX512_VPCLMUL static void clmul(Vector& r, const Vector& a, const Vector& b) {
    r = _mm512_clmulepi64_epi128(a, b, kImm);
  }
  TAILSEEK_TARGET_AVX512_VPCLMUL static void shuffle(Vector& r, const Vector& a,
                                                     const Vector& index) {
    r = _mm512_shuffle_epi8(a, index);
  }
  TAILSEEK_TARGET_AVX512_VPCLMUL static void and_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm512_and_si512(a, b);
  }
  TAILSEEK_TARGET_AVX512_VPCLMUL static void or_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm512_or_si512(a, b);
  }
  template <int kBytes>
  TAILSEEK_TARGET_AVX512_VPCLMUL static void shift_right(Vector& r, const Vector& a) {
    r = _mm512_bsrli_epi128(a, kBytes);
  }
  TAILSEEK_TARGET_AVX512_VPCLMUL static void gather(std::uint32_t* out,
                                                    const Vector (&r)[kVectors]) {
    const __m512i element_2_of_lanes =
        _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 0, 0, 0, 0, 0, 0, 0, 0);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out),
        _mm512_castsi512_si256(_mm512_permutex2var_epi32(r[0], element_2_of_lanes, r[1])));
  }
};

// Streams i and i + 4 in the lanes of accumulator i, so that the registers
// gather without crossing lanes.
struct ChunkLanes256 : Width256 {
  static constexpr std::size_t kVectors = kChunkEndStreams / kLanes;

  TAILSEEK_TARGET_AVX2_VPCLMUL static void load(Vector& v, const ChunkEndStreams& p, std::size_t i,
                                                std::size_t offset) {
    v = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p[i] + offset)),
                                load16(p[i + 4] + offset), 1);
  }
  TAILSEEK_TARGET_AVX2_VPCLMUL static void start(Vector& v, const ChunkEndStarts& values,
                                                 std::size_t i) {
    v = _mm256_setr_epi32(0, 0, 0, static_cast<int>(values[i]), 0, 0, 0,
                          static_cast<int>(values[i + 4]));
  }
  TAILSEEK_TARGET_AVX2_VPCLMUL static void lane(Vector& v, __m128i l) {
    v = _mm256_broadcastsi128_si256(l);
  }
  template <int kImm>
  TAILSEEK_TARGET_AVX2_VPCLMUL static void clmul(Vector& r, const Vector& a, const Vector& b) {
    r = _mm256_clmulepi64_epi128(a, b, kImm);
  }
  TAILSEEK_TARGET_AVX2_VPCLMUL static void shuffle(Vector& r, const Vector& a,
                                                   const Vector& index) {
    r = _mm256_shuffle_epi8(a, index);
  }
  TAILSEEK_TARGET_AVX2_VPCLMUL static void and_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm256_and_si256(a, b);
  }
  TAILSEEK_TARGET_AVX2_VPCLMUL static void or_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm256_or_si256(a, b);
  }
  template <int kBytes>
  TAILSEEK_TARGET_AVX2_VPCLMUL static void shift_right(Vector& r, const Vector& a) {
    r = _mm256_bsrli_epi128(a, kBytes);
  }
  // Element 2 of each lane: unpacking the upper halves of pairs puts those of
  // accumulators i and i + 1 side by side in elements 0 and 1, and unpacking
  // the lower halves gives streams 0-3 in the lower lane and 4-7 in the upper.
  TAILSEEK_TARGET_AVX2_VPCLMUL static void gather(std::uint32_t* out, const Vector (&r)[kVectors]) {
    const __m256i r01 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i r23 = _mm256_unpackhi_epi32(r[2], r[3]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_unpacklo_epi64(r01, r23));
  }
};

// Stream i in accumulator i.
struct ChunkLanes128 : Width128 {
  static constexpr std::size_t kVectors = kChunkEndStreams / kLanes;

  TAILSEEK_TARGET_PCLMUL_SSE41 static void load(Vector& v, const ChunkEndStreams& p, std::size_t i,
                                                std::size_t offset) {
    v = load16(p[i] + offset);
  }
  TAILSEEK_TARGET_PCLMUL_SSE41 static void start(Vector& v, const ChunkEndStarts& values,
                                                 std::size_t i) {
    v = _mm_setr_epi32(0, 0, 0, static_cast<int>(values[i]));
  }
  TAILSEEK_TARGET_PCLMUL_SSE41 static void preset(Vector& v, const std::uint32_t* registers,
                                                  std::size_t i) {
    v = _mm_cvtsi32_si128(static_cast<int>(registers[i]));
  }
  TAILSEEK_TARGET_PCLMUL_SSE41 static void lane(Vector& v, __m128i l) { v = l; }
  template <int kImm>
  TAILSEEK_TARGET_PCLMUL_SSE41 static void clmul(Vector& r, const Vector& a, const Vector& b) {
    r = _mm_clmulepi64_si128(a, b, kImm);
  }
  TAILSEEK_TARGET_PCLMUL_SSE41 static void shuffle(Vector& r, const Vector& a,
                                                   const Vector& index) {
    r = _mm_shuffle_epi8(a, index);
  }
  TAILSEEK_TARGET_PCLMUL_SSE41 static void and_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm_and_si128(a, b);
  }
  TAILSEEK_TARGET_PCLMUL_SSE41 static void or_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm_or_si128(a, b);
  }
  template <int kBytes>
  TAILSEEK_TARGET_PCLMUL_SSE41 static void shift_right(Vector& r, const Vector& a) {
    r = _mm_bsrli_si128(a, kBytes);
  }
  // As ChunkLanes256 does, four accumulators at a time.
  TAILSEEK_TARGET_PCLMUL_SSE41 static void gather(std::uint32_t* out, const Vector (&r)[kVectors]) {
    const __m128i r01 = _mm_unpackhi_epi32(r[0], r[1]);
    const __m128i r23 = _mm_unpackhi_epi32(r[2], r[3]);
    const __m128i r45 = _mm_unpackhi_epi32(r[4], r[5]);
    const __m128i r67 = _mm_unpackhi_epi32(r[6], r[7]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(r01, r23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpacklo_epi64(r45, r67));
  }
};

// --- The core ----------------------------------------------------------------

// fold_over(8 * bytes) for a stride known only at run time: x^(8 * bytes)
// mod P by one multiplication per set bit of `bytes`, then times x^32 and
// x^(-32) for the two halves.
TAILSEEK_TARGET_PCLMUL_SSE41 inline FoldPair fold_over_bytes(std::size_t bytes) {
  std::uint32_t shift = crc32_constants::kOne;
  for (std::size_t k = 0; bytes != 0; ++k, bytes >>= 1) {
    if (bytes & 1) shift = multiply(shift, crc32_constants::kByteShiftPowers[k]);
  }
  return {std::uint64_t{multiply(shift, crc32_constants::kByteShiftPowers[2])} << 1,
          std::uint64_t{multiply(shift, kXToTheMinus32)} << 1};
}

// What appending one chunk of a stride needs, worked out once: the fold
// over a block, and for the partial block of m = stride mod 16 bytes, the
// byte shuffles that split an accumulator into its top m bytes and the rest,
// and the mask of the chunk's last m bytes.
template <class C>
struct ChunkConstants {
  using Vector = typename C::Vector;
  std::size_t blocks;
  std::size_t partial;
  Vector k128;
  Vector rest_shuffle;
  Vector top_shuffle;
  Vector last_mask;
};

// For the partial block: byte i of a lane takes byte i + m of A (the rest of
// A moved up) or byte i - (16 - m) (the top of A moved down), and the last m
// bytes of the chunk are kept. A shuffle index with bit 7 set gives a zero
// byte.
template <class C>
[[gnu::always_inline]] inline void prepare_chunk(ChunkConstants<C>& c, std::size_t stride) {
  c.blocks = stride / 16;
  c.partial = stride % 16;
  std::array<std::uint8_t, 16> rest{};
  std::array<std::uint8_t, 16> top{};
  std::array<std::uint8_t, 16> last{};
  for (std::size_t i = 0; i < 16; ++i) {
    const std::size_t from = i + c.partial;
    rest[i] = static_cast<std::uint8_t>(from < 16 ? from : 0x80);
    top[i] = static_cast<std::uint8_t>(from >= 16 ? from - 16 : 0x80);
    last[i] = static_cast<std::uint8_t>(from >= 16 ? 0xFF : 0);
  }
  C::lane(c.k128, pair128(kFold128));
  C::lane(c.rest_shuffle, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest.data())));
  C::lane(c.top_shuffle, _mm_loadu_si128(reinterpret_cast<const __m128i*>(top.data())));
  C::lane(c.last_mask, _mm_loadu_si128(reinterpret_cast<const __m128i*>(last.data())));
}

// The last c.partial (1 to 15) bytes of the 16 at `tail` of accumulator i's
// streams appended.
template <class C>
[[gnu::always_inline]] inline void append_partial(typename C::Vector& acc,
                                                  const ChunkConstants<C>& c,
                                                  const ChunkEndStreams& p, std::size_t i,
                                                  std::size_t tail) {
  typename C::Vector data;
  C::load(data, p, i, tail);
  C::and_(data, data, c.last_mask);
  typename C::Vector top;
  typename C::Vector rest;
  C::shuffle(top, acc, c.top_shuffle);
  C::shuffle(rest, acc, c.rest_shuffle);
  C::or_(rest, rest, data);
  if (c.partial <= 8) {
    // The top m <= 8 bytes lie in the lanes' upper halves alone: one
    // multiplication, not two, folds them.
    C::template clmul<0x11>(acc, top, c.k128);
    C::xor_(acc, acc, rest);
  } else {
    acc = top;
    C::fold(acc, c.k128, rest);
  }
}

// The chunk at `at` of every stream, from its block `first_block` on,
// appended to the accumulators.
template <class C>
[[gnu::always_inline]] inline void append_chunk(typename C::Vector (&acc)[C::kVectors],
                                                const ChunkConstants<C>& c,
                                                const ChunkEndStreams& p, std::size_t at,
                                                std::size_t first_block) {
  for (std::size_t b = 16 * first_block; b < 16 * c.blocks; b += 16) {
    for_each_index<C::kVectors>([&](auto i) {
      typename C::Vector data;
      C::load(data, p, i, at + b);
      C::fold(acc[i], c.k128, data);
    });
  }
  if (c.partial != 0) {
    // The chunk's last 16 bytes hold the partial block. Always inlined: a
    // lambda that calls a helper without a target is compiled by GCC 12 as
    // a function of its own, without the kernel's target, and the traits'
    // steps in it stay calls.
    const std::size_t last16 = at + 16 * c.blocks + c.partial - 16;
    for_each_index<C::kVectors>([&](auto i) __attribute__((always_inline)) {
      append_partial(acc[i], c, p, i, last16);
    });
  }
}

// What goes on from one chunk end to the next, chosen by each kernel as it
// measured (x86/long_strides/chunk_end_registers.cpp):
//   kAccumulatorBlockByBlock  each lane's 128-bit accumulator, folded over
//                             the chunk's blocks one by one (two
//                             multiplications each); a copy is reduced at
//                             each chunk end, off the chain from chunk to
//                             chunk
//   kAccumulatorOverChunk     the same, but the chunk's blocks fold onto
//                             one another apart and the accumulator folds
//                             once over the whole stride onto them: the
//                             same multiplications, one fold deep per chunk
//   kRegisterInFirstBlock     the register reduced at the chunk end, xored
//                             into the next chunk's first 4 bytes, which
//                             then fold like any message's (a CRC's preset,
//                             as fold_update starts): no multiplication to
//                             carry it, but the reduction and the chunk's
//                             folds are one chain
// The register is exact at every chunk end, so each gives the same rows.
enum class ChunkCarry { kAccumulatorBlockByBlock, kAccumulatorOverChunk, kRegisterInFirstBlock };

// The kernel's contract (engines.hpp), over width C and reduction R.
// Nothing here lives in memory but the data, the start values and `out`
// once the steps are inlined: a sanitizer's stack frames need not have the
// alignment that vector stores to them assume. Called only from a kernel
// with the targets of C and R.
template <class C, class R, ChunkCarry kCarry>
[[gnu::always_inline]] inline void chunk_end_registers(const std::uint32_t* start_registers,
                                                       const std::byte* const* streams,
                                                       std::size_t stride, std::size_t chunks,
                                                       std::uint32_t* out) {
  using Vector = typename C::Vector;
  constexpr std::size_t kVectors = C::kVectors;
  static_assert(kVectors * C::kLanes == kChunkEndStreams, "every stream in a lane");
  ChunkEndStreams p{};
  for (std::size_t j = 0; j < kChunkEndStreams; ++j) p[j] = streams[j];
  ChunkConstants<C> c{};
  prepare_chunk(c, stride);
  // The accumulators, or for kRegisterInFirstBlock the registers.
  Vector carried[kVectors];
  if constexpr (kCarry == ChunkCarry::kRegisterInFirstBlock) {
    for_each_index<kVectors>([&](auto i) { C::preset(carried[i], start_registers, i); });
  } else {
    ChunkEndStarts starts{};
    for (std::size_t j = 0; j < kChunkEndStreams; ++j) {
      starts[j] = multiply(start_registers[j], kXToTheMinus32);
    }
    for_each_index<kVectors>([&](auto i) { C::start(carried[i], starts, i); });
  }
  Vector k_stride{};
  if constexpr (kCarry == ChunkCarry::kAccumulatorOverChunk) {
    C::lane(k_stride, pair128(fold_over_bytes(stride)));
  }
  // The streams' pointers stay put and one offset moves: moving eight
  // pointers, GCC 12 keeps them as one vector on the stack and reloads
  // them one by one, a store-forwarding stall per chunk (10 % at 64-byte
  // chunks, AMD EPYC Zen 5).
  for (std::size_t chunk = 0, at = 0; chunk < chunks; ++chunk, at += stride) {
    std::uint32_t* row = out + chunk * kChunkEndStreams;
    if constexpr (kCarry == ChunkCarry::kAccumulatorBlockByBlock) {
      append_chunk(carried, c, p, at, 0);
      R::store_registers(row, carried);
      continue;
    }
    Vector own[kVectors];
    for_each_index<kVectors>([&](auto i) { C::load(own[i], p, i, at); });
    if constexpr (kCarry == ChunkCarry::kRegisterInFirstBlock) {
      for_each_index<kVectors>([&](auto i) { C::xor_(own[i], own[i], carried[i]); });
      append_chunk(own, c, p, at, 1);
      R::store_registers_and_carry(row, own, carried);
    } else {
      append_chunk(own, c, p, at, 1);
      for_each_index<kVectors>([&](auto i) { C::fold(carried[i], k_stride, own[i]); });
      R::store_registers(row, carried);
    }
  }
}

// --- The reduction by carry-less multiplication, at any width ---------------

// Barrett reduction of the 64-bit product in the low half of each lane (see
// x86::barrett_reduce); the remainder lands in 32-bit element 1 of the lane.
// In place: the core and its helpers take vectors by reference (see
// fold_core.hpp).
template <class C>
[[gnu::always_inline]] inline void barrett_reduce_lanes(typename C::Vector& product) {
  using crc32_constants::kBarrettMu;
  using crc32_constants::kBarrettPolynomial;
  typename C::Vector p_mu;
  typename C::Vector low32_of_halves;
  C::lane(p_mu, _mm_set_epi64x(static_cast<long long>(kBarrettMu),
                               static_cast<long long>(kBarrettPolynomial)));
  C::lane(low32_of_halves, _mm_set_epi32(0, -1, 0, -1));
  typename C::Vector t;
  C::and_(t, product, low32_of_halves);
  C::template clmul<0x10>(t, t, p_mu);  // the quotient estimate
  C::and_(t, t, low32_of_halves);
  C::template clmul<0x00>(t, t, p_mu);  // the quotient times P
  C::xor_(product, product, t);
}

// The register each lane's accumulator stands for, in 32-bit element 2 of
// the lane: reduce128 in every lane at once.
template <class C>
[[gnu::always_inline]] inline void reduce_lanes(typename C::Vector& x) {
  using crc32_constants::kBarrettMu96;
  using crc32_constants::kBarrettPolynomial;
  typename C::Vector k96;
  typename C::Vector p_mu;
  C::lane(k96, _mm_set_epi64x(0, static_cast<long long>(kFold128.lower_degree)));
  C::lane(p_mu, _mm_set_epi64x(static_cast<long long>(kBarrettMu96),
                               static_cast<long long>(kBarrettPolynomial)));
  // 128 -> 96 bits: the upper-degree half times x^96, folded onto the lower.
  typename C::Vector product;
  C::template clmul<0x00>(product, x, k96);
  C::template shift_right<8>(x, x);
  C::xor_(x, x, product);
  // Barrett reduction from 96 bits, as in reduce128.
  C::template clmul<0x10>(product, x, p_mu);        // the quotient, in the low half
  C::template clmul<0x00>(product, product, p_mu);  // the quotient times P
  C::xor_(x, x, product);
}

// Every lane reduced by three carry-less multiplications (128 -> 96 bits,
// then Barrett's two), all lanes at once.
template <class C>
struct ReduceByMultiplication {
  [[gnu::always_inline]] static void store_registers(std::uint32_t* out,
                                                     const typename C::Vector (&acc)[C::kVectors]) {
    typename C::Vector r[C::kVectors];
    // Always inlined, as in chunk_end_registers.
    for_each_index<C::kVectors>([&](auto i) __attribute__((always_inline)) {
      r[i] = acc[i];
      reduce_lanes<C>(r[i]);
    });
    C::gather(out, r);
  }
  // Each register moved from element 2 of its lane down to element 0 by an
  // 8-byte shift, which leaves element 1 zero: element 3 is zero after
  // reduce_lanes for every one of the 128 unit vectors, so, the reduction
  // being linear, for every lane.
  [[gnu::always_inline]] static void store_registers_and_carry(
      std::uint32_t* out, typename C::Vector (&acc)[C::kVectors],
      typename C::Vector (&carried)[C::kVectors]) {
    for_each_index<C::kVectors>([&](auto i) __attribute__((always_inline)) {
      reduce_lanes<C>(acc[i]);
      C::template shift_right<8>(carried[i], acc[i]);
    });
    C::gather(out, acc);
  }
};

}  // namespace tailseek::x86

TAILSEEK_INTRINSICS_END
