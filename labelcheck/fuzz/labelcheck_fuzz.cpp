// libFuzzer target for labelcheck: each (task, answer) pair (answer_pair.h)
// is judged by the checker's own code in this process.
//
// A crash, a sanitizer report, a hang, a run that ends without a verdict, or
// a status other than 0, 1 or 2 is a finding.

#include <cstdint>
#include <cstdlib>

#include "answer_pair.h"

// One whole run of the checker in the current folder; its exit status.
int judgeInProcess();

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    answer_pair::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int status = answer_pair::judgePair(data, size, judgeInProcess);
    if (status < 0 || status > 2)
        std::abort();
    return 0;
}
