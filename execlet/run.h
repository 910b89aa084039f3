// Starting the program and waiting for it is the platform's business; what to
// report about its end is decided once, in execlet.cpp.
#pragma once

#include <cstdint>

// Runs program[0] with the argument vector program (ended by a null entry)
// and waits until it has ended. True with the wait status word filled in: its
// low byte is zero for a normal end, else its low seven bits hold the signal
// that ended the program. False when the program could not be run or its end
// could not be learnt; the one "execlet error: " line saying why has then
// been written already, and nothing is to be decoded.
bool runChild(char* const* program, int* status);

// Where programs end by exit codes rather than signals (Windows): the signal
// that the same fault raises on Linux when the code is an exception status,
// else 0, a normal end. Decided beside the signal names, in execlet.cpp.
int signalForException(std::uint32_t exitCode);
