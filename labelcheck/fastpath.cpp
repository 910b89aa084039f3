// The fast path of labelcheck's label line: windows of 64 bytes judged with
// bit masks, a bit for each byte. A window vouches for the tokens up to its
// last space when every one of them must read as a label in 1..m; the bytes
// it cannot vouch for are read by the checker the exact way.

#include "fastpath.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __x86_64__
#define HAVE_AVX2
#include <immintrin.h>
#endif

namespace fastpath {
namespace {

static_assert(WindowLength == 64);
// Stands for the digits that m does not have: as a signed byte no byte is
// above it, so a comparison with m's digits ends after the last of them.
constexpr char AboveEveryByte = 127;

// The bytes of a window from low to high: bit i for byte i.
[[gnu::always_inline]] inline uint64_t bytesIn(const char* window, char low, char high)
{
    uint64_t bits = 0;
#ifdef __SSE2__
    // 16 bytes a compare: subtracting low and flipping the sign bit turns
    // the range into the smallest signed bytes, so one compare finds them.
    const __m128i shift = _mm_set1_epi8(static_cast<char>(-128 - low));
    const __m128i above = _mm_set1_epi8(static_cast<char>(-128 + (high - low) + 1));
    for (int i = 0; i < WindowLength; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + i));
        __m128i in = low == high ? _mm_cmpeq_epi8(x, _mm_set1_epi8(low)) : _mm_cmplt_epi8(_mm_add_epi8(x, shift), above);
        bits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(in))} << i;
    }
#else
    for (int i = 0; i < WindowLength; ++i)
        if (window[i] >= low && window[i] <= high)
            bits |= uint64_t{1} << i;
#endif
    return bits;
}

// What the fast path needs to know of a window, a bit for each byte: the
// spaces, the digits and the zero digits, and where the bytes from there on,
// read as a number of as many digits as m, are above m. Every window needs
// all four, so they are found in one pass over it.
struct WindowBits {
    uint64_t spaces;
    uint64_t digits;
    uint64_t zeros;
    uint64_t above;
};

#ifdef __SSE2__

// Adding 0x50 turns the ten digits into the ten smallest signed bytes, so one
// compare finds them.
constexpr char DigitShift = 0x50;
constexpr char AboveDigits = -128 + 10;

[[gnu::always_inline]] inline __m128i load16(const char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::always_inline]] inline uint64_t bits16(__m128i in)
{
    return static_cast<uint16_t>(_mm_movemask_epi8(in));
}

// The bits of a window, 16 bytes at a time. key holds m's digits, each in
// every byte. A number is compared with m at every byte at once: the bytes
// from there on are above m's digits where one is above m's digit and those
// before it equal theirs.
[[gnu::always_inline]] inline WindowBits classify(const char* window, const __m128i (&key)[KeyLength])
{
    WindowBits bits{};
    for (int i = 0; i < WindowLength; i += 16) {
        const char* p = window + i;
        __m128i x = load16(p);
        __m128i above = _mm_cmpgt_epi8(load16(p + KeyLength - 1), key[KeyLength - 1]);
        for (int j = KeyLength - 2; j >= 0; --j) {
            __m128i y = load16(p + j);
            __m128i equal = _mm_cmpeq_epi8(y, key[j]);
            above = _mm_or_si128(_mm_cmpgt_epi8(y, key[j]), _mm_and_si128(equal, above));
        }
        __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(DigitShift)), _mm_set1_epi8(AboveDigits));
        bits.spaces |= bits16(_mm_cmpeq_epi8(x, _mm_set1_epi8(' '))) << i;
        bits.digits |= bits16(digit) << i;
        bits.zeros |= bits16(_mm_cmpeq_epi8(x, _mm_set1_epi8('0'))) << i;
        bits.above |= bits16(above) << i;
    }
    return bits;
}

#else

// Whether the bytes from p on are above m's digits, compared as the windows
// compare them: as signed bytes, up to the first that differs.
bool aboveKey(const char* p, const char (&key)[KeyLength])
{
    for (int32_t j = 0; j < KeyLength; ++j)
        if (p[j] != key[j])
            return static_cast<signed char>(p[j]) > static_cast<signed char>(key[j]);
    return false;
}

