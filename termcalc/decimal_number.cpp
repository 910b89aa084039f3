#include "decimal_number.h"

#include <bit>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

static_assert(std::endian::native == std::endian::little, "digit 0 must be the low byte of a word");

namespace {

// Adding 246 to a digit byte makes a byte sum reach 256, and carry into the
// next byte, exactly when the decimal sum reaches 10. So a whole machine word
// of digits is added with one integer addition; the bias is then taken back
// from the bytes that did not carry (those that did already hold sum - 10).
constexpr std::uint64_t Ones = 0x0101010101010101ull;
constexpr std::uint64_t High = 0x8080808080808080ull;
constexpr std::uint64_t Bias = 0xF6 * Ones;

constexpr int Words = DigitCount / 8;  // 12 words of 8 digits, then 4 digits
constexpr int TailDigits = DigitCount - Words * 8;

// Per byte of sum = x + y + carry: 0x80 where that byte carried out.
inline std::uint64_t byteCarries(std::uint64_t x, std::uint64_t y, std::uint64_t sum)
{
    return ((x & y) | ((x | y) & ~sum)) & High;
}

inline std::uint64_t unbias(std::uint64_t sum, std::uint64_t carries)
{
    return sum - (((~carries & High) >> 7) * 0xF6);
}

// Adds two words of digits and the carry coming in; returns the carry out.
inline unsigned char addWords(unsigned char carry, std::uint64_t x, std::uint64_t y, std::uint64_t& sum)
{
#if defined(__x86_64__)
    unsigned long long s;
    carry = _addcarry_u64(carry, x, y, &s);
    sum = s;
    return carry;
#else
    std::uint64_t partial = x + y;
    sum = partial + carry;
    return static_cast<unsigned char>((partial < x) | (sum < partial));
#endif
}

}  // namespace

void clearDigits(DecimalNumber& number)
{
    std::memset(number.digit, 0, sizeof number.digit);
}

void addIntoWords(DecimalNumber& destination, const DecimalNumber& source)
{
    // Each word is read from both numbers before it is written, so a number
    // added to itself is doubled as if its source were a copy.
    unsigned char carry = 0;
    for (int w = 0; w < Words; ++w) {
        std::uint64_t x, y, sum;
        std::memcpy(&x, destination.digit + 8 * w, 8);
        std::memcpy(&y, source.digit + 8 * w, 8);
        x += Bias;
        carry = addWords(carry, x, y, sum);
        sum = unbias(sum, byteCarries(x, y, sum));
        std::memcpy(destination.digit + 8 * w, &sum, 8);
    }
    // The last 4 digits; the carry out of digit 99 is dropped.
    std::uint32_t x, y;
    std::memcpy(&x, destination.digit + 8 * Words, TailDigits);
    std::memcpy(&y, source.digit + 8 * Words, TailDigits);
    std::uint64_t x64 = x + (Bias & 0xFFFFFFFFull);
    std::uint64_t sum = x64 + y + carry;
    std::uint32_t tail = static_cast<std::uint32_t>(unbias(sum, byteCarries(x64, y, sum)));
    std::memcpy(destination.digit + 8 * Words, &tail, TailDigits);
}

#if defined(__x86_64__)
// The vector paths share one plan. Byte sums of digits 0-95 go into three
// vectors and those of digits 96-99 into the low lane of a fourth, loaded as
// one 32-bit word, so that no load leaves the number and every load pairs
// in place and size with a store of the addition before it (a store is then
// forwarded to the load). A digit whose sum is 10 or more generates a carry
// and one whose sum is 9 passes a carry on; with one bit per digit, the
// carries into all 100 digits come out of a single 128-bit addition. Each
// sum then takes its carry and loses 10 where it reached 10. Everything is
// loaded before anything is stored, so source may be destination.
namespace {

#define AVX2 __attribute__((target("avx2"), always_inline)) inline
#define AVX512 __attribute__((target("avx512bw,avx512vl"), always_inline)) inline

constexpr int Lanes = 4;

struct Sums {
    __m256i lane[Lanes];  // lane v holds digits 32v to 32v + 31 (the last: 96 to 99)
};

AVX2 __m256i loadDigits(const DecimalNumber& number, int lane)
{
    if (lane < Lanes - 1)
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(number.digit + 32 * lane));
    std::uint32_t tail;
    std::memcpy(&tail, number.digit + 96, TailDigits);
    return _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(tail)));
}

AVX2 Sums loadSums(const DecimalNumber& destination, const DecimalNumber& source)
{
    Sums sums;
#pragma GCC unroll 4
    for (int v = 0; v < Lanes; ++v)
        sums.lane[v] = _mm256_add_epi8(loadDigits(destination, v), loadDigits(source, v));
    return sums;
}

AVX2 void storeDigits(DecimalNumber& number, const Sums& digits)
{
#pragma GCC unroll 3
    for (int v = 0; v < Lanes - 1; ++v)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(number.digit + 32 * v), digits.lane[v]);
    auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(digits.lane[Lanes - 1])));
    std::memcpy(number.digit + 96, &tail, TailDigits);
}

