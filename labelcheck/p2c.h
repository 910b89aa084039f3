// The small run-time layer the checker is written against, in the manner of
// a Pascal run-time library: start-up with the command line, the escape that
// ends a run with a code, and the end-of-line test of a text stream.
#pragma once

#include <cstdio>

// Records the command line. No escape handler is put in place, so every
// _Escape ends the run.
void PASCAL_MAIN(int argc, char* argv[]);

// Ends the run with a code. Code 0 ends it with exit status 0 and writes
// nothing more; any other code first writes "Pascal system error <code>" and
// a line feed to standard error, then ends it with exit status 1. Standard
// output is written out as the process ends.
[[noreturn]] void _Escape(int code);

// Ends the run with the given exit status and writes nothing.
[[noreturn]] void P_halt(int status);

// True when the next character of f is a line feed or f has no further
// character. Nothing is consumed.
bool P_eoln(std::FILE* f);

#ifdef LABELCHECK_IN_PROCESS
// Runs body in this process for the fuzz target: the end of the run, by
// _Escape or P_halt, comes back here as the exit status it would have had
// instead of ending the process.
int P_runInProcess(void (*body)());
#endif
