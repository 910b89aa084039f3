#include "decimal_number.h"

#include <bit>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The words path keeps digit 0 in the low byte of a word, so that a carry
// runs from a digit to the next one up. Memory holds digit 0 first, so a
// word is loaded and stored in little-endian order: as it is on little-endian
// processors, byte-swapped on big-endian ones (the swap is its own inverse).
// The processor's byte order is a parameter, Order: the program runs with
// the machine's own, and the tests also with the other one, where loadWord
// and storeWord read and write memory as a processor of that order would, so
// that the swap is exercised on any machine.
template <typename Word>
inline Word byteSwapped(Word word)
{
    if constexpr (sizeof word == 8)
        return __builtin_bswap64(word);
    else
        return __builtin_bswap32(word);
}

template <std::endian Order, typename Word>
inline Word loadWord(const std::uint8_t* bytes)
{
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (Order != std::endian::native)
        word = byteSwapped(word);
    return word;
}

template <std::endian Order, typename Word>
inline void storeWord(std::uint8_t* bytes, Word word)
{
    if constexpr (Order != std::endian::native)
        word = byteSwapped(word);
    std::memcpy(bytes, &word, sizeof word);
}

template <std::endian Order, typename Word>
inline Word loadDigitWord(const std::uint8_t* digits)
{
    Word word = loadWord<Order, Word>(digits);
    if constexpr (Order == std::endian::big)
        word = byteSwapped(word);
    return word;
}

template <std::endian Order, typename Word>
inline void storeDigitWord(std::uint8_t* digits, Word word)
{
    if constexpr (Order == std::endian::big)
        word = byteSwapped(word);
    storeWord<Order>(digits, word);
}

// Adding 246 to a digit byte makes a byte sum reach 256, and carry into the
// next byte, exactly when the decimal sum reaches 10. So a whole machine word
// of digits is added with one integer addition; the bias is then taken back
// from the bytes that did not carry (those that did already hold sum - 10).
constexpr std::uint64_t Ones = 0x0101010101010101ull;
constexpr std::uint64_t High = 0x8080808080808080ull;
constexpr std::uint64_t Bias = 0xF6 * Ones;

constexpr int Words = DigitCount / 8;  // 12 words of 8 digits, then 4 digits
constexpr int TailDigits = DigitCount - Words * 8;
static_assert(TailDigits == sizeof(std::uint32_t), "the digits after the last whole word fill one 32-bit word");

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

template <std::endian Order>
void addIntoWordsIn(DecimalNumber& destination, const DecimalNumber& source)
{
    // Each word is read from both numbers before it is written, so a number
    // added to itself is doubled as if its source were a copy.
    unsigned char carry = 0;
    for (int w = 0; w < Words; ++w) {
        std::uint64_t x = loadDigitWord<Order, std::uint64_t>(destination.digit + 8 * w);
        std::uint64_t y = loadDigitWord<Order, std::uint64_t>(source.digit + 8 * w);
        std::uint64_t sum;
        x += Bias;
        carry = addWords(carry, x, y, sum);
        sum = unbias(sum, byteCarries(x, y, sum));
        storeDigitWord<Order>(destination.digit + 8 * w, sum);
    }
    // The last 4 digits; the carry out of digit 99 is dropped.
    std::uint32_t x = loadDigitWord<Order, std::uint32_t>(destination.digit + 8 * Words);
    std::uint32_t y = loadDigitWord<Order, std::uint32_t>(source.digit + 8 * Words);
    std::uint64_t x64 = x + (Bias & 0xFFFFFFFFull);
    std::uint64_t sum = x64 + y + carry;
    storeDigitWord<Order>(destination.digit + 8 * Words, static_cast<std::uint32_t>(unbias(sum, byteCarries(x64, y, sum))));
}

template <std::endian Order>
void makeStepsWordsIn(DecimalNumber rows[], int n)
{
    for (int i = 0; i < n; ++i) {
        addIntoWordsIn<Order>(rows[i + 1], rows[i]);
        addIntoWordsIn<Order>(rows[i], rows[i]);
        addIntoWordsIn<Order>(rows[i + 2], rows[i]);
    }
}

