// Preloaded into execlet by the tests to make one process-control call
// misbehave in a way the system will not do on demand. Built once per
// behaviour, chosen by the macro the build defines:
//
//     FORK_FAILS        fork creates no child
//     WAIT_FAILS        waitpid fails, leaving a plausible status word behind
//     WAIT_INTERRUPTED  waitpid is interrupted three times before it works
//     WAIT_STATUS       waitpid works, then hands over the status word held in
//                       EXECLET_FAKE_STATUS (for words no real child produces)
//
// The status words left behind on failure are ones a correct execlet must not
// decode: a signal that would give a report.

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[maybe_unused]] pid_t realWaitpid(pid_t pid, int* status, int options)
{
    using Waitpid = pid_t (*)(pid_t, int*, int);
    static Waitpid real = reinterpret_cast<Waitpid>(dlsym(RTLD_NEXT, "waitpid"));
    return real(pid, status, options);
}

}  // namespace

#if defined(FORK_FAILS)

extern "C" pid_t fork()
{
    errno = EAGAIN;
    return -1;
}

#elif defined(WAIT_FAILS)

extern "C" pid_t waitpid(pid_t, int* status, int)
{
    if (status)
        *status = SIGSEGV;
    errno = ECHILD;
    return -1;
}

#elif defined(WAIT_INTERRUPTED)

extern "C" pid_t waitpid(pid_t pid, int* status, int options)
{
    static int interruptions = 3;
    if (interruptions > 0) {
        --interruptions;
        if (status)
            *status = SIGKILL;
        errno = EINTR;
        return -1;
    }
    return realWaitpid(pid, status, options);
}

#elif defined(WAIT_STATUS)

extern "C" pid_t waitpid(pid_t pid, int* status, int options)
{
    pid_t waited = realWaitpid(pid, status, options);
    const char* fake = std::getenv("EXECLET_FAKE_STATUS");
    if (waited > 0 && status && fake)
        *status = static_cast<int>(std::strtol(fake, nullptr, 0));
    return waited;
}

#else
#error "say which call misbehaves"
#endif
