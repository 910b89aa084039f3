// A non-negative decimal integer of exactly 100 digits; all arithmetic on it
// is modulo 10^100. One digit per byte, units digit first.
#pragma once

#include <cstdint>

constexpr int DigitCount = 100;

struct DecimalNumber {
    std::uint8_t digit[DigitCount];
};

void clearDigits(DecimalNumber& number);

// destination = (destination + source) mod 10^100. source may be destination
// itself, which doubles it.
void addInto(DecimalNumber& destination, const DecimalNumber& source);

// The ways addInto can run, each giving the same result: whole machine words
// of digits on any processor, AVX2 vectors, or AVX2-wide vectors with
// AVX-512 mask registers. addInto takes the fastest the processor has,
// chosen once at start-up.
void addIntoWords(DecimalNumber& destination, const DecimalNumber& source);
#if defined(__x86_64__)
void addIntoAvx2(DecimalNumber& destination, const DecimalNumber& source);
void addIntoAvx512(DecimalNumber& destination, const DecimalNumber& source);
#endif

// Writes the digits into text, most significant first, without leading zeros
// (zero is "0") and without a line end; returns the end of what it wrote, at
// most DigitCount characters on.
char* printDecimal(const DecimalNumber& number, char* text);
