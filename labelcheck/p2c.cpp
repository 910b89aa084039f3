#include "p2c.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef LABELCHECK_IN_PROCESS
#include <csetjmp>
#endif

namespace {

enum Status { Success = 0, Failure = 1 };

#ifdef LABELCHECK_IN_PROCESS
std::jmp_buf* runEnd;
int runStatus;
#endif

}  // namespace

void PASCAL_MAIN(int, char*[])
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void _Escape(int code)
{
    if (code == 0)
        P_halt(Success);
    // Standard error is unbuffered: this line leaves the process before the
    // text still held in standard output's buffer.
    std::fprintf(stderr, "Pascal system error %d\n", code);
    P_halt(Failure);
}

void P_halt(int status)
{
#ifdef LABELCHECK_IN_PROCESS
    if (runEnd) {
        runStatus = status;
        std::longjmp(*runEnd, 1);
    }
#endif
    std::exit(status);
}

#ifdef LABELCHECK_IN_PROCESS
int P_runInProcess(void (*body)())
{
    std::jmp_buf end;
    runEnd = &end;
    if (setjmp(end) == 0) {
        body();
        std::abort();  // every run must end through _Escape or P_halt
    }
    runEnd = nullptr;
    return runStatus;
}
#endif