[[gnu::always_inline]] inline WindowBits classify(const char* window, const char (&key)[KeyLength])
{
    WindowBits bits{};
    bits.spaces = bytesIn(window, ' ', ' ');
    bits.digits = bytesIn(window, '0', '9');
    bits.zeros = bytesIn(window, '0', '0');
    for (int i = 0; i < WindowLength; ++i)
        if (aboveKey(window + i, key))
            bits.above |= uint64_t{1} << i;
    return bits;
}

#endif

// For each bit of from: the byte after the run of run-bytes that begins
// there, or the byte itself when it is not a run-byte. The carry of an
// addition runs up each such run and stops at its end.
[[gnu::always_inline]] inline uint64_t pastRuns(uint64_t run, uint64_t from)
{
    return ((run + (from & run)) & ~run) | (from & ~run);
}

// A number of at most 4 digits, the first not 0, followed by a byte that is
// not a digit.
[[gnu::always_inline]] inline int32_t labelAt(const char* p)
{
    int32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + (*p - '0');
    return value;
}

// Where the numbers of tokens that do not begin with a digit begin: after
// the white space at a token's start and after a plus sign. A minus sign
// stays where it is, so the fast path finds no digit there and leaves the
// token to the exact way. The white space (tab to carriage return: there is
// no line feed in the text) is looked for only where some token needs it.
[[gnu::always_inline]] inline uint64_t numbersAfterSigns(const char* window, uint64_t part, uint64_t starts,
                                                         uint64_t digits)
{
    uint64_t plus = bytesIn(window, '+', '+');
    uint64_t numbers = starts;
    if ((starts & ~digits & ~plus) != 0)
        numbers = pastRuns(bytesIn(window, '\t', '\r') & part, starts);
    return (numbers & ~plus) | ((numbers & plus) << 1);
}

// What a number in range may be, held where the windows' loop can keep it at
// hand: m's digits, two shifts that find, in two steps, the runs of as many
// digits, and m itself for a number that a window sees only in part.
struct Range {
    int32_t mdigits;
    int32_t firstShift;
    int32_t secondShift;
    int32_t m;
};

Range rangeFor(const Limit& limit)
{
    // A digit and the next make a run of 2, two runs of 2 next to each other
    // a run of 4; a shift of 0 finds the same run again.
    static constexpr int32_t shifts[KeyLength + 1][2] = {{0, 0}, {0, 0}, {1, 0}, {1, 1}, {1, 2}};
    return {limit.digits, shifts[limit.digits][0], shifts[limit.digits][1], limit.m};
}

// Where the labels of the windows go: the first `room` into the table, the
// rest only counted.
struct Taken {
    int32_t* table;
    int64_t room;
    int64_t count;
};

// Takes the labels whose first digits are the bits of firsts. The table is
// full after the first labels of a line: the rest are only counted.
[[gnu::always_inline]] inline void take(Taken& taken, const char* window, uint64_t firsts)
{
    if (taken.count >= taken.room) [[likely]] {
        taken.count += std::popcount(firsts);
        return;
    }
    for (; firsts != 0 && taken.count < taken.room; firsts &= firsts - 1)
        taken.table[taken.count++] = labelAt(window + std::countr_zero(firsts));
    taken.count += std::popcount(firsts);
}

