// What the two adapters do alike with one answer: a private folder where
// the task and the answer are input.txt and output.txt (links, so that a
// large answer costs nothing), one start of labelcheck there with its
// standard output and error read through pipes, and its verdict read off
// its status and its two lines. Each adapter maps the verdict to its own
// judge's convention and reports its own faults (judgeError, in its main
// file): a fault of the adapter is never a verdict.
#pragma once

#include <string>

namespace adapter {

// The adapter's own fault: says WHY its convention's way, removes the
// private folder and ends with the convention's judge-error status. Each
// adapter defines it.
[[noreturn]] void judgeError(const std::string& why);

// Before anything else: the signals that would end the adapter become a
// stop it answers as a fault (stopped()), SIGPIPE and SIGXFSZ are ignored
// (a write fails instead, by labelcheck too), the standard descriptors are
// open (a closed one is /dev/null: STDIN_CLOSED tells whether standard
// input was), and what it makes is its own to read (umask 077).
void prepare(bool& stdinClosed);
bool stopped();

// labelcheck beside this program, else the first on PATH; the message when
// there is none names this program.
std::string findLabelcheck();

// The path as an absolute one, from the working folder when it is relative.
std::string absolute(const std::string& path);

// "too few descriptors (ulimit -n N)" when ERROR is EMFILE, else TEXT.
std::string unlessOutOfDescriptors(int error, const std::string& text);

// The private folder, made in TMPDIR (else /tmp) as PREFIX.XXXXXX; removed
// by removeFolder, which judgeError calls.
void makeFolder(const char* prefix);
const std::string& folder();
void removeFolder();

// labelcheck's verdict: code 0 (accepted) to 6 and, for a rejection, its
// text in UTF-8; any other end of labelcheck is a judge error.
struct Verdict {
    int code;
    std::string text;
};
// Runs labelcheck in the private folder with INPUT as its standard input.
Verdict runLabelcheck(const std::string& labelcheck, int input);

}  // namespace adapter
