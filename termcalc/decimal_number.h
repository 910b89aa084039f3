// A non-negative decimal integer of exactly 100 digits; all arithmetic on it
// is modulo 10^100. One digit per byte, units digit first.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int DigitCount = 100;

struct DecimalNumber {
    std::uint8_t digit[DigitCount];
};

void clearDigits(DecimalNumber& number);

// destination = (destination + source) mod 10^100. source may be destination
// itself, which doubles it.
void addInto(DecimalNumber& destination, const DecimalNumber& source);

// Writes the digits, most significant first, without leading zeros (zero is
// "0") and without a line end.
void printDecimal(const DecimalNumber& number, std::FILE* out);
