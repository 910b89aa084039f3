// The fast path of labelcheck's label line: it takes a line of plain labels
// 64 bytes at a time with bit masks, and vouches only for bytes whose tokens
// must read as labels in 1..m, exactly as the byte-by-byte reading would
// read them, with no verdict among them. Everything else it leaves to that
// reading, which is its oracle in the tests and the fuzz targets. It is a
// pure function of the bytes it is given and m: it keeps no state between
// calls and touches nothing of the checker but the labels it is told to
// store.
#pragma once

#include <cstdint>

namespace fastpath {

// The fast path looks at this many bytes at a time: one bit of a 64-bit mask
// for each.
constexpr int32_t WindowLength = 64;
// The labels 1..m have at most 4 digits: m is compared with the 4 bytes from
// each position of a window, so a window needs 3 bytes after it.
constexpr int32_t KeyLength = 4;
// The fewest bytes the fast path can vouch for anything in.
constexpr int32_t LeastText = WindowLength + KeyLength - 1;
// The largest m the windows can compare numbers with: KeyLength digits.
constexpr int32_t MostM = 9999;

// The builds of the windows: on x86-64 one with the SSE2 of every such
// processor and one with AVX2, which Best takes where the processor has it.
enum class Build { Best, Baseline };

// What the windows need to know of m, found once for a label line.
struct Limit {
    int32_t digits;        // m's digits
    int32_t m;             // m, or 0 when the fast path vouches for nothing
    char key[KeyLength];   // m's digits, then a byte above every byte
    bool avx2;             // the windows are compared 32 bytes at a time
};

// m from 0 to MostM; for any other m the fast path vouches for nothing.
Limit limitFor(int32_t m, Build build);

struct Vouched {
    int64_t bytes;   // how far the fast path vouched: 0, or just past a space
    int64_t labels;  // how many labels those bytes hold
};

// text[0, length) begins where no token is under way: at the start of the
// label line or after a space, and holds no line feed. The fast path reads
// nothing outside it. The first `room` of the labels it takes go to
// labels[0], labels[1], ...; the rest are only counted. The bytes it vouched
// for end with a space, so the reading of the line goes on there between
// tokens.
Vouched vouchLabels(const Limit& limit, const char* text, int64_t length, int32_t* labels, int64_t room);

}  // namespace fastpath