template void addIntoWordsIn<std::endian::little>(DecimalNumber&, const DecimalNumber&);
template void addIntoWordsIn<std::endian::big>(DecimalNumber&, const DecimalNumber&);
template void makeStepsWordsIn<std::endian::little>(DecimalNumber[], int);
template void makeStepsWordsIn<std::endian::big>(DecimalNumber[], int);

void addIntoWords(DecimalNumber& destination, const DecimalNumber& source)
{
    addIntoWordsIn<std::endian::native>(destination, source);
}

void makeStepsWords(DecimalNumber rows[], int n)
{
    makeStepsWordsIn<std::endian::native>(rows, n);
}

#if defined(__x86_64__)
// The AVX2 path takes the words' plan to 64-bit vector lanes: digits 0-95
// in three vectors and digits 96-99 in the first word of a fourth, loaded as
// one 32-bit word, so that no load leaves the number. One addition per lane
// carries within each of its four words; what is left is the carry between
// the 13 words. A word carried out when its top byte wrapped to a digit, and
// one whose bytes all came to 0xFF passes a carry on; with two bits per
// word, one more addition in a general register finds the carries into all
// of them at once, exactly as the decimal carry runs. Each word then takes
// its carry in with another vector addition, and the bias comes off the
// bytes that did not carry. Bytes above digit 99 in the fourth vector take
// the carries out of the top and are never stored. Both operands are in
// registers before anything is stored, so source may be destination.
namespace {

#define AVX2 __attribute__((target("avx2"), always_inline)) inline

constexpr int Lanes = 4;

struct Digits {
    __m256i lane[Lanes];  // lane v holds digits 32v to 32v + 31 (the last: 96 to 99)
};

AVX2 Digits loadDigits(const DecimalNumber& number)
{
    Digits digits;
#pragma GCC unroll 3
    for (int v = 0; v < Lanes - 1; ++v)
        digits.lane[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(number.digit + 32 * v));
    std::uint32_t tail;
    std::memcpy(&tail, number.digit + 96, TailDigits);
    digits.lane[Lanes - 1] = _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(tail)));
    return digits;
}

AVX2 void storeDigits(DecimalNumber& number, const Digits& digits)
{
#pragma GCC unroll 3
    for (int v = 0; v < Lanes - 1; ++v)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(number.digit + 32 * v), digits.lane[v]);
    auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(digits.lane[Lanes - 1])));
    std::memcpy(number.digit + 96, &tail, TailDigits);
}

// Entry b holds, in word j of a lane, the carry into that word that bit 2j
// of b gives (the carries come two bits apart).
struct CarryWords {
    alignas(32) std::uint64_t word[0x56][4];
};

constexpr CarryWords makeCarryWords()
{
    CarryWords table{};
    for (int b = 0; b < 0x56; ++b)
        for (int j = 0; j < 4; ++j)
            table.word[b][j] = (b >> 2 * j) & 1;
    return table;
}

constexpr CarryWords carryWords = makeCarryWords();

// x + y, modulo 10^100.
AVX2 Digits addAvx2(const Digits& x, const Digits& y)
{
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0xF6));
    const __m256i allOnes = _mm256_set1_epi64x(-1);
    Digits sum;
    // Two bits for word j of digits 0-95: bit 2j + 1 clear where it carried
    // out (its sum's sign is clear exactly when its top byte wrapped) and bit
    // 2j set where its bytes all came to 0xFF.
    std::uint32_t words = 0;
#pragma GCC unroll 4
    for (int v = 0; v < Lanes; ++v) {
        sum.lane[v] = _mm256_add_epi64(_mm256_add_epi8(x.lane[v], bias), y.lane[v]);
        // What leaves the word of digits 96-99 is dropped.
        if (v == Lanes - 1)
            continue;
        __m256i full = _mm256_cmpeq_epi64(sum.lane[v], allOnes);
        __m256i both = _mm256_blend_epi32(full, sum.lane[v], 0xAA);
        words |= static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(both))) << 8 * v;
    }
    // As two-bit numbers a word that carried out is 2, one that passes a
    // carry on is 1, any other 0; adding 2 to each makes binary carries
    // between them run exactly as the carries between the words. The carry
    // into word j lands in bit 2j.
    constexpr std::uint32_t twos = 0xAAAAAA;
    std::uint32_t carries = ((words ^ twos) + twos) ^ words;
    const __m256i ten = _mm256_set1_epi8(10);