// generates and passes hold bit k for digit k of lane v in bit k of entry
// v; the result holds the carries coming into each digit the same way.
inline void carriesIn(const std::uint32_t (&generates)[Lanes], const std::uint32_t (&passes)[Lanes],
                      std::uint32_t (&carries)[Lanes])
{
    std::uint64_t gLow = generates[0] | std::uint64_t{generates[1]} << 32;
    std::uint64_t gHigh = generates[2] | std::uint64_t{generates[3]} << 32;
    std::uint64_t pLow = passes[0] | std::uint64_t{passes[1]} << 32;
    std::uint64_t pHigh = passes[2] | std::uint64_t{passes[3]} << 32;
    // In binary, (g | p) + g carries through a run of passing digits exactly
    // as the decimal carry does; the bits that changed from p are the carries.
    std::uint64_t aLow = gLow | pLow;
    std::uint64_t low = aLow + gLow;
    std::uint64_t high = (gHigh | pHigh) + gHigh + (low < aLow);
    low ^= pLow;
    high ^= pHigh;
    carries[0] = static_cast<std::uint32_t>(low);
    carries[1] = static_cast<std::uint32_t>(low >> 32);
    carries[2] = static_cast<std::uint32_t>(high);
    carries[3] = static_cast<std::uint32_t>(high >> 32);
}

AVX2 std::uint32_t bytesAbove9(__m256i sums)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(sums, _mm256_set1_epi8(9))));
}

AVX2 std::uint32_t bytesEqual9(__m256i sums)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(sums, _mm256_set1_epi8(9))));
}

// AVX2 has no byte masks: the carry bits are spread back into bytes.
AVX2 __m256i finishDigits(__m256i sums, std::uint32_t carries)
{
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(carries)), spread);
    __m256i minusOne = _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit);
    __m256i s = _mm256_sub_epi8(sums, minusOne);
    return _mm256_sub_epi8(s, _mm256_and_si256(_mm256_cmpgt_epi8(s, _mm256_set1_epi8(9)), _mm256_set1_epi8(10)));
}

AVX512 std::uint32_t maskAbove9(__m256i sums)
{
    return _cvtmask32_u32(_mm256_cmpgt_epu8_mask(sums, _mm256_set1_epi8(9)));
}

AVX512 std::uint32_t maskEqual9(__m256i sums)
{
    return _cvtmask32_u32(_mm256_cmpeq_epu8_mask(sums, _mm256_set1_epi8(9)));
}

AVX512 __m256i finishDigitsMasked(__m256i sums, std::uint32_t carries)
{
    __m256i s = _mm256_mask_add_epi8(sums, _cvtu32_mask32(carries), sums, _mm256_set1_epi8(1));
    return _mm256_mask_sub_epi8(s, _mm256_cmpgt_epu8_mask(s, _mm256_set1_epi8(9)), s, _mm256_set1_epi8(10));
}

}  // namespace

__attribute__((target("avx2"))) void addIntoAvx2(DecimalNumber& destination, const DecimalNumber& source)
{
    Sums sums = loadSums(destination, source);
    std::uint32_t generates[Lanes], passes[Lanes], carries[Lanes];
#pragma GCC unroll 4
    for (int v = 0; v < Lanes; ++v) {
        generates[v] = bytesAbove9(sums.lane[v]);
        passes[v] = bytesEqual9(sums.lane[v]);
    }
    carriesIn(generates, passes, carries);
#pragma GCC unroll 4
    for (int v = 0; v < Lanes; ++v)
        sums.lane[v] = finishDigits(sums.lane[v], carries[v]);
    storeDigits(destination, sums);
}

// The same with AVX-512's byte masks, which the carries go back into
// directly.
__attribute__((target("avx512bw,avx512vl"))) void addIntoAvx512(DecimalNumber& destination, const DecimalNumber& source)
{
    Sums sums = loadSums(destination, source);
    std::uint32_t generates[Lanes], passes[Lanes], carries[Lanes];
#pragma GCC unroll 4
    for (int v = 0; v < Lanes; ++v) {
        generates[v] = maskAbove9(sums.lane[v]);
        passes[v] = maskEqual9(sums.lane[v]);
    }
    carriesIn(generates, passes, carries);
#pragma GCC unroll 4
    for (int v = 0; v < Lanes; ++v)
        sums.lane[v] = finishDigitsMasked(sums.lane[v], carries[v]);
    storeDigits(destination, sums);
}
#endif

namespace {

using AddPath = void (*)(DecimalNumber&, const DecimalNumber&);

AddPath fastestPath()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return addIntoAvx512;
    if (__builtin_cpu_supports("avx2"))
        return addIntoAvx2;
#endif
    return addIntoWords;
}

const AddPath chosenPath = fastestPath();

}  // namespace

void addInto(DecimalNumber& destination, const DecimalNumber& source)
{
    chosenPath(destination, source);
}

char* printDecimal(const DecimalNumber& number, char* text)
{
    // The highest non-zero digit, found a word at a time from the top; zero
    // itself keeps its one digit.
    int top = 0;
    std::uint32_t tail;
    std::memcpy(&tail, number.digit + 8 * Words, TailDigits);
    if (tail != 0) {
        top = 8 * Words + (31 - __builtin_clz(tail)) / 8;
    } else {
        for (int w = Words - 1; w >= 0; --w) {
            std::uint64_t digits;
            std::memcpy(&digits, number.digit + 8 * w, 8);
            if (digits != 0) {
                top = 8 * w + (63 - __builtin_clzll(digits)) / 8;
                break;
            }
        }
    }

    // All 100 characters, most significant first, eight at a time: a word of
    // digits reversed in byte order with '0' added to every byte.
    char all[DigitCount];
    for (int w = 0; w < Words; ++w) {
        std::uint64_t digits;
        std::memcpy(&digits, number.digit + 8 * w, 8);
        digits = __builtin_bswap64(digits) + '0' * Ones;
        std::memcpy(all + DigitCount - 8 - 8 * w, &digits, 8);
    }
    tail = __builtin_bswap32(tail) + '0' * 0x01010101u;
    std::memcpy(all, &tail, TailDigits);

    std::memcpy(text, all + DigitCount - 1 - top, static_cast<std::size_t>(top + 1));
    return text + top + 1;
}
