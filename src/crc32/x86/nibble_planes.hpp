// Registers held in byte planes (plane j: byte j of each), multiplied by a
// constant factor mod P through sixteen-entry look-ups of their nibbles, as
// GF(2^8) multiplication is done in erasure codes (Intel ISA-L,
// erasure_code/gf_vect_mul_sse.asm and _avx2.asm): split each plane into
// nibbles, look each up in the tables of x86::nibble_tables, xor. Output
// plane i is the xor over input planes j and halves h of table (i, j, h)
// at the nibbles: 12 operations to split, 32 look-ups (PSHUFB, within each
// 128-bit lane) and 28 xors for a vector's registers, sixteen per 128 bits.
//
// A width's traits: Vector; kLanes, its 128-bit lanes; kRegisters, the
// registers one vector of each plane holds; Table, one look-up's table in
// every lane; load(v, bytes), a plane's bytes into a vector; the look-up's
// steps, results by reference as in fold_core.hpp; and interleave, the
// unpacks by which the kernels transpose their data into planes. Where the
// vectors hold 32-bit registers: add_to(p, v, zero), the registers at p
// xored with v's elements and zero's element set to all ones where a sum
// is zero, and any_set(zero). At 256 bits
// the low lane holds registers 0-15 and the high lane 16-31, each lane
// with every plane of its registers, so that no step crosses lanes. Used by the short-stride
// kernels (SSSE3, AVX2) and the shifted starts without GFNI
// (x86/long_strides/chunk_end_registers.cpp).
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "x86/stream_planes.hpp"
#include "x86/targets.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek::x86 {

struct NibblePlanes128 {
  using Vector = __m128i;
  static constexpr std::size_t kLanes = 1;
  static constexpr std::size_t kRegisters = kPlaneStreams;
  using Table = NibbleTables<kLanes>::value_type::value_type::value_type;

  TAILSEEK_TARGET_SSSE3 static void load(Vector& v,
                                         const std::array<std::uint8_t, kRegisters>& bytes) {
    v = load_table(bytes);
  }

  TAILSEEK_TARGET_SSSE3 static void nibbles(Vector& low, Vector& high, const Vector& v) {
    low = _mm_and_si128(v, _mm_set1_epi8(0x0F));
    high = _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
  }
  TAILSEEK_TARGET_SSSE3 static void look_up(Vector& r, const Table& t, const Vector& nibbles) {
    r = _mm_shuffle_epi8(load_table(t), nibbles);
  }
  TAILSEEK_TARGET_SSSE3 static void xor_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm_xor_si128(a, b);
  }
  TAILSEEK_TARGET_SSSE3 static void add_to(std::uint32_t* p, const Vector& v, Vector& zero) {
    auto* at = reinterpret_cast<__m128i*>(p);
    const __m128i sum = _mm_xor_si128(_mm_loadu_si128(at), v);
    _mm_storeu_si128(at, sum);
    zero = _mm_or_si128(zero, _mm_cmpeq_epi32(sum, _mm_setzero_si128()));
  }
  TAILSEEK_TARGET_SSSE3 static bool any_set(const Vector& v) { return _mm_movemask_epi8(v) != 0; }
  // Rows a and b interleaved by elements of 2^kLog2Bytes bytes within each
  // lane: their low halves into `low`, their high halves into `high`.
  template <int kLog2Bytes>
  TAILSEEK_TARGET_SSSE3 static void interleave(Vector& low, Vector& high, const Vector& a,
                                               const Vector& b) {
    if constexpr (kLog2Bytes == 0) {
      low = _mm_unpacklo_epi8(a, b);
      high = _mm_unpackhi_epi8(a, b);
    } else if constexpr (kLog2Bytes == 1) {
      low = _mm_unpacklo_epi16(a, b);
      high = _mm_unpackhi_epi16(a, b);
    } else if constexpr (kLog2Bytes == 2) {
      low = _mm_unpacklo_epi32(a, b);
      high = _mm_unpackhi_epi32(a, b);
    } else {
      low = _mm_unpacklo_epi64(a, b);
      high = _mm_unpackhi_epi64(a, b);
    }
  }
};

struct NibblePlanes256 {
  using Vector = __m256i;
  static constexpr std::size_t kLanes = 2;
  static constexpr std::size_t kRegisters = kLanes * kPlaneStreams;
  using Table = NibbleTables<kLanes>::value_type::value_type::value_type;

  TAILSEEK_TARGET_AVX2 static void load(Vector& v,
                                        const std::array<std::uint8_t, kRegisters>& bytes) {
    v = load_table(bytes);
  }