// The fast path, for a window and its bits. The window's part begins at
// byte from, outside any token, and ends with the window's last space. If
// every token of the part reads as a label in 1..m, it takes them as the
// exact way would, with no verdict, and returns where the part ends.
// Otherwise, or when the window holds no space from there on, it returns 0
// and leaves the part to the exact way. White space, a plus sign and zeros
// before a number, and anything after it, are vouched for too.
[[gnu::always_inline]] inline int32_t judgeWindow(const char* window, const WindowBits& bits, int32_t from,
                                                  const Range& range, Taken& taken)
{
    uint64_t after = ~uint64_t{0} << from;
    uint64_t spaces = bits.spaces & after;
    if (spaces == 0)
        return 0;
    uint64_t part = after & (~uint64_t{0} >> std::countl_zero(spaces));
    uint64_t tokens = ~spaces & part;
    // The byte before the part ends no token, so a token starts at every
    // byte after a space or at the part's start.
    uint64_t numbers = tokens & ~(tokens << 1);
    uint64_t digits = bits.digits & part;
    if ((numbers & ~digits) != 0)
        numbers = numbersAfterSigns(window, part, numbers, digits);
    uint64_t firsts = numbers;
    if ((numbers & bits.zeros) != 0)
        firsts = pastRuns(bits.zeros & part, numbers);
    // A number that is not there, or of zeros only, is the exact way's.
    if ((numbers | firsts) & ~digits)
        return 0;
    // A number in range has at most as many digits as m, and when as many,
    // is not above m.
    uint64_t runs = digits & (digits >> range.firstShift);
    uint64_t asLong = firsts & runs & (runs >> range.secondShift);
    if (asLong & (bits.above | (digits >> range.mdigits)))
        return 0;
    take(taken, window, firsts);
    return std::bit_width(spaces);
}

// Where the fast path's next window begins: a fixed stride on from the last,
// so that where it begins does not wait for what the last one held. The
// bytes of a token that the last part did not take are in the next window
// when they are fewer than WindowLength - Stride; a longer rest, rare, makes
// the next window begin where the last part ended.
constexpr int32_t Stride = WindowLength - 8;

// How far the windows have come: at is where the window begins in the text,
// from where its part begins in the window, vouched where the last part
// taken ends, which is where the part begins: at + from.
struct Walk {
    int64_t at = 0;
    int32_t from = 0;
    int64_t vouched = 0;
};

// Moves on to the next window once a part up to end is taken. False when the
// window took nothing: its part holds a token it cannot vouch for, which any
// window that holds it would find too, so the exact reading goes on from
// where the walk vouched to.
[[gnu::always_inline]] inline bool nextWindow(Walk& walk, int32_t end)
{
    if (end == 0)
        return false;
    walk.vouched = walk.at + end;
    walk.at += Stride;
    walk.from = end - Stride;
    if (walk.from < 0) {
        walk.at = walk.vouched;
        walk.from = 0;
    }
    return true;
}

// The first byte from p on, before end, outside low..high.
[[gnu::always_inline]] inline const char* pastRun(const char* p, const char* end, char low, char high)
{
    for (; end - p >= WindowLength; p += WindowLength) {
        uint64_t outside = ~bytesIn(p, low, high);
        if (outside != 0)
            return p + std::countr_zero(outside);
    }
    while (p < end && *p >= low && *p <= high)
        ++p;
    return p;
}

// The label of a token that goes on past the window is taken, and the walk
// goes on after the token: the rest of it cannot change the label, so it is
// passed over up to the next space, which the window does not hold. The bytes
// after the window are looked at 64 at a time, or at the speed of scanning
// memory further on. Returns where the token ends, just past its space; 0
// when the text ends first.
[[gnu::always_inline]] inline int64_t passTokenEnd(const char* text, int64_t length, int64_t at, const char* after,
                                                   const char* number, Taken& taken)
{
    const char* windowEnd = text + at + WindowLength;
    const char* from = std::max(after, windowEnd);
    const char* space = nullptr;
    if (from - windowEnd < WindowLength && length - at >= 2 * WindowLength) {
        uint64_t spaces = bytesIn(windowEnd, ' ', ' ') >> (from - windowEnd);
        if (spaces != 0)
            space = from + std::countr_zero(spaces);
        else
            from = windowEnd + WindowLength;
    }
    if (!space)
        space = static_cast<const char*>(std::memchr(from, ' ', static_cast<size_t>(text + length - from)));
    if (!space)
        return 0;
    if (taken.count < taken.room)
        taken.table[taken.count] = labelAt(number);
    ++taken.count;
    return space - text + 1;
}

