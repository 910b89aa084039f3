// addInto: the digit-by-digit loop against the word, AVX2 and AVX-512 paths, timed
// three ways: one number added to repeatedly (each addition waits for the one
// before), 64 independent additions, and the pattern of a whole termcalc query
// for N = 498 (per addition).

#include <benchmark/benchmark.h>

#include "decimal_number.h"

namespace {

void addDigitByDigit(DecimalNumber& destination, const DecimalNumber& source)
{
    int carry = 0;
    for (int k = 0; k < DigitCount; ++k) {
        int s = destination.digit[k] + carry + source.digit[k];
        destination.digit[k] = static_cast<std::uint8_t>(s % 10);
        carry = s > 9 ? 1 : 0;
    }
}

using Add = void (*)(DecimalNumber&, const DecimalNumber&);

DecimalNumber pattern(int seed)
{
    DecimalNumber x;
    for (int k = 0; k < DigitCount; ++k)
        x.digit[k] = static_cast<std::uint8_t>((k * 7 + seed * 3) % 10);
    return x;
}

template <Add add>
void Chained(benchmark::State& state)
{
    DecimalNumber a = pattern(1), b = pattern(2);
    for (auto _ : state) {
        add(a, b);
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(state.iterations());
}

template <Add add>
void Independent(benchmark::State& state)
{
    static DecimalNumber a[64], b[64];
    for (int i = 0; i < 64; ++i)
        a[i] = pattern(i), b[i] = pattern(i + 5);
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i)
            add(a[i], b[i]);
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

template <Add add>
void QueryOf498(benchmark::State& state)
{
    static DecimalNumber rows[500];
    constexpr int n = 498;
    for (auto _ : state) {
        for (int r = 0; r <= n; ++r)
            clearDigits(rows[r]);
        rows[0].digit[0] = 1;
        for (int i = 0; i < n; ++i) {
            add(rows[i + 1], rows[i]);
            add(rows[i], rows[i]);
            add(rows[i + 2], rows[i]);
        }
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * 3 * n);
}

#define PATHS(B)                                    \
    BENCHMARK(B<addDigitByDigit>)->Name(#B "/digit_loop"); \
    BENCHMARK(B<addIntoWords>)->Name(#B "/words");  \
    AVX2_PATH(B)                                    \
    BENCHMARK(B<addInto>)->Name(#B "/addInto")

#if defined(__x86_64__)
#define AVX2_PATH(B)                                \
    BENCHMARK(B<addIntoAvx2>)->Name(#B "/avx2");    \
    BENCHMARK(B<addIntoAvx512>)->Name(#B "/avx512");
#else
#define AVX2_PATH(B)
#endif

PATHS(Chained);
PATHS(Independent);
PATHS(QueryOf498);

}  // namespace

BENCHMARK_MAIN();
