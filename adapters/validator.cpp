// labelcheck-validator: labelcheck as the output validator of a problem
// package, for the judges that call a validator this way:
//
//   labelcheck-validator INPUT ANSWER FEEDBACK_DIR [ARGS...] < TEAM_OUTPUT
//
//   status  meaning       FEEDBACK_DIR/judgemessage.txt
//   42      accepted      labelcheck's text ("ok!")
//   43      wrong answer  the verdict code and labelcheck's text, in UTF-8
//   1       judge error   why the answer could not be judged (also on
//                         standard error)
//
// The task (INPUT) and the team output (standard input) become input.txt and
// output.txt in a private folder, labelcheck runs there, and its verdict is
// mapped as above. ANSWER and ARGS are accepted and not read: the task has
// many right answers, and labelcheck judges the team output on its own.
// labelcheck's own "cannot judge" (status 2), its death by a signal, and
// anything this program cannot do (a missing or unreadable file, no feedback
// folder, a full disk, no labelcheck) are judge errors, never a verdict.
//
// A team output on a regular file this user may open is linked (labelcheck
// reads the same standard input), so that a large one costs nothing; from a
// pipe, or a file only the descriptor reaches, it is copied into the
// private folder.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "adapter.h"

namespace {

enum Status { Accepted = 42, WrongAnswer = 43, JudgeError = 1 };

std::string feedback;  // judgemessage.txt, once it can be written

// The message, whole, in judgemessage.txt; false when it cannot be written.
bool writeMessage(const std::string& message)
{
    if (feedback.empty())
        return false;
    std::string line = message + "\n";
    int fd = open(feedback.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
    return close(fd) == 0 && written;
}

// The team output from standard input into the private folder.
bool copyTeamOutput(const std::string& path)
{
    int to = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (to < 0)
        return false;
    char buffer[65536];
    bool copied = true;
    for (;;) {
        ssize_t got = read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR && !adapter::stopped())
            continue;
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        for (ssize_t put = 0; put < got && copied;) {
            ssize_t now = write(to, buffer + put, std::size_t(got - put));
            if (now > 0)
                put += now;
            else if (now < 0 && errno == EINTR && !adapter::stopped())
                continue;
            else
                copied = false;
        }
        if (!copied)
            break;
    }
    return close(to) == 0 && copied;
}

}  // namespace

namespace adapter {

void judgeError(const std::string& why)
{
    std::fprintf(stderr, "labelcheck-validator: judge error: %s\n", why.c_str());
    writeMessage("judge error: " + why);
    removeFolder();
    std::_Exit(JudgeError);
}

}  // namespace adapter

int main(int argc, char** argv)
{
    using namespace adapter;
    bool stdinClosed = false;
    prepare(stdinClosed);
    if (argc < 4)
        judgeError("usage: labelcheck-validator INPUT ANSWER FEEDBACK_DIR [ARGS...] < TEAM_OUTPUT");
    std::string input = argv[1], feedbackFolder = argv[3];
    struct stat info;
    if (stat(feedbackFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        judgeError("no feedback folder: " + feedbackFolder);
    feedbackFolder = absolute(feedbackFolder);
    // Made empty now, so that a folder that cannot take the message stops
    // the adapter before labelcheck runs.
    int fd = open((feedbackFolder + "/judgemessage.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        judgeError(unlessOutOfDescriptors(errno, "cannot write in the feedback folder: " + feedbackFolder));
    close(fd);
    feedback = feedbackFolder + "/judgemessage.txt";
    std::string labelcheck = findLabelcheck();

    // Tested first: a FIFO as the task would keep labelcheck waiting for ever.
    if (stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        judgeError("the task is not a regular file: " + input);
    makeFolder("labelcheck-validator");
    if (symlink(absolute(input).c_str(), (folder() + "/input.txt").c_str()) != 0)
        judgeError("cannot link the task: " + input);
    // labelcheck inherits this standard input: the link opens the same file.
    // Opening it anew needs this user's permission to read it, unlike the
    // descriptor a judge may have opened before giving up its rights:
    // without that permission the bytes are copied from the descriptor.
    std::string output = folder() + "/output.txt";
    if (!stdinClosed && fstat(0, &info) == 0 && S_ISREG(info.st_mode) && access("/dev/stdin", R_OK) == 0) {
        if (symlink("/dev/stdin", output.c_str()) != 0)
            judgeError("cannot link the team output");
    } else if (stdinClosed || !copyTeamOutput(output)) {
        judgeError(stopped() ? "stopped by a signal"
                             : "cannot copy the team output from standard input (closed? disk full?)");
    }
    if (stopped())
        judgeError("stopped by a signal");

    Verdict verdict = runLabelcheck(labelcheck, 0);
    std::string message = verdict.code == 0 ? "ok!"
                                            : "wrong answer, verdict " + std::to_string(verdict.code) + ": " + verdict.text;
    if (!writeMessage(message))
        judgeError("cannot write in the feedback folder: " + feedbackFolder);
    removeFolder();
    return verdict.code == 0 ? Accepted : WrongAnswer;
}
