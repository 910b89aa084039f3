// The small run-time layer the checker is written against, in the manner of
// a Pascal run-time library: the start of a run and the escape that ends it
// with a code.
#pragma once

// Starts the run. The command line is not read. A failed write (a reader of
// standard output that has gone, a file-size limit reached) then ends no run
// by a signal, so the status is always the one the escape gives. No escape
// handler is put in place, so every _Escape ends the run.
void PASCAL_MAIN(int argc, char* argv[]);

// Ends the run with a code. Code 0 ends it with exit status 0 and writes
// nothing more; any other code first writes "Pascal system error <code>" and
// a line feed to standard error, then ends it with exit status 1. Standard
// output is written out as the process ends.
[[noreturn]] void _Escape(int code);

// Ends the run with the given exit status and writes nothing.
[[noreturn]] void P_halt(int status);

#ifdef LABELCHECK_IN_PROCESS
// Runs body in this process for the fuzz target and the unit tests: the end
// of the run, by _Escape or P_halt, comes back here as the exit status it
// would have had instead of ending the process.
int P_runInProcess(void (*body)());
#endif
