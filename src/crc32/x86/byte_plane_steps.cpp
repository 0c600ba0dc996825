// The zero scan's short strides as sixteen streams in one ZMM register, fed
// four bytes a step by Galois-field affine transforms (GFNI). Compiled only
// for x86-64 targets.
//
// Feeding four bytes is a linear map over GF(2): reg' = F(reg xor word),
// with F(u) = T3[u0] ^ T2[u1] ^ T1[u2] ^ T0[u3] for the slice tables T and
// the bytes u0..u3 of u. In byte planes (x86/byte_planes.hpp) a step is four
// permutes, four affine transforms and four xors for 64 bytes, where the
// tables need 64 look-ups.
//
// Data comes 16 bytes per stream at a time, four streams to a vector; two
// two-table byte permutations (VPERMT2B) and a lane shuffle turn them into
// the planes of each step. Measured on an AMD EPYC (Zen 4) with GCC 12 at
// -O3: the search at chunk 1 on a cached 1 GiB file took 150 ms of processor
// time against 340 ms for six table-driven streams.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "constants.hpp"
#include "engines.hpp"
#include "x86/byte_planes.hpp"
#include "x86/fold.hpp"
#include "x86/kernels.hpp"

TAILSEEK_INTRINSICS_BEGIN

namespace tailseek {
namespace {

static_assert(kByteStreams == 16, "two halves of eight streams");

// Feeding four bytes from a register and no data multiplies it by x^32, so
// F is that multiplication.
inline constexpr x86::PlaneMatrices kMatrices =
    x86::multiplication_plane_matrices(crc32_constants::x_to_the(32));
static_assert(kMatrices[0][0] != 0 && kMatrices[3][3] != 0, "every byte reaches every byte");

// The data of two steps from four 64-byte vectors of four streams' 16 bytes
// each (streams 4q .. 4q + 3 in vector q, lane by lane): byte 8j + p of the
// first 256 bits is byte 4s + j of stream p, of the second byte 4s + 4 + j,
// for steps s and s + 1 of streams 0 .. 7 (vectors 0 and 1 as one table of
// 128 bytes).
constexpr std::array<std::uint8_t, 64> two_steps_index(int s) {
  std::array<std::uint8_t, 64> index{};
  for (int half = 0; half < 2; ++half) {
    for (int j = 0; j < 4; ++j) {
      for (int p = 0; p < 8; ++p) {
        index[32 * half + 8 * j + p] =
            static_cast<std::uint8_t>(16 * p + 4 * (s + half) + j);  // 16p crosses into vector 1
      }
    }
  }
  return index;
}
inline constexpr auto kStepsZeroOne = two_steps_index(0);
inline constexpr auto kStepsTwoThree = two_steps_index(2);

// Sixteen bytes of streams data[0] .. data[3] from `offset`, one stream per
// 128-bit lane.
TAILSEEK_TARGET_GFNI inline __m512i load_four(const std::byte* const* data, std::size_t offset) {
  return x86::load_four_streams(data[0] + offset, data[1] + offset, data[2] + offset,
                                data[3] + offset);
}

// Bits 8g + p of plane j's zero-byte mask, for both halves (g = 0 at bit 0,
// g = 1 at bit 32).
inline std::uint64_t plane_bits(std::uint64_t zero_bytes, int j) {
  return (zero_bytes >> (8 * j)) & 0x000000FF000000FFu;
}

// Whether a stream's register is zero at one of the step's four positions:
// fed d <= 3 bytes D of the word, it is zero exactly when reg == D, that is
// when its bytes below d equal the word's (reg xor word is zero there) and
// those from d up are zero.
inline bool zero_within_step(std::uint64_t reg_zero, std::uint64_t fed_zero) {
  const auto r = [&](int j) { return plane_bits(reg_zero, j); };
  const auto u = [&](int j) { return plane_bits(fed_zero, j); };
  return (r(3) & ((r(2) & r(1) & (r(0) | u(0))) | (u(0) & u(1) & (r(2) | u(2))))) != 0;
}

// Whether some register in `planes` becomes zero within the step that feeds
// it `word`: only where plane 3 has a zero byte (a register below 2^24) is
// the exact answer worked out.
TAILSEEK_TARGET_GFNI inline bool zero_within_step(__m512i planes, __m512i word) {
  constexpr __mmask64 kPlane3 = 0xFF000000FF000000u;
  if (_mm512_mask_testn_epi8_mask(kPlane3, planes, planes) == 0) return false;
  const __m512i fed = _mm512_xor_si512(planes, word);
  return zero_within_step(_mm512_testn_epi8_mask(planes, planes), _mm512_testn_epi8_mask(fed, fed));
}

// The registers after the step that feeds them `word`: F(planes xor word).
TAILSEEK_TARGET_GFNI inline __m512i feed_step(__m512i planes, __m512i word, __m512i m0, __m512i m1,
                                              __m512i m2, __m512i m3) {
  return x86::apply_plane_matrices(_mm512_xor_si512(planes, word), m0, m1, m2, m3);
}

}  // namespace

TAILSEEK_TARGET_GFNI std::size_t byte_plane_steps_gfni(std::uint32_t* registers,
                                                       const std::byte* const* data,
                                                       std::size_t steps) {
  const __m512i m0 = x86::load_table(kMatrices[0]);
  const __m512i m1 = x86::load_table(kMatrices[1]);
  const __m512i m2 = x86::load_table(kMatrices[2]);
  const __m512i m3 = x86::load_table(kMatrices[3]);
  const __m512i steps01 = x86::load_table(kStepsZeroOne);
  const __m512i steps23 = x86::load_table(kStepsTwoThree);
  __m512i planes =
      _mm512_permutexvar_epi8(x86::load_table(x86::kRowToPlanes), _mm512_loadu_si512(registers));
  std::size_t done = 0;
  for (; done + 4 <= steps; done += 4) {
    const std::size_t offset = 4 * done;
    const __m512i q0 = load_four(data, offset);
    const __m512i q1 = load_four(data + 4, offset);
    const __m512i q2 = load_four(data + 8, offset);
    const __m512i q3 = load_four(data + 12, offset);
    // Streams 0-7 from q0 and q1, streams 8-15 from q2 and q3, two steps at
    // a time; then each step's half of both.
    const __m512i low01 = _mm512_permutex2var_epi8(q0, steps01, q1);
    const __m512i high01 = _mm512_permutex2var_epi8(q2, steps01, q3);
    const __m512i low23 = _mm512_permutex2var_epi8(q0, steps23, q1);
    const __m512i high23 = _mm512_permutex2var_epi8(q2, steps23, q3);
    const __m512i word0 = _mm512_shuffle_i64x2(low01, high01, 0x44);
    const __m512i word1 = _mm512_shuffle_i64x2(low01, high01, 0xEE);
    const __m512i word2 = _mm512_shuffle_i64x2(low23, high23, 0x44);
    const __m512i word3 = _mm512_shuffle_i64x2(low23, high23, 0xEE);
    if (zero_within_step(planes, word0)) break;
    planes = feed_step(planes, word0, m0, m1, m2, m3);
    if (zero_within_step(planes, word1)) {
      done += 1;
      break;
    }
    planes = feed_step(planes, word1, m0, m1, m2, m3);
    if (zero_within_step(planes, word2)) {
      done += 2;
      break;
    }
    planes = feed_step(planes, word2, m0, m1, m2, m3);
    if (zero_within_step(planes, word3)) {
      done += 3;
      break;
    }
    planes = feed_step(planes, word3, m0, m1, m2, m3);
  }
  _mm512_storeu_si512(registers,
                      _mm512_permutexvar_epi8(x86::load_table(x86::kPlanesToRow), planes));
  return done;
}

}  // namespace tailseek

TAILSEEK_INTRINSICS_END