// A token whose white space, plus sign or zeros before its number go on past
// the window: they are passed over 64 bytes at a time, however far they go,
// and the number is read byte by byte. Returns where the token ends, just
// past its space; 0 when the number is not a label in 1..m or may go on past
// the text: the exact reading will judge the token.
[[gnu::always_inline]] inline int64_t passLongRun(const char* text, int64_t length, int64_t at, int32_t start,
                                                  const Range& range, Taken& taken)
{
    const char* end = text + length;
    const char* p = text + at + start;
    if (*p < '0' || *p > '9') {
        p = pastRun(p, end, '\t', '\r');
        if (p < end && *p == '+')
            ++p;
    }
    if (p < end && *p == '0')
        p = pastRun(p, end, '0', '0');
    // Up to one digit more than m has: the first is not 0, so such a number
    // is above m.
    const char* after = p;
    int32_t label = 0;
    for (; after < end && after - p <= range.mdigits && *after >= '0' && *after <= '9'; ++after)
        label = label * 10 + (*after - '0');
    // No digit (a minus sign, a number of zeros only, another byte), a number
    // above m, or one that may go on past the text.
    if (after == p || label > range.m || after == end)
        return 0;
    return passTokenEnd(text, length, at, after, p, taken);
}

// A token that goes on past the window that begins at `at`: no space stands
// from where it begins, start bytes into the window, up to the window's end.
// Where its number begins and ends is found with the window's bits, the
// digits of a number that runs on past the window byte by byte. When the
// number reads as a label in 1..m, it is taken; returns where the token ends,
// just past its space, or 0 when the fast path cannot vouch for the number.
// Rare among plain labels, so it is kept out of the windows' loop, which
// keeps its registers; it needs no instructions of the newer processors.
[[gnu::noinline]] int64_t passLongToken(const char* text, int64_t length, int64_t at, int32_t start,
                                        const WindowBits bits, const Range range, Taken& taken)
{
    const char* window = text + at;
    int32_t first = start;
    if ((bits.digits >> first & 1) == 0) {
        first = std::countr_zero(~bytesIn(window, '\t', '\r') & (~uint64_t{0} << first));
        // Added, not branched on: a sign is there or not at random.
        if (first < WindowLength)
            first += window[first] == '+';
    }
    if (first < WindowLength)
        first = std::countr_zero(~bits.zeros & (~uint64_t{0} << first));
    if (first == WindowLength)
        return passLongRun(text, length, at, start, range, taken);
    // The number's digits in the window, then any it goes on with past it,
    // up to one more than m has.
    const char* number = window + first;
    int32_t digits = std::countr_zero(~(bits.digits >> first));
    const char* after = number + digits;
    const char* end = text + length;
    if (first + digits == WindowLength)
        for (; after < end && after - number <= range.mdigits && *after >= '0' && *after <= '9'; ++after) {
        }
    int64_t count = after - number;
    // No digit (a minus sign, a number of zeros only, another byte), more
    // digits than m has, as many and above m, or a number that may go on
    // past the text. One test of them all: numbers of any length are alike.
    // The window's comparison with m looks at the bytes past its end too.
    bool above = (count == range.mdigits) & ((bits.above >> first & 1) != 0);
    if ((count == 0) | (count > range.mdigits) | above | (after == end))
        return 0;
    return passTokenEnd(text, length, at, after, number, taken);
}

// One window's work: takes what it vouches for and moves the walk on; false
// when the walk ends here.
[[gnu::always_inline]] inline bool judgeAndMove(Walk& walk, const char* text, int64_t length, const WindowBits& bits,
                                                const Range& range, Taken& taken)
{
    int32_t end = judgeWindow(text + walk.at, bits, walk.from, range, taken);
    // No space from where the part begins: the token there goes on past the
    // window.
    if (end == 0 && (bits.spaces >> walk.from) == 0) {
        int64_t past = passLongToken(text, length, walk.at, walk.from, bits, range, taken);
        if (past == 0)
            return false;
        walk.vouched = past;
        walk.at = past;
        walk.from = 0;
        return true;
    }
    return nextWindow(walk, end);
}

