// The chunk-end kernel, written once: x86/engines.cpp includes this once
// per instantiation, having defined
//   TAILSEEK_CHUNK_END_FUNCTION      the kernel's name,
//   TAILSEEK_CHUNK_END_TARGET        its target attribute,
//   TAILSEEK_CHUNK_END_REDUCE(a, b)  the registers (__m256i, in stream
//                                    order) that the lanes of a and b stand for,
// and the helpers it uses (load_lanes, kXToTheMinus32). The two differ only
// in how the chunk ends are reduced, and each needs its own instruction
// set, which a template could not carry.
//
// Each 128-bit lane carries one stream's accumulator on through its chunks
// (never reduced on the way), and at every chunk end a copy of all lanes is
// reduced at once, off the accumulators' own chain. A chunk is `stride`
// bytes: whole 16-byte blocks, then m = stride mod 16 bytes, appended as
//   A * x^(8m) + D = (top m bytes of A) * x^128 + (rest of A, then D),
// where the top part is folded forward like a block and the rest is a byte
// shift (the white paper cited in fold.hpp treats a partial block the same
// way).

TAILSEEK_CHUNK_END_TARGET TAILSEEK_FLATTEN void TAILSEEK_CHUNK_END_FUNCTION(
    const std::uint32_t* start_registers, const std::byte* const* streams, std::size_t stride,
    std::size_t chunks, std::uint32_t* out) {
  static_assert(kChunkEndStreams == 8, "two accumulators of four lanes");
  const std::size_t blocks = stride / 16;
  const auto partial = static_cast<char>(stride % 16);
  // Nothing here lives in memory but the data and `out`: a sanitizer's stack
  // frames need not have the alignment that vector stores to them assume.
  const std::byte *p0 = streams[0], *p1 = streams[1], *p2 = streams[2], *p3 = streams[3];
  const std::byte *p4 = streams[4], *p5 = streams[5], *p6 = streams[6], *p7 = streams[7];
  const auto start = [&](std::size_t j) {
    return static_cast<int>(multiply_mod_p_pclmul(start_registers[j], kXToTheMinus32));
  };
  // Element 3 of a lane holds degrees 0-31 (see the engines' first block).
  __m512i acc0 =
      _mm512_setr_epi32(0, 0, 0, start(0), 0, 0, 0, start(1), 0, 0, 0, start(2), 0, 0, 0, start(3));
  __m512i acc1 =
      _mm512_setr_epi32(0, 0, 0, start(4), 0, 0, 0, start(5), 0, 0, 0, start(6), 0, 0, 0, start(7));
  __m512i k128;
  Width512::broadcast(k128, kFold128);
  // For the partial block: byte i of a lane takes byte i + m of A (the rest
  // of A moved up) or byte i - (16 - m) (the top of A moved down), and the
  // last m bytes of the chunk are kept. A shuffle index with bit 7 set
  // gives a zero byte.
  const __m512i index = _mm512_set4_epi32(0x0F0E0D0C, 0x0B0A0908, 0x07060504, 0x03020100);
  const __m512i rest_index = _mm512_add_epi8(index, _mm512_set1_epi8(partial));
  const __m512i rest_shuffle = _mm512_mask_mov_epi8(
      rest_index, _mm512_cmpge_epu8_mask(rest_index, _mm512_set1_epi8(16)), _mm512_set1_epi8(-128));
  const __m512i top_first = _mm512_set1_epi8(static_cast<char>(16 - partial));
  const __m512i top_shuffle = _mm512_sub_epi8(index, top_first);
  const __m512i last_mask = _mm512_movm_epi8(_mm512_cmpge_epu8_mask(index, top_first));

  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::size_t b = 0; b < 16 * blocks; b += 16) {
      Width512::fold(acc0, k128, load_lanes(p0 + b, p1 + b, p2 + b, p3 + b));
      Width512::fold(acc1, k128, load_lanes(p4 + b, p5 + b, p6 + b, p7 + b));
    }
    if (partial != 0) {
      const std::size_t tail = stride - 16;
      const __m512i d0 =
          _mm512_and_si512(load_lanes(p0 + tail, p1 + tail, p2 + tail, p3 + tail), last_mask);
      const __m512i d1 =
          _mm512_and_si512(load_lanes(p4 + tail, p5 + tail, p6 + tail, p7 + tail), last_mask);
      __m512i top0 = _mm512_shuffle_epi8(acc0, top_shuffle);
      __m512i top1 = _mm512_shuffle_epi8(acc1, top_shuffle);
      const __m512i rest0 = _mm512_or_si512(_mm512_shuffle_epi8(acc0, rest_shuffle), d0);
      const __m512i rest1 = _mm512_or_si512(_mm512_shuffle_epi8(acc1, rest_shuffle), d1);
      if (partial <= 8) {
        // The top m <= 8 bytes lie in the lanes' upper halves alone: one
        // multiplication, not two, folds them.
        acc0 = _mm512_xor_si512(_mm512_clmulepi64_epi128(top0, k128, 0x11), rest0);
        acc1 = _mm512_xor_si512(_mm512_clmulepi64_epi128(top1, k128, 0x11), rest1);
      } else {
        Width512::fold(top0, k128, rest0);
        Width512::fold(top1, k128, rest1);
        acc0 = top0;
        acc1 = top1;
      }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * kChunkEndStreams),
                        TAILSEEK_CHUNK_END_REDUCE(acc0, acc1));
    p0 += stride, p1 += stride, p2 += stride, p3 += stride;
    p4 += stride, p5 += stride, p6 += stride, p7 += stride;
  }
}

#undef TAILSEEK_CHUNK_END_FUNCTION
#undef TAILSEEK_CHUNK_END_TARGET
#undef TAILSEEK_CHUNK_END_REDUCE
