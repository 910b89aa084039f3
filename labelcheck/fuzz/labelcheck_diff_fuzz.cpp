// Differential libFuzzer target for labelcheck: each (task, answer) pair
// (answer_pair.h) is judged in this process by three builds of the checker:
// as shipped, with the fast path this processor runs best; with only the
// fast path that every x86-64 processor runs; and with no fast path, every
// byte of the label line read the exact way. The fast path must never change
// a verdict, so any difference between them in standard output, standard
// error or exit status is a finding, as is anything the plain target finds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "answer_pair.h"

// The three builds of one whole run in the current folder; each returns the
// exit status the run would have ended with.
int judgeShipped();
int judgeBaseline();
int judgeExact();

namespace {

struct Outcome {
    std::string out;
    std::string err;
    int status;

    bool operator==(const Outcome&) const = default;
};

// One run, with what it writes to standard output and standard error caught
// in memory.
Outcome capture(int (*judge)())
{
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0;
    size_t errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    if (!out || !err)
        std::abort();
    std::FILE* savedOut = stdout;
    std::FILE* savedErr = stderr;
    stdout = out;
    stderr = err;
    int status = judge();
    stdout = savedOut;
    stderr = savedErr;
    std::fclose(out);
    std::fclose(err);
    Outcome outcome{std::string(outText, outSize), std::string(errText, errSize), status};
    std::free(outText);
    std::free(errText);
    return outcome;
}

void show(const char* build, const Outcome& o)
{
    std::fprintf(stderr, "%s: status %d\n  out (%zu bytes): ", build, o.status, o.out.size());
    for (unsigned char ch : o.out)
        std::fprintf(stderr, ch >= 0x20 && ch < 0x7f ? "%c" : "\\x%02x", ch);
    std::fprintf(stderr, "\n  err: %s\n", o.err.c_str());
}

struct Outcomes {
    Outcome shipped, baseline, exact;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    answer_pair::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Outcomes o = answer_pair::judgePair(data, size, [] {
        return Outcomes{capture(judgeShipped), capture(judgeBaseline), capture(judgeExact)};
    });
    if (o.shipped.status < 0 || o.shipped.status > 2 || !(o.shipped == o.exact) || !(o.baseline == o.exact)) {
        std::fprintf(stderr, "labelcheck builds disagree:\n");
        show("shipped", o.shipped);
        show("baseline", o.baseline);
        show("exact", o.exact);
        std::abort();
    }
    return 0;
}
