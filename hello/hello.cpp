// hello: writes the line "hello" and ends with status 0, whatever happens to
// the write. It reads no arguments, environment or input.

#include <csignal>
#include <cstdio>

int main()
{
    // A failed write must change nothing: with the reader of a pipe gone, or
    // standard output a file already at the caller's size limit, the write
    // fails quietly instead of killing the process, and the status stays 0.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    std::printf("hello\n");
    return 0;
}
