// labelcheck-testlib: labelcheck as a checker of the testlib convention, for
// the judges that call a checker this way:
//
//   labelcheck-testlib INPUT OUTPUT ANSWER [RESULT_FILE [-appes]]
//
// (testlib's own options of a checker, --testset NAME and --group NAME, are
// taken anywhere after ANSWER and not read.)
//
//   status  meaning              the one line on standard error
//   0       accepted             "ok " and labelcheck's text ("ok!")
//   1       wrong answer         "wrong answer, " the verdict code and
//                                labelcheck's text, in UTF-8
//   2       presentation error   "wrong output format, no output file: "
//                                and OUTPUT: there is no such file
//   3       judge error          "FAIL " and why the answer could not be
//                                judged
//
// With RESULT_FILE the message (the line without its first words) is also
// written there, as testlib's checkers do; with -appes as well, as XML in
// windows-1251: <result outcome = "accepted">ok!</result>, the outcomes
// accepted, wrong-answer, presentation-error and fail. The task (INPUT) and
// the contestant's output (OUTPUT) are linked as input.txt and output.txt in
// a private folder, labelcheck runs there, and its verdict is mapped as
// above. ANSWER is accepted and not read: the task has many right answers,
// and labelcheck judges the output on its own. labelcheck's own "cannot
// judge" (status 2), its death by a signal, and anything this program
// cannot do (an unreadable or non-regular file, a full disk, no labelcheck)
// are judge errors, never a verdict.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "adapter.h"

namespace {

enum Status { Accepted = 0, WrongAnswer = 1, PresentationError = 2, JudgeError = 3 };

std::string resultFile;
bool appes = false;

// The message as XML text in windows-1251, the convention's own encoding:
// ASCII and the Cyrillic letters as they are, markup escaped, a control
// character a point (XML holds none), anything else a question mark.
std::string appesText(const std::string& utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned code = c;
        std::size_t length = 1;
        if (c >= 0xC0 && c < 0xE0 && i + 1 < utf8.size() && (utf8[i + 1] & 0xC0) == 0x80) {
            code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            length = 2;
        } else if (c >= 0x80) {
            while (i + length < utf8.size() && (utf8[i + length] & 0xC0) == 0x80)
                length++;
            code = 0xFFFD;
        }
        i += length;
        if (code == '&')
            out += "&amp;";
        else if (code == '<')
            out += "&lt;";
        else if (code == '>')
            out += "&gt;";
        else if (code == '"')
            out += "&quot;";
        else if (code < 0x20)
            out += '.';
        else if (code < 0x80)
            out += char(code);
        else if (code >= 0x0410 && code <= 0x044F)  // А to я
            out += char(0xC0 + (code - 0x0410));
        else if (code == 0x0401)  // Ё
            out += char(0xA8);
        else if (code == 0x0451)  // ё
            out += char(0xB8);
        else
            out += '?';
    }
    return out;
}

// The outcome in the result file, when there is one; false when it cannot
// be written.
bool writeResult(const char* outcome, const std::string& message)
{
    if (resultFile.empty())
        return true;
    std::string bytes = message;
    if (appes)
        bytes = std::string("<?xml version=\"1.0\" encoding=\"windows-1251\"?><result outcome = \"") + outcome + "\">" +
                appesText(message) + "</result>\n";
    int fd = open(resultFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return close(fd) == 0 && written;
}

// The verdict: the line on standard error and the result file. The status
// stays the verdict even when standard error cannot take the line.
[[noreturn]] void finish(Status status, const char* outcome, const char* words, const std::string& message)
{
    adapter::removeFolder();
    if (!writeResult(outcome, message)) {
        std::fprintf(stderr, "FAIL labelcheck-testlib: cannot write the result file: %s\n", resultFile.c_str());
        std::_Exit(JudgeError);
    }
    std::fprintf(stderr, "%s%s\n", words, message.c_str());
    std::_Exit(status);
}

}  // namespace

namespace adapter {

void judgeError(const std::string& why)
{
    removeFolder();
    std::fprintf(stderr, "FAIL labelcheck-testlib: %s\n", why.c_str());
    writeResult("fail", "labelcheck-testlib: " + why);
    std::_Exit(JudgeError);
}

}  // namespace adapter

int main(int argc, char** argv)
{
    using namespace adapter;
    bool stdinClosed = false;
    prepare(stdinClosed);
    if (argc < 4)
        judgeError("usage: labelcheck-testlib INPUT OUTPUT ANSWER [RESULT_FILE [-appes]]");
    std::string input = argv[1], output = argv[2];
    // After the answer: the result file and -appes, and testlib's own
    // options of a checker, --testset NAME and --group NAME, which a judge
    // may pass anywhere among them and which name no file.
    std::vector<const char*> rest;
    for (int at = 4; at < argc; at++) {
        if ((std::strcmp(argv[at], "--testset") == 0 || std::strcmp(argv[at], "--group") == 0) && at + 1 < argc)
            at++;
        else
            rest.push_back(argv[at]);
    }
    if (!rest.empty())
        resultFile = rest[0];
    appes = rest.size() > 1 && std::strcmp(rest[1], "-appes") == 0;
    std::string labelcheck = findLabelcheck();

    // Tested first: a FIFO would keep labelcheck waiting for ever.
    struct stat info;
    if (stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        judgeError("the task is not a regular file: " + input);
    // No output file at all is the contestant's, as testlib takes it: a
    // presentation error.
    if (stat(output.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        finish(PresentationError, "presentation-error", "wrong output format, ", "no output file: " + output);
    if (stat(output.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        judgeError("the output is not a regular file: " + output);
    // labelcheck would take an output it cannot read for a missing one: a
    // wrong answer for what is the judge's fault.
    if (access(output.c_str(), R_OK) != 0)
        judgeError("cannot read the output: " + output);
    makeFolder("labelcheck-testlib");
    if (symlink(absolute(input).c_str(), (folder() + "/input.txt").c_str()) != 0)
        judgeError("cannot link the task: " + input);
    if (symlink(absolute(output).c_str(), (folder() + "/output.txt").c_str()) != 0)
        judgeError("cannot link the output");
    if (stopped())
        judgeError("stopped by a signal");

    // labelcheck reads no standard input: it gets this one.
    Verdict verdict = runLabelcheck(labelcheck, 0);
    if (verdict.code == 0)
        finish(Accepted, "accepted", "ok ", "ok!");
    finish(WrongAnswer, "wrong-answer", "wrong answer, ",
           "verdict " + std::to_string(verdict.code) + ": " + verdict.text);
}
