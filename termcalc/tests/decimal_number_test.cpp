#include "decimal_number.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The byte order of the other kind of processor: the words path and
// printDecimal also run as they would there, so that a fault in the byte
// swaps that only one kind of processor takes shows on either.
constexpr std::endian otherOrder = std::endian::native == std::endian::little ? std::endian::big : std::endian::little;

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
    char text[DigitCount + 1];
    text[DigitCount] = '#';  // must survive: nothing is written past 100 characters
    char* end = printDecimal(x, text);
    EXPECT_EQ(text[DigitCount], '#');
    return std::string(text, end);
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

// The digit-by-digit school method: the reference for every fast path.
void addDigitByDigit(DecimalNumber& destination, const DecimalNumber& source)
{
    int carry = 0;
    for (int k = 0; k < DigitCount; ++k) {
        int s = destination.digit[k] + carry + source.digit[k];
        destination.digit[k] = static_cast<std::uint8_t>(s % 10);
        carry = s > 9 ? 1 : 0;
    }
}

// One way termcalc can run an operation, named for the test, and whether
// this processor can run it.
template <typename F>
struct Path {
    using Function = F;
    const char* name;
    F* run;
    bool available;
};

template <typename Function>
void PrintTo(const Path<Function>& path, std::ostream* os)
{
    *os << path.name;
}

template <typename Function>
std::string nameOf(const testing::TestParamInfo<Path<Function>>& info)
{
    return info.param.name;
}

template <typename Function>
class PathTest : public testing::TestWithParam<Path<Function>> {
protected:
    void SetUp() override
    {
        if (!this->GetParam().available)
            GTEST_SKIP() << "this processor lacks the instructions";
    }
};

#if defined(__x86_64__)
const bool hasAvx2 = __builtin_cpu_supports("avx2");
#endif

using Adder = Path<void(DecimalNumber&, const DecimalNumber&)>;
const Adder adders[] = {
    {"Dispatched", addInto, true},
    {"Words", addIntoWords, true},
    {"WordsOtherByteOrder", addIntoWordsIn<otherOrder>, true},
#if defined(__x86_64__)
    {"Avx2", addIntoAvx2, hasAvx2},
#endif
};

class AddIntoPath : public PathTest<void(DecimalNumber&, const DecimalNumber&)> {
protected:
    void expectSameAsDigitByDigit(const DecimalNumber& a, const DecimalNumber& b)
    {
        DecimalNumber expected = a, got = a;
        addDigitByDigit(expected, b);
        GetParam().run(got, b);
        ASSERT_EQ(printed(got), printed(expected)) << printed(a) << " + " << printed(b);
        for (std::uint8_t d : got.digit)
            ASSERT_LE(d, 9);

        // In place: the source is the destination itself.
        DecimalNumber doubled = a, expectedDouble = a, copy = a;
        addDigitByDigit(expectedDouble, copy);
        GetParam().run(doubled, doubled);
        ASSERT_EQ(printed(doubled), printed(expectedDouble)) << "2 * " << printed(a);
    }
};

TEST_P(AddIntoPath, RandomDigits)
{
    std::srand(2024);
    for (int round = 0; round < 2000; ++round) {
        DecimalNumber a, b;
        for (int k = 0; k < DigitCount; ++k) {
            a.digit[k] = static_cast<std::uint8_t>(std::rand() % 10);
            b.digit[k] = static_cast<std::uint8_t>(std::rand() % 10);
        }
        expectSameAsDigitByDigit(a, b);
    }
}

