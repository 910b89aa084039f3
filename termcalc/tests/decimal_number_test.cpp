#include "decimal_number.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

// Digits given most significant first, as they are written.
DecimalNumber number(const std::string& text)
{
    DecimalNumber x;
    clearDigits(x);
    for (std::size_t i = 0; i < text.size(); ++i)
        x.digit[i] = static_cast<std::uint8_t>(text[text.size() - 1 - i] - '0');
    return x;
}

std::string printed(const DecimalNumber& x)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    printDecimal(x, out);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(ClearDigits, SetsEveryDigitToZero)
{
    DecimalNumber x;
    for (std::uint8_t& d : x.digit)
        d = 7;
    clearDigits(x);
    for (std::uint8_t d : x.digit)
        EXPECT_EQ(d, 0);
}

TEST(AddInto, CarryRunsThroughAllHundredDigitsAndIsDropped)
{
    DecimalNumber x = number(std::string(100, '9'));
    addInto(x, number("1"));
    EXPECT_EQ(printed(x), "0");
}

TEST(AddInto, CarryStopsAtTheFirstDigitBelowNine)
{
    DecimalNumber x = number("1" + std::string(98, '9'));  // 99 digits
    addInto(x, number("1"));
    EXPECT_EQ(printed(x), "2" + std::string(98, '0'));
}

TEST(AddInto, DoublingInPlace)
{
    DecimalNumber x = number("987");
    addInto(x, x);
    EXPECT_EQ(printed(x), "1974");

    // 5 * 10^99 doubled is 10^100, which wraps to zero.
    DecimalNumber half = number("5" + std::string(99, '0'));
    addInto(half, half);
    EXPECT_EQ(printed(half), "0");

    // Every position carries while being read and written in the same pass.
    DecimalNumber nines = number(std::string(100, '9'));
    addInto(nines, nines);
    EXPECT_EQ(printed(nines), std::string(99, '9') + "8");
}

TEST(AddInto, ZeroAndClearedOperands)
{
    DecimalNumber x = number("123456789");
    DecimalNumber zero = number("");
    addInto(x, zero);
    EXPECT_EQ(printed(x), "123456789");

    addInto(zero, x);
    EXPECT_EQ(printed(zero), "123456789");
    EXPECT_EQ(printed(x), "123456789");  // the source is only read
}

TEST(AddInto, LongAdditionAgainstDigitStrings)
{
    // Random 100-digit operands checked against schoolbook addition on text.
    std::srand(12345);
    for (int round = 0; round < 200; ++round) {
        std::string a, b;
        for (int i = 0; i < 100; ++i) {
            a += static_cast<char>('0' + std::rand() % 10);
            b += static_cast<char>('0' + (round % 2 ? 9 - std::rand() % 2 : std::rand() % 10));
        }
        std::string sum(100, '0');
        int carry = 0;
        for (int i = 99; i >= 0; --i) {
            int s = (a[i] - '0') + (b[i] - '0') + carry;
            sum[i] = static_cast<char>('0' + s % 10);
            carry = s / 10;
        }
        std::size_t first = sum.find_first_not_of('0');
        std::string expected = first == std::string::npos ? "0" : sum.substr(first);

        DecimalNumber x = number(a);
        addInto(x, number(b));
        ASSERT_EQ(printed(x), expected) << a << " + " << b;
    }
}

TEST(PrintDecimal, LengthFollowsTheHighestNonZeroDigit)
{
    EXPECT_EQ(printed(number("")), "0");
    EXPECT_EQ(printed(number("1")), "1");
    EXPECT_EQ(printed(number("000042")), "42");
    EXPECT_EQ(printed(number("1" + std::string(99, '0'))), "1" + std::string(99, '0'));
    EXPECT_EQ(printed(number("7" + std::string(98, '0'))).size(), 99u);
    EXPECT_EQ(printed(number(std::string(100, '9'))), std::string(100, '9'));
}

}  // namespace
