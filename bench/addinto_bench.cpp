// termcalc's additions: the digit-by-digit loop against the word and AVX2
// paths, timed as one number added to repeatedly (each addition waits for
// the one before: a chained addition's latency) and as 64 independent
// additions (their throughput); and whole queries for N = 498, the rows
// cleared and the 498 steps of three additions made, timed per step:
//   Query/clear/*          the clearing alone: one memset per row (what
//                          clearDigits was), or clearDigits;
//   Query/calls/*          each addition a call of its own (addInto: through
//                          the pointer chosen at start-up);
//   Query/inlined/avx2     one loop with the additions inlined, each reading
//                          its rows back from the table just stored;
//   Query/makeSteps/*      termcalc's loops; for AVX2, rows i and i + 1 kept
//                          in registers from one addition to the next.
// The file includes decimal_number.cpp itself to reach its inlined additions.

#include <benchmark/benchmark.h>

#include "decimal_number.cpp"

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
using Steps = void (*)(DecimalNumber[], int);

bool haveAvx2()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

DecimalNumber pattern(int seed)
{
    DecimalNumber x;
    for (int k = 0; k < DigitCount; ++k)
        x.digit[k] = static_cast<std::uint8_t>((k * 7 + seed * 3) % 10);
    return x;
}

bool always()
{
    return true;
}

// A path the processor lacks is reported as skipped rather than run.
bool skipped(benchmark::State& state, bool (*available)())
{
    if (available())
        return false;
    state.SkipWithError("this processor lacks the instructions");
    return true;
}

template <Add add, bool (*available)()>
void Chained(benchmark::State& state)
{
    if (skipped(state, available))
        return;
    DecimalNumber a = pattern(1), b = pattern(2);
    for (auto _ : state) {
        add(a, b);
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(state.iterations());
}

template <Add add, bool (*available)()>
void Independent(benchmark::State& state)
{
    if (skipped(state, available))
        return;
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

constexpr int QueryN = 498;
DecimalNumber rows[500];

// Out of line, as a separate clearing function is.
__attribute__((noinline)) void clearByMemset(DecimalNumber& number)
{
    std::memset(number.digit, 0, sizeof number.digit);
}

template <void (*clear)(DecimalNumber&)>
void startQuery()
{
    for (int r = 0; r <= QueryN; ++r)
        clear(rows[r]);
    rows[0].digit[0] = 1;
}

void noSteps(DecimalNumber[], int) {}

// Items are steps: the time shown is that of one step of three additions.
template <Steps steps, bool (*available)(), void (*clear)(DecimalNumber&) = clearDigits>
void Query(benchmark::State& state)
{
    if (skipped(state, available))
        return;
    for (auto _ : state) {
        startQuery<clear>();
        steps(rows, QueryN);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * QueryN);
}

template <Add add>
void callEach(DecimalNumber rows[], int n)
{
    for (int i = 0; i < n; ++i) {
        add(rows[i + 1], rows[i]);
        add(rows[i], rows[i]);
        add(rows[i + 2], rows[i]);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void inlinedAvx2(DecimalNumber rows[], int n)
{
    for (int i = 0; i < n; ++i) {
        storeDigits(rows[i + 1], addAvx2(loadDigits(rows[i + 1]), loadDigits(rows[i])));
        storeDigits(rows[i], addAvx2(loadDigits(rows[i]), loadDigits(rows[i])));
        storeDigits(rows[i + 2], addAvx2(loadDigits(rows[i + 2]), loadDigits(rows[i])));
    }
}

#endif

#define ADD_PATHS(B)                                                             \
    BENCHMARK(B<addDigitByDigit, always>)->Name(#B "/digit_loop");               \
    BENCHMARK(B<addIntoWords, always>)->Name(#B "/words");                       \
    AVX2_ADD(B)                                                                  \
    BENCHMARK(B<addInto, always>)->Name(#B "/addInto")

#if defined(__x86_64__)
#define AVX2_ADD(B) BENCHMARK(B<addIntoAvx2, haveAvx2>)->Name(#B "/avx2");
#else
#define AVX2_ADD(B)
#endif

ADD_PATHS(Chained);
ADD_PATHS(Independent);

BENCHMARK(Query<noSteps, always, clearByMemset>)->Name("Query/clear/memset");
BENCHMARK(Query<noSteps, always>)->Name("Query/clear/clearDigits");
BENCHMARK(Query<callEach<addDigitByDigit>, always>)->Name("Query/calls/digit_loop");
BENCHMARK(Query<callEach<addIntoWords>, always>)->Name("Query/calls/words");
#if defined(__x86_64__)
BENCHMARK(Query<callEach<addIntoAvx2>, haveAvx2>)->Name("Query/calls/avx2");
#endif
BENCHMARK(Query<callEach<addInto>, always>)->Name("Query/calls/addInto");
#if defined(__x86_64__)
BENCHMARK(Query<inlinedAvx2, haveAvx2>)->Name("Query/inlined/avx2");
#endif
BENCHMARK(Query<makeStepsWords, always>)->Name("Query/makeSteps/words");
#if defined(__x86_64__)
BENCHMARK(Query<makeStepsAvx2, haveAvx2>)->Name("Query/makeSteps/avx2");
#endif
BENCHMARK(Query<makeSteps, always>)->Name("Query/makeSteps/dispatched");

}  // namespace

BENCHMARK_MAIN();
