// A non-negative decimal integer of exactly 100 digits; all arithmetic on it
// is modulo 10^100. One digit per byte, units digit first.
#pragma once

#include <bit>
#include <cstdint>

constexpr int DigitCount = 100;

struct DecimalNumber {
    std::uint8_t digit[DigitCount];
};

// Inline, so that clearing a query's rows one after another compiles to one
// run of stores rather than a call and a string instruction for each row.
inline void clearDigits(DecimalNumber& number)
{
    for (std::uint8_t& d : number.digit)
        d = 0;
}

// destination = (destination + source) mod 10^100. source may be destination
// itself, which doubles it.
void addInto(DecimalNumber& destination, const DecimalNumber& source);

// Steps 0 to n - 1 of a query on rows, each the three additions
//   addInto(rows[i + 1], rows[i]); addInto(rows[i], rows[i]);
//   addInto(rows[i + 2], rows[i]);
// with the same effect on every row as those calls, rows n + 1 and beyond
// included. rows must hold n + 2 numbers when n > 0.
void makeSteps(DecimalNumber rows[], int n);

// The ways addInto and makeSteps can run, each giving the same result: whole
// machine words of digits on any processor, or AVX2 vectors. addInto and
// makeSteps take the fastest the processor has, chosen once at start-up.
void addIntoWords(DecimalNumber& destination, const DecimalNumber& source);
void makeStepsWords(DecimalNumber rows[], int n);
#if defined(__x86_64__)
void addIntoAvx2(DecimalNumber& destination, const DecimalNumber& source);
void makeStepsAvx2(DecimalNumber rows[], int n);
#endif

// The words path and printDecimal as a processor of byte order Order runs
// them. The program runs the machine's own order (addIntoWords,
// makeStepsWords, printDecimal); the tests run the other one as well, so
// that the byte swaps of the other kind of processor are checked on this one.
template <std::endian Order>
void addIntoWordsIn(DecimalNumber& destination, const DecimalNumber& source);
template <std::endian Order>
void makeStepsWordsIn(DecimalNumber rows[], int n);
template <std::endian Order>
char* printDecimalIn(const DecimalNumber& number, char* text);

// Writes the digits into text, most significant first, without leading zeros
// (zero is "0") and without a line end; returns the end of what it wrote, at
// most DigitCount characters on.
char* printDecimal(const DecimalNumber& number, char* text);