TEST_P(AddIntoPath, CarryHeavyDigits)
{
    // Sums of 9 pass a carry on and sums of 10 or more start one, so runs of
    // them across word and vector boundaries test the look-ahead.
    std::srand(77);
    for (int round = 0; round < 2000; ++round) {
        DecimalNumber a, b;
        for (int k = 0; k < DigitCount; ++k) {
            a.digit[k] = static_cast<std::uint8_t>(std::rand() % 10);
            int other = std::rand() % 8 ? 9 - a.digit[k] : std::rand() % 10;
            b.digit[k] = static_cast<std::uint8_t>(other);
        }
        expectSameAsDigitByDigit(a, b);
    }
    DecimalNumber nines = number(std::string(100, '9'));
    expectSameAsDigitByDigit(nines, number("1"));
    expectSameAsDigitByDigit(nines, nines);
    for (int k = 0; k < DigitCount; ++k) {
        // A single carry started at digit k and passed on to the top.
        DecimalNumber a = number(std::string(100, '9')), one = number("");
        for (int j = 0; j < k; ++j)
            a.digit[j] = 0;
        one.digit[k] = 1;
        expectSameAsDigitByDigit(a, one);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, AddIntoPath, testing::ValuesIn(adders), nameOf<Adder::Function>);

using StepLoop = Path<void(DecimalNumber[], int)>;
const StepLoop stepLoops[] = {
    {"Dispatched", makeSteps, true},
    {"Words", makeStepsWords, true},
    {"WordsOtherByteOrder", makeStepsWordsIn<otherOrder>, true},
#if defined(__x86_64__)
    {"Avx2", makeStepsAvx2, hasAvx2},
#endif
};

using MakeStepsPath = PathTest<void(DecimalNumber[], int)>;

// Every query as termcalc makes it, on a table that earlier queries left
// dirty, against the three digit-by-digit additions per step: all 500 rows
// must come out the same, the uncleared row n + 1 and those above included.
TEST_P(MakeStepsPath, EveryQueryAgainstTheDigitLoop)
{
    static DecimalNumber expected[500], got[500];
    std::srand(498);
    for (int row = 0; row < 500; ++row)
        for (int k = 0; k < DigitCount; ++k)
            expected[row].digit[k] = got[row].digit[k] = static_cast<std::uint8_t>(std::rand() % 10);
    // Every N once, then down again, odd and even, after longer queries.
    std::vector<int> queries;
    for (int n = 0; n <= 498; ++n)
        queries.push_back(n);
    for (int n = 497; n >= 0; n -= 7)
        queries.push_back(n);
    for (int n : queries) {
        for (int row = 0; row <= n; ++row) {
            clearDigits(expected[row]);
            clearDigits(got[row]);
        }
        expected[0].digit[0] = got[0].digit[0] = 1;
        for (int i = 0; i < n; ++i) {
            addDigitByDigit(expected[i + 1], expected[i]);
            addDigitByDigit(expected[i], expected[i]);
            addDigitByDigit(expected[i + 2], expected[i]);
        }
        GetParam().run(got, n);
        for (int row = 0; row < 500; ++row)
            ASSERT_EQ(std::memcmp(got[row].digit, expected[row].digit, DigitCount), 0)
                << "query " << n << ", row " << row << ": " << printed(got[row]) << " for " << printed(expected[row]);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, MakeStepsPath, testing::ValuesIn(stepLoops), nameOf<StepLoop::Function>);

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
    const std::string tenTo99 = std::string("1").append(99, '0');
    EXPECT_EQ(printed(number(tenTo99)), tenTo99);
    EXPECT_EQ(printed(number(std::string("7").append(98, '0'))).size(), 99u);
    EXPECT_EQ(printed(number(std::string(100, '9'))), std::string(100, '9'));
}

// The highest digit in each word and in the last four digits, and numbers
// that fill words: each printed as the other byte order's processor prints
// it, against the text it was made from.
TEST(PrintDecimal, OtherByteOrderPrintsTheSameText)
{
    std::vector<std::string> texts = {"0", "1", "42", "12345678", "123456789", std::string(100, '9'),
                                      std::string("1").append(99, '0'), std::string("98765432").append(92, '1')};
    for (int top = 0; top < DigitCount; ++top) {
        std::string text(static_cast<std::size_t>(top) + 1, static_cast<char>('0' + top % 10));
        text[0] = static_cast<char>('1' + top % 9);
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        char out[DigitCount + 1];
        out[DigitCount] = '#';
        char* end = printDecimalIn<otherOrder>(number(text), out);
        ASSERT_EQ(std::string(out, end), text);
        ASSERT_EQ(out[DigitCount], '#');
    }
}

}  // namespace
