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

}  // namespace

void clearDigits(DecimalNumber& number)
{
    std::memset(number.digit, 0, sizeof number.digit);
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
namespace {

#define AVX2 __attribute__((target("avx2"), always_inline)) inline

AVX2 __m256i loadDigits(const DecimalNumber& number, int first)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(number.digit + first));
}

// One bit per byte: bit k set where byte k of a byte-sum vector exceeds 9
// (a digit that generates a carry) or equals 9 (one that passes it on).
AVX2 std::uint32_t above9(__m256i sums)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(sums, _mm256_set1_epi8(9))));
}

AVX2 std::uint32_t equal9(__m256i sums)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(sums, _mm256_set1_epi8(9))));
}

// Adds the carries coming in (bit k for byte k) to byte sums and brings each
// byte back into 0..9.
AVX2 __m256i finishDigits(__m256i sums, std::uint32_t carriesIn)
{
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(carriesIn)), spread);
    __m256i minusOne = _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit);
    __m256i s = _mm256_sub_epi8(sums, minusOne);
    return _mm256_sub_epi8(s, _mm256_and_si256(_mm256_cmpgt_epi8(s, _mm256_set1_epi8(9)), _mm256_set1_epi8(10)));
}

}  // namespace

__attribute__((target("avx2"))) void addIntoAvx2(DecimalNumber& destination, const DecimalNumber& source)
{
    // Byte sums of digits 0-95 in three vectors and of digits 96-99 in the
    // low lane of a fourth, loaded as one 32-bit word so that the load never
    // leaves the number and pairs with the store of the addition before it.
    // Then a carry look-ahead over one bit per digit: the carries into all
    // 100 digits come out of one 128-bit addition. Everything is loaded
    // before anything is stored, so source may be destination.
    __m256i sum0 = _mm256_add_epi8(loadDigits(destination, 0), loadDigits(source, 0));
    __m256i sum1 = _mm256_add_epi8(loadDigits(destination, 32), loadDigits(source, 32));
    __m256i sum2 = _mm256_add_epi8(loadDigits(destination, 64), loadDigits(source, 64));
    std::uint32_t a, b;
    std::memcpy(&a, destination.digit + 96, TailDigits);
    std::memcpy(&b, source.digit + 96, TailDigits);
    __m256i sum3 = _mm256_add_epi8(_mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(a))),
                                   _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(b))));
    sum3 = _mm256_zextsi128_si256(_mm256_castsi256_si128(sum3));

    // Bit k of (low, high) stands for digit k. In binary, (g | p) + g carries
    // through a run of passing digits exactly as a decimal carry does.
    std::uint64_t gLow = above9(sum0) | std::uint64_t{above9(sum1)} << 32;
    std::uint64_t gHigh = above9(sum2) | std::uint64_t{above9(sum3)} << 32;
    std::uint64_t pLow = equal9(sum0) | std::uint64_t{equal9(sum1)} << 32;
    std::uint64_t pHigh = equal9(sum2) | std::uint64_t{equal9(sum3)} << 32;
    std::uint64_t aLow = gLow | pLow;
    std::uint64_t low = aLow + gLow;
    std::uint64_t high = (gHigh | pHigh) + gHigh + (low < aLow);
    std::uint64_t inLow = low ^ pLow, inHigh = high ^ pHigh;

    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination.digit), finishDigits(sum0, static_cast<std::uint32_t>(inLow)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination.digit + 32), finishDigits(sum1, static_cast<std::uint32_t>(inLow >> 32)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination.digit + 64), finishDigits(sum2, static_cast<std::uint32_t>(inHigh)));
    auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(finishDigits(sum3, static_cast<std::uint32_t>(inHigh >> 32)))));
    std::memcpy(destination.digit + 96, &tail, TailDigits);
}
#endif

void addInto(DecimalNumber& destination, const DecimalNumber& source)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return addIntoAvx2(destination, source);
#endif
    addIntoWords(destination, source);
}

char* printDecimal(const DecimalNumber& number, char* text)
{
    // All 100 characters, most significant first, eight at a time: a word of
    // digits reversed in byte order with '0' added to every byte.
    char all[DigitCount];
    for (int w = 0; w < Words; ++w) {
        std::uint64_t digits;
        std::memcpy(&digits, number.digit + 8 * w, 8);
        digits = __builtin_bswap64(digits) + '0' * Ones;
        std::memcpy(all + DigitCount - 8 - 8 * w, &digits, 8);
    }
    for (int k = 0; k < TailDigits; ++k)
        all[TailDigits - 1 - k] = static_cast<char>('0' + number.digit[8 * Words + k]);

    int top = 0;  // zero itself keeps its one digit
    while (top < DigitCount - 1 && all[top] == '0')
        ++top;
    std::memcpy(text, all + top, static_cast<std::size_t>(DigitCount - top));
    return text + (DigitCount - top);
}
