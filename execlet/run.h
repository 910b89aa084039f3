// Starting the program and waiting for it is the platform's business; what to
// report about its end is decided once, in execlet.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// How the program ended: the wait status word, whose low byte is zero for a
// normal end, else its low seven bits hold the signal that ended the
// program; or, for an end that no signal stands for (Windows: the loader
// gave up), the text of its run-time error.
struct Ending {
    int status = 0;
    const char* error = nullptr;
};

// Runs program[0] with the argument vector program (ended by a null entry)
// and waits until it has ended; before it returns, whatever the program left
// running has been ended too. On Windows the same arguments are taken again
// from the wide command line, which holds what the ANSI code page cannot.
// True with end filled in. False when the program could not be run or its
// end could not be learnt; the one "execlet error: " line saying why has
// then been written already, and nothing is to be decoded.
bool runChild(char* const* program, Ending* end);

// Writes text to standard output whole, however the caller set the
// descriptor up, and gives up only when it cannot be written at all. A failed
// write changes nothing: it neither ends execlet nor changes its status. Every
// text execlet writes goes through here.
void writeOut(const char* text, std::size_t length);

// Writes the line that says execlet has no program to run.
void reportUsage();

// Writes the one line "execlet error: WHAT PATH: REASON". The path is shown
// with its control bytes escaped, so that the line stays one line whatever
// the caller named. Shared by both launchers, in execlet.cpp.
void reportFailure(const char* what, const char* path, const char* reason);

// Where programs end by exit codes rather than signals (Windows): how the
// same fault shows on Linux when the code is an exception status (its
// signal, or a text of its own), else a normal end. Decided beside the
// signal names, in execlet.cpp.
Ending endingOfExitCode(std::uint32_t exitCode);