  TAILSEEK_TARGET_AVX2 static void nibbles(Vector& low, Vector& high, const Vector& v) {
    low = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
    high = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  }
  TAILSEEK_TARGET_AVX2 static void look_up(Vector& r, const Table& t, const Vector& nibbles) {
    r = _mm256_shuffle_epi8(load_table(t), nibbles);
  }
  TAILSEEK_TARGET_AVX2 static void xor_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm256_xor_si256(a, b);
  }
  TAILSEEK_TARGET_AVX2 static void add_to(std::uint32_t* p, const Vector& v, Vector& zero) {
    auto* at = reinterpret_cast<__m256i*>(p);
    const __m256i sum = _mm256_xor_si256(_mm256_loadu_si256(at), v);
    _mm256_storeu_si256(at, sum);
    zero = _mm256_or_si256(zero, _mm256_cmpeq_epi32(sum, _mm256_setzero_si256()));
  }
  TAILSEEK_TARGET_AVX2 static bool any_set(const Vector& v) { return _mm256_movemask_epi8(v) != 0; }
  TAILSEEK_TARGET_AVX2 static void xor3(Vector& r, const Vector& a, const Vector& b,
                                        const Vector& c) {
    r = _mm256_xor_si256(a, _mm256_xor_si256(b, c));
  }
  TAILSEEK_TARGET_AVX2 static void or_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm256_or_si256(a, b);
  }
  TAILSEEK_TARGET_AVX2 static void min_u8(Vector& r, const Vector& a, const Vector& b) {
    r = _mm256_min_epu8(a, b);
  }
  TAILSEEK_TARGET_AVX2 static void all_ones(Vector& r) { r = _mm256_set1_epi8(-1); }
  // The look-up of one 16-byte table, the same in every lane.
  TAILSEEK_TARGET_AVX2 static void look_up_lanes(Vector& r, const std::array<std::uint8_t, 16>& t,
                                                 const Vector& nibbles) {
    r = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(load_table(t)), nibbles);
  }
  // Bit b set where byte b of v is zero.
  TAILSEEK_TARGET_AVX2 static std::uint64_t zero_bytes(const Vector& v) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  }
  // Rows a and b interleaved by elements of 2^kLog2Bytes bytes within each
  // lane: their low halves into `low`, their high halves into `high`.
  template <int kLog2Bytes>
  TAILSEEK_TARGET_AVX2 static void interleave(Vector& low, Vector& high, const Vector& a,
                                              const Vector& b) {
    if constexpr (kLog2Bytes == 0) {
      low = _mm256_unpacklo_epi8(a, b);
      high = _mm256_unpackhi_epi8(a, b);
    } else if constexpr (kLog2Bytes == 1) {
      low = _mm256_unpacklo_epi16(a, b);
      high = _mm256_unpackhi_epi16(a, b);
    } else if constexpr (kLog2Bytes == 2) {
      low = _mm256_unpacklo_epi32(a, b);
      high = _mm256_unpackhi_epi32(a, b);
    } else {
      low = _mm256_unpacklo_epi64(a, b);
      high = _mm256_unpackhi_epi64(a, b);
    }
  }
};

// Lane l holds registers 16l to 16l + 15.
struct NibblePlanes512 {
  using Vector = __m512i;
  static constexpr std::size_t kLanes = 4;
  static constexpr std::size_t kRegisters = kLanes * kPlaneStreams;
  using Table = NibbleTables<kLanes>::value_type::value_type::value_type;

  TAILSEEK_TARGET_AVX512 static void load(Vector& v,
                                          const std::array<std::uint8_t, kRegisters>& bytes) {
    v = load_table(bytes);
  }

