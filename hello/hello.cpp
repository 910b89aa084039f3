// hello: writes the line "hello" and ends with status 0, whatever happens to
// the write. It reads no arguments, environment or input.

#include <csignal>
#include <cstdio>

int main()
{
#ifdef SIGPIPE
    // With the reader of a pipe gone the write fails quietly instead of
    // killing the process: the status stays 0.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::printf("hello\n");
    return 0;
}