#pragma GCC unroll 4
    for (int v = 0; v < Lanes; ++v) {
        // The entry's byte offset straight from the bits, entries being 32
        // bytes long.
        std::uint32_t offset = (carries << 5 >> 8 * v) & (0x55u << 5);
        const auto* in = reinterpret_cast<const __m256i*>(reinterpret_cast<const char*>(&carryWords) + offset);
        __m256i s = _mm256_add_epi64(sum.lane[v], _mm256_load_si256(in));
        // A byte that carried holds its digit; one that did not holds
        // digit + 246, which adding 10 wraps back to the digit.
        sum.lane[v] = _mm256_min_epu8(s, _mm256_add_epi8(s, ten));
    }
    return sum;
}

}  // namespace

__attribute__((target("avx2"))) void addIntoAvx2(DecimalNumber& destination, const DecimalNumber& source)
{
    storeDigits(destination, addAvx2(loadDigits(destination), loadDigits(source)));
}

// Keeps rows i and i + 1 in registers from one step to the next: every
// addition still writes its row, but the next one takes the value it already
// holds rather than reloading the row just stored, and nothing stands between
// the additions, so the processor overlaps each with those that do not wait
// for it. Row i + 2 is loaded, as the query left it, only for the addition
// that first writes it.
__attribute__((target("avx2"))) void makeStepsAvx2(DecimalNumber rows[], int n)
{
    if (n <= 0)
        return;
    Digits row = loadDigits(rows[0]), next = loadDigits(rows[1]);
    for (int i = 0; i < n; ++i) {
        Digits received = addAvx2(next, row);
        storeDigits(rows[i + 1], received);
        Digits doubled = addAvx2(row, row);
        storeDigits(rows[i], doubled);
        next = addAvx2(loadDigits(rows[i + 2]), doubled);
        storeDigits(rows[i + 2], next);
        row = received;
    }
}
#endif

namespace {

// The fastest way this processor has, chosen once at start-up: a query then
// makes one call for all its steps, not one per addition.
struct Path {
    void (*addInto)(DecimalNumber&, const DecimalNumber&);
    void (*makeSteps)(DecimalNumber[], int);
};

Path fastestPath()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return {addIntoAvx2, makeStepsAvx2};
#endif
    return {addIntoWords, makeStepsWords};
}

const Path chosenPath = fastestPath();

}  // namespace

void addInto(DecimalNumber& destination, const DecimalNumber& source)
{
    chosenPath.addInto(destination, source);
}

void makeSteps(DecimalNumber rows[], int n)
{
    chosenPath.makeSteps(rows, n);
}

template <std::endian Order>
char* printDecimalIn(const DecimalNumber& number, char* text)
{
    // The highest non-zero digit, found a word at a time from the top; zero
    // itself keeps its one digit.
    int top = 0;
    std::uint32_t tail = loadDigitWord<Order, std::uint32_t>(number.digit + 8 * Words);
    if (tail != 0) {
        top = 8 * Words + (31 - __builtin_clz(tail)) / 8;
    } else {
        for (int w = Words - 1; w >= 0; --w) {
            std::uint64_t digits = loadDigitWord<Order, std::uint64_t>(number.digit + 8 * w);
            if (digits != 0) {
                top = 8 * w + (63 - __builtin_clzll(digits)) / 8;
                break;
            }
        }
    }

    // All 100 characters, most significant first, eight at a time: a word of
    // digits reversed in byte order with '0' added to every byte.
    std::uint8_t all[DigitCount];
    for (int w = 0; w < Words; ++w) {
        std::uint64_t digits = loadDigitWord<Order, std::uint64_t>(number.digit + 8 * w);
        storeDigitWord<Order>(all + DigitCount - 8 - 8 * w, __builtin_bswap64(digits) + '0' * Ones);
    }
    storeDigitWord<Order>(all, __builtin_bswap32(tail) + '0' * 0x01010101u);

    std::memcpy(text, all + DigitCount - 1 - top, static_cast<std::size_t>(top + 1));
    return text + top + 1;
}

template char* printDecimalIn<std::endian::little>(const DecimalNumber&, char*);
template char* printDecimalIn<std::endian::big>(const DecimalNumber&, char*);

char* printDecimal(const DecimalNumber& number, char* text)
{
    return printDecimalIn<std::endian::native>(number, text);
}
