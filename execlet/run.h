// Starting the program and waiting for it is the platform's business; what to
// report about its end is decided once, in execlet.cpp.
#pragma once

#include <cstddef>

// Runs program[0] with the argument vector program (ended by a null entry)
// and waits until it has ended. True with the wait status word filled in: its
// low byte is zero for a normal end, else its low seven bits hold the signal
// that ended the program. False when the program could not be run or its end
// could not be learnt; the one "execlet error: " line saying why has then
// been written already, and nothing is to be decoded.
bool runChild(char* const* program, int* status);

// Writes text to standard output whole, however the caller set the
// descriptor up, and gives up only when it cannot be written at all. A failed
// write changes nothing: it neither ends execlet nor changes its status. Every
// text execlet writes goes through here.
void writeOut(const char* text, std::size_t length);