// The windows one after another, as far as they can vouch, up to where the
// text holds less than a window and the bytes a comparison with m looks at
// after it. They are built twice on x86-64: with the SSE2 of every such
// processor, 16 bytes a compare, and with the AVX2 of the processors of the
// last decade, 32 bytes a compare. The functions of the window are always
// inlined so that each build has its own copy.
Vouched walkBaseline(const Limit& limit, const char* text, int64_t length, Taken& taken)
{
#ifdef __SSE2__
    __m128i key[KeyLength];
    for (int32_t j = 0; j < KeyLength; ++j)
        key[j] = _mm_set1_epi8(limit.key[j]);
#else
    const char(&key)[KeyLength] = limit.key;
#endif
    const Range held = rangeFor(limit);
    Walk walk;
    for (bool more = true; more && length - walk.at >= LeastText;)
        more = judgeAndMove(walk, text, length, classify(text + walk.at, key), held, taken);
    return {walk.vouched, taken.count};
}

#ifdef HAVE_AVX2

#define AVX2_TARGET gnu::target("avx2,bmi,bmi2,popcnt")

[[AVX2_TARGET, gnu::always_inline]] inline __m256i load32(const char* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[AVX2_TARGET, gnu::always_inline]] inline uint64_t bits32(__m256i in)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(in));
}

// The bytes that classifyAvx2 compares with, each in every byte of a vector:
// set up once for many windows.
struct Avx2Bytes {
    __m256i key[KeyLength];
    __m256i space, zero, digitShift, aboveDigits;
};

// classify, 32 bytes at a time.
[[AVX2_TARGET, gnu::always_inline]] inline WindowBits classifyAvx2(const char* window, const Avx2Bytes& b)
{
    WindowBits bits{};
    for (int i = 0; i < WindowLength; i += 32) {
        const char* p = window + i;
        __m256i x = load32(p);
        __m256i digit = _mm256_cmpgt_epi8(b.aboveDigits, _mm256_add_epi8(x, b.digitShift));
        bits.spaces |= bits32(_mm256_cmpeq_epi8(x, b.space)) << i;
        bits.digits |= bits32(digit) << i;
        bits.zeros |= bits32(_mm256_cmpeq_epi8(x, b.zero)) << i;
        // Where a byte equals m's digit, the bytes after it decide.
        __m256i above = _mm256_cmpgt_epi8(load32(p + KeyLength - 1), b.key[KeyLength - 1]);
        for (int j = KeyLength - 2; j >= 0; --j) {
            __m256i y = load32(p + j);
            above = _mm256_blendv_epi8(_mm256_cmpgt_epi8(y, b.key[j]), above, _mm256_cmpeq_epi8(y, b.key[j]));
        }
        bits.above |= bits32(above) << i;
    }
    return bits;
}

[[AVX2_TARGET]] Vouched walkAvx2(const Limit& limit, const char* text, int64_t length, Taken& taken)
{
    Avx2Bytes bytes;
    for (int32_t j = 0; j < KeyLength; ++j)
        bytes.key[j] = _mm256_set1_epi8(limit.key[j]);
    bytes.space = _mm256_set1_epi8(' ');
    bytes.zero = _mm256_set1_epi8('0');
    bytes.digitShift = _mm256_set1_epi8(DigitShift);
    bytes.aboveDigits = _mm256_set1_epi8(AboveDigits);
    const Range held = rangeFor(limit);
    Walk walk;
    for (bool more = true; more && length - walk.at >= LeastText;)
        more = judgeAndMove(walk, text, length, classifyAvx2(text + walk.at, bytes), held, taken);
    return {walk.vouched, taken.count};
}

#endif

}  // namespace

Limit limitFor(int32_t m, Build build)
{
    Limit limit{};
#ifdef HAVE_AVX2
    limit.avx2 = build == Build::Best && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                 __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    (void)build;
#endif
    char digits[KeyLength + 1] = {};
    limit.digits = m >= 1 && m <= MostM ? std::snprintf(digits, sizeof digits, "%d", m) : 0;
    limit.m = limit.digits > 0 ? m : 0;
    for (int32_t j = 0; j < KeyLength; ++j)
        limit.key[j] = j < limit.digits ? digits[j] : AboveEveryByte;
    return limit;
}

Vouched vouchLabels(const Limit& limit, const char* text, int64_t length, int32_t* labels, int64_t room)
{
    Taken taken{labels, room, 0};
#ifdef HAVE_AVX2
    if (limit.avx2)
        return walkAvx2(limit, text, length, taken);
#endif
    return walkBaseline(limit, text, length, taken);
}

}  // namespace fastpath