  TAILSEEK_TARGET_AVX512 static void nibbles(Vector& low, Vector& high, const Vector& v) {
    low = _mm512_and_si512(v, _mm512_set1_epi8(0x0F));
    high = _mm512_and_si512(_mm512_srli_epi16(v, 4), _mm512_set1_epi8(0x0F));
  }
  TAILSEEK_TARGET_AVX512 static void look_up(Vector& r, const Table& t, const Vector& nibbles) {
    r = _mm512_shuffle_epi8(load_table(t), nibbles);
  }
  TAILSEEK_TARGET_AVX512 static void xor_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm512_xor_si512(a, b);
  }
  TAILSEEK_TARGET_AVX512 static void add_to(std::uint32_t* p, const Vector& v, Vector& zero) {
    const __m512i sum = _mm512_xor_si512(_mm512_loadu_si512(p), v);
    _mm512_storeu_si512(p, sum);
    zero = _mm512_mask_mov_epi32(zero, _mm512_testn_epi32_mask(sum, sum), _mm512_set1_epi32(-1));
  }
  TAILSEEK_TARGET_AVX512 static bool any_set(const Vector& v) {
    return _mm512_test_epi32_mask(v, v) != 0;
  }
  // 0x96: a ^ b ^ c, one instruction.
  TAILSEEK_TARGET_AVX512 static void xor3(Vector& r, const Vector& a, const Vector& b,
                                          const Vector& c) {
    r = _mm512_ternarylogic_epi64(a, b, c, 0x96);
  }
  TAILSEEK_TARGET_AVX512 static void or_(Vector& r, const Vector& a, const Vector& b) {
    r = _mm512_or_si512(a, b);
  }
  TAILSEEK_TARGET_AVX512 static void min_u8(Vector& r, const Vector& a, const Vector& b) {
    r = _mm512_min_epu8(a, b);
  }
  TAILSEEK_TARGET_AVX512 static void all_ones(Vector& r) { r = _mm512_set1_epi8(-1); }
  TAILSEEK_TARGET_AVX512 static void look_up_lanes(Vector& r, const std::array<std::uint8_t, 16>& t,
                                                   const Vector& nibbles) {
    r = _mm512_shuffle_epi8(_mm512_broadcast_i32x4(load_table(t)), nibbles);
  }
  TAILSEEK_TARGET_AVX512 static std::uint64_t zero_bytes(const Vector& v) {
    return _mm512_testn_epi8_mask(v, v);
  }
  // Rows a and b interleaved by elements of 2^kLog2Bytes bytes within each
  // lane: their low halves into `low`, their high halves into `high`.
  template <int kLog2Bytes>
  TAILSEEK_TARGET_AVX512 static void interleave(Vector& low, Vector& high, const Vector& a,
                                                const Vector& b) {
    if constexpr (kLog2Bytes == 0) {
      low = _mm512_unpacklo_epi8(a, b);
      high = _mm512_unpackhi_epi8(a, b);
    } else if constexpr (kLog2Bytes == 1) {
      low = _mm512_unpacklo_epi16(a, b);
      high = _mm512_unpackhi_epi16(a, b);
    } else if constexpr (kLog2Bytes == 2) {
      low = _mm512_unpacklo_epi32(a, b);
      high = _mm512_unpackhi_epi32(a, b);
    } else {
      low = _mm512_unpacklo_epi64(a, b);
      high = _mm512_unpackhi_epi64(a, b);
    }
  }
};

// The 16x16 byte transposition within each 128-bit lane (Hacker's
// Delight, 2nd ed., 7-3): four passes in which rows q and q + 8,
// interleaved by elements of 1, 2, 4 and 8 bytes, become rows 2q (their
// low halves) and 2q + 1 (their high halves). Rows loaded in
// kTransposedRowOrder come out as columns: row c holds byte c of each.
template <class W, int kLog2Bytes>
[[gnu::always_inline]] inline void transpose_pass(typename W::Vector (&rows)[16]) {
  typename W::Vector out[16];
  for (std::size_t q = 0; q < 8; ++q) {
    W::template interleave<kLog2Bytes>(out[2 * q], out[2 * q + 1], rows[q], rows[q + 8]);
  }
  for (std::size_t q = 0; q < 16; ++q) rows[q] = out[q];
}
template <class W>
[[gnu::always_inline]] inline void transpose_rows(typename W::Vector (&rows)[16]) {
  transpose_pass<W, 0>(rows);
  transpose_pass<W, 1>(rows);
  transpose_pass<W, 2>(rows);
  transpose_pass<W, 3>(rows);
}

// W::kRegisters registers into planes: byte r of plane j is byte j of
// register r, which is the lanes' order above at every width.
template <class W>
[[gnu::always_inline]] inline void load_planes(typename W::Vector (&planes)[4],
                                               const std::uint32_t* registers) {
  std::array<std::array<std::uint8_t, W::kRegisters>, 4> bytes{};
  for (std::size_t r = 0; r < W::kRegisters; ++r) {
    for (std::size_t j = 0; j < 4; ++j) {
      bytes[j][r] = static_cast<std::uint8_t>(registers[r] >> (8 * j));
    }
  }
  for (std::size_t j = 0; j < 4; ++j) W::load(planes[j], bytes[j]);
}

// The registers in `planes` times the factor whose tables are t, in place.
template <class W>
[[gnu::always_inline]] inline void multiply_planes(typename W::Vector (&planes)[4],
                                                   const NibbleTables<W::kLanes>& t) {
  using Vector = typename W::Vector;
  Vector nibbles[4][2];  // [plane][half]
  for (std::size_t j = 0; j < 4; ++j) W::nibbles(nibbles[j][0], nibbles[j][1], planes[j]);
  for (std::size_t i = 0; i < 4; ++i) {
    Vector sums[4];
    for (std::size_t j = 0; j < 4; ++j) {
      Vector high;
      W::look_up(sums[j], t[i][j][0], nibbles[j][0]);
      W::look_up(high, t[i][j][1], nibbles[j][1]);
      W::xor_(sums[j], sums[j], high);
    }
    W::xor_(sums[0], sums[0], sums[1]);
    W::xor_(sums[2], sums[2], sums[3]);
    W::xor_(planes[i], sums[0], sums[2]);
  }
}

}  // namespace tailseek::x86

TAILSEEK_INTRINSICS_END
