#include "decimal_number.h"

void clearDigits(DecimalNumber& number)
{
    for (std::uint8_t& d : number.digit)
        d = 0;
}

void addInto(DecimalNumber& destination, const DecimalNumber& source)
{
    // Each position is read from both numbers before it is written, so adding
    // a number to itself works as if the source were a copy.
    int carry = 0;
    for (int k = 0; k < DigitCount; ++k) {
        int s = destination.digit[k] + carry + source.digit[k];
        destination.digit[k] = static_cast<std::uint8_t>(s % 10);
        carry = s > 9 ? 1 : 0;
    }
}

void printDecimal(const DecimalNumber& number, std::FILE* out)
{
    int top = DigitCount - 1;
    while (top > 0 && number.digit[top] == 0)
        --top;
    char text[DigitCount];
    int length = 0;
    for (int k = top; k >= 0; --k)
        text[length++] = static_cast<char>('0' + number.digit[k]);
    std::fwrite(text, 1, static_cast<std::size_t>(length), out);
}
