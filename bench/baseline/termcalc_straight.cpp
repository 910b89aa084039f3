// termcalc written the straight way, for comparison only: the digit-by-digit
// addition loop, scanf for each query and printf for each digit.

#include <cstdio>

namespace {

// Each query n pushes the value of row i into rows i + 1 and i + 2, from row 0 up, then prints row
// n. Digits are stored least significant first.
struct DecimalNumber {
    unsigned char digit[100];
};

DecimalNumber table[500];

void clearDigits(DecimalNumber& x)
{
    for (int k = 0; k < 100; ++k)
        x.digit[k] = 0;
}

void addInto(DecimalNumber& destination, const DecimalNumber& source)
{
    int carry = 0;
    for (int k = 0; k < 100; ++k) {
        // Both digits are read before the write, so a number added to itself doubles: 9 + 9 + 1 =
        // 19 stores 9 and carries 1.
        int s = destination.digit[k] + carry + source.digit[k];
        destination.digit[k] = static_cast<unsigned char>(s % 10);
        carry = s > 9 ? 1 : 0;
    }
}

void printDecimal(const DecimalNumber& x)
{
    int top = 99;
    // Stops at digit 0, so zero still prints as one 0.
    while (top > 0 && x.digit[top] == 0)
        --top;
    for (int k = top; k >= 0; --k)
        std::printf("%1d", x.digit[k]);
}

}  // namespace

int main()
{
    int n;
    while (std::scanf("%d", &n) == 1 && n >= 0 && n <= 498) {
        for (int row = 0; row <= n; ++row)
            clearDigits(table[row]);
        table[0].digit[0] = 1;
        for (int i = 0; i < n; ++i) {
            addInto(table[i + 1], table[i]);
            // Doubled only after row i + 1 took the plain value, so row i + 2 gets twice row i: n
            // = 2 gives 1 + 2 = 3.
            addInto(table[i], table[i]);
            addInto(table[i + 2], table[i]);
        }
        printDecimal(table[n]);
        std::printf("\n");
    }
    return 0;
}
