// Polynomial arithmetic mod P done by the compiler, and every constant the
// engines need, derived here from the polynomial alone (see crc32.hpp for the
// bit order: a polynomial of degree below 32 is stored reflected, x^0 in bit 31).
#pragma once

#include <array>
#include <cstdint>

namespace tailseek::crc32_constants {

// P without its x^32 term, reflected.
inline constexpr std::uint32_t kPolynomial = 0xEDB88320;

// x^0 mod P, reflected: the multiplicative identity.
inline constexpr std::uint32_t kOne = 0x80000000;

// a * b mod P, one coefficient of a at a time.
constexpr std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  // Walk a's coefficients from x^0 up; b is multiplied by x at each step.
  for (std::uint32_t bit = kOne; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b >> 1) ^ ((b & 1) ? kPolynomial : 0);
  }
  return product;
}

// x^n mod P, reflected, by square-and-multiply.
constexpr std::uint32_t x_to_the(std::uint64_t n) {
  std::uint32_t result = kOne;
  std::uint32_t power = kOne >> 1;  // x^1
  for (; n != 0; n >>= 1) {
    if (n & 1) result = multiply(result, power);
    power = multiply(power, power);
  }
  return result;
}

// kByteShiftPowers[k] = x^(8 * 2^k) mod P: the shift past 2^k bytes. The byte
// counts of a 64-bit length need k up to 63.
inline constexpr auto kByteShiftPowers = [] {
  std::array<std::uint32_t, 64> powers{};
  std::uint32_t power = x_to_the(8);  // the shift past one byte
  for (auto& entry : powers) {
    entry = power;
    power = multiply(power, power);  // 8 * 2^k overflows 64 bits near the end
  }
  return powers;
}();

static_assert(kByteShiftPowers[0] == 0x00800000, "x^8 mod P");
static_assert(kByteShiftPowers[1] == 0x00008000, "x^16 mod P");
static_assert(kByteShiftPowers[2] == kPolynomial, "x^32 mod P is P without its x^32 term");

// Slice tables: kSliceTables[k][b] is the register after feeding byte b and
// then k zero bytes into a register of 0, i.e. b * x^(8k+32) mod P, so eight
// bytes can be folded in at once with eight independent look-ups.
inline constexpr auto kSliceTables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? kPolynomial : 0);
    tables[0][b] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::uint32_t b = 0; b < 256; ++b) {
      const std::uint32_t previous = tables[k - 1][b];
      tables[k][b] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}();

// A folding constant: x^n mod P in the 33-bit form the carry-less multiplier
// wants. Multiplying a reflected 64-bit value by a reflected 32-bit one
// leaves the 95-bit product one bit short of its place in a 128-bit lane;
// storing the constant one bit up (as a 33-bit reflected value whose x^32
// coefficient is 0) puts it there, so the constant for a fold over d bits is
// x^(d+32) mod P for a lane's upper-degree half and x^(d-32) mod P for its
// lower-degree half.
constexpr std::uint64_t fold_constant(std::uint64_t n) { return std::uint64_t{x_to_the(n)} << 1; }

// floor(x^n / P) for Barrett reduction, reflected: its top term, x^(n-32),
// in bit 0 and x^d in bit n - 32 - d, as far as 64 bits go. Long division
// in the plain bit order (x^k in bit k): the dividend's coefficients are
// shifted in from the top, x^n first, and P subtracted whenever the
// remainder reaches degree 32; the subtraction made as x^k comes in takes
// away P * x^k, so the quotient has the term x^k.
constexpr std::uint64_t barrett_mu(int n) {
  constexpr std::uint64_t plain_p = 0x104C11DB7;
  std::uint64_t remainder = 0, reflected = 0;
  for (int k = n; k >= 0; --k) {
    remainder = (remainder << 1) | (k == n ? 1 : 0);
    if (remainder >> 32) {
      remainder ^= plain_p;
      const int place = n - 32 - k;
      if (place < 64) reflected |= std::uint64_t{1} << place;
    }
  }
  return reflected;
}

// Barrett reduction of a 64-bit value to its remainder mod P needs P itself
// and mu = floor(x^64 / P), both of degree 32 and stored reflected in 33 bits.
inline constexpr std::uint64_t kBarrettPolynomial = (std::uint64_t{kPolynomial} << 1) | 1;
inline constexpr std::uint64_t kBarrettMu = barrett_mu(64);

// Barrett reduction straight from 96 bits: mu = floor(x^96 / P), of degree
// 64, gives a 64-bit quotient, so the fold from 96 to 64 bits is not needed.
// Its 65 terms do not fit in 64 bits: barrett_mu leaves out the x^0 term,
// which is exact, since that term times the upper 64 bits of a 96-bit V has
// degree below 64 and so never reaches the quotient, the part of the
// product from x^64 up.
inline constexpr std::uint64_t kBarrettMu96 = barrett_mu(96);

// The values published for this polynomial, as a guard on the derivations above.
static_assert(fold_constant(128 + 32) == 0x1751997D0, "x^160 mod P");
static_assert(fold_constant(128 - 32) == 0x0CCAA009E, "x^96 mod P");
static_assert(fold_constant(512 + 32) == 0x154442BD4, "x^544 mod P");
static_assert(fold_constant(512 - 32) == 0x1C6E41596, "x^480 mod P");
static_assert(fold_constant(64) == 0x163CD6124, "x^64 mod P");
static_assert(kBarrettPolynomial == 0x1DB710641, "P, reflected in 33 bits");
static_assert(kBarrettMu == 0x1F7011641, "floor(x^64 / P), reflected in 33 bits");
// The two long divisions run alike as far as the shorter goes: the terms of
// x^96 / P from x^64 down to x^33 are those of x^64 / P from x^32 down to x^1.
static_assert((kBarrettMu96 & 0xFFFFFFFF) == (kBarrettMu & 0xFFFFFFFF) &&
                  kBarrettMu96 == 0xB4E5B025F7011641,
              "floor(x^96 / P) from x^64 down to x^1, reflected in 64 bits");

}  // namespace tailseek::crc32_constants
