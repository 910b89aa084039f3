// labelcheck: judges one answer to a graph-labelling task. The task file
// "input.txt" gives an undirected graph of n <= 50 vertices and m <= 1500
// edges, loops and repeated edges allowed; the answer file "output.txt" holds
// the line "YES" and a line of labels, one for each edge in the task's order.
// The answer is accepted when the labels are 1..m, each once, and at every
// vertex with at least two distinct neighbours the labels on its edges (one
// per neighbour: the first edge to it in the task's order) have greatest
// common divisor 1.
//
// Every run ends in one verdict: its text, in CP866, on standard output and,
// for a rejection, "Pascal system error <code>" on standard error; status 0
// accepts, 1 rejects. The first fault found decides, in this order: first
// line, each label as it is read, the count, repeats, the vertices.
//
// The answer comes from an untrusted program: every byte of it is judged, a
// label line of any length is read in constant memory, and nothing in it can
// reach outside the tables. The task file is trusted to be well formed; when
// it is not, the checker cannot judge and says so: one line on standard
// error, nothing on standard output, status 2.
//
// The verdict text goes into buffered standard output and the error line to
// unbuffered standard error, with no flush between: when both are redirected
// to one file, the error line stands first.

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "p2c.h"

namespace {

enum Verdict {
    Accepted = 0,
    WrongFirstLine = 1,
    BadCharacter = 2,
    LabelOutOfRange = 3,
    WrongLabelCount = 4,
    RepeatedLabels = 5,
    NotCoprime = 6,
};

// Exit status of a run that cannot judge because the task file is broken;
// the verdicts end with 0 and 1.
constexpr int CannotJudge = 2;

constexpr int32_t MaxVertices = 50;
constexpr int32_t MaxEdges = 1500;
constexpr int32_t PieceLength = 255;  // buff holds this much and an end mark
constexpr int32_t KeptDigits = 11;    // more than any 32-bit number has
constexpr int32_t MaxCount = INT32_MAX;

// The verdict texts in CP866, written as byte escapes so that the source
// stays plain ASCII. Texts 4 and 6 are formats for the count of labels and
// the vertex number.
constexpr const char* verdictText[] = {
    // ok!
    "ok!\n",
    // wrong first line of the answer file
    "\xad\xa5\xa2\xa5\xe0\xad\xa0\xef \xaf\xa5\xe0\xa2\xa0\xef \xe1\xe2\xe0\xae\xaa\xa0 "
    "\xa2\xeb\xe5\xae\xa4\xad\xae\xa3\xae \xe4\xa0\xa9\xab\xa0!\n",
    // invalid character in the answer file
    "\x8d\xa5\xa2\xa5\xe0\xad\xeb\xa9 \xe1\xa8\xac\xa2\xae\xab \xa2 "
    "\xa2\xeb\xe5\xae\xa4\xad\xae\xac \xe4\xa0\xa9\xab\xa5!\n",
    // label outside the allowed range
    "\xad\xae\xac\xa5\xe0 \xe0\xa5\xa9\xe1\xa0 \xa2\xad\xa5 "
    "\xa4\xae\xaf\xe3\xe1\xe2\xa8\xac\xae\xa3\xae \xa4\xa8\xa0\xaf\xa0\xa7\xae\xad\xa0!\n",
    // wrong number of labels in the answer file
    "\x8d\xa5\xa2\xa5\xe0\xad\xae\xa5 \xe7\xa8\xe1\xab\xae \xe0\xa5\xa9\xe1\xae\xa2 %12ld "
    "\xa2 \xa2\xeb\xe5\xae\xa4\xad\xae\xac \xe4\xa0\xa9\xab\xa5!\n",
    // repeated labels
    "\x8f\xae\xa2\xe2\xae\xe0\xef\xee\xe9\xa8\xa5\xe1\xef \xad\xae\xac\xa5\xe0\xa0 "
    "\xe0\xa5\xa9\xe1\xae\xa2!\n",
    // coprimality violated at the vertex
    "\xad\xa0\xe0\xe3\xe8\xa5\xad\xa8\xa5 \xa2\xa7\xa0\xa8\xac\xad\xae\xa9 "
    "\xaf\xe0\xae\xe1\xe2\xae\xe2\xeb \xe3 \xa2\xa5\xe0\xe8\xa8\xad\xeb %12ld\n",
};

// All state lives here for the whole run. Every integer is 32 bits. The
// tables count from 1: element 0 is never used.
int32_t n, m;
std::FILE* infile;
std::FILE* outfile;
char buff[PieceLength + 1];  // the first line, then each piece of the label line
int32_t lbuff;               // length of the text in buff
int32_t c;                   // position, from 1, of the next character of buff
char nstr[PieceLength + 1];  // the token: only what decides how it reads (sign, digits, end)
int32_t lnstr;                      // length of the text in nstr
int32_t ndigits;                    // digits kept in nstr
bool numberEnded;                   // nstr is complete; the rest of the token is ignored
int32_t k;
int32_t l[MaxEdges + 1];
int32_t errcode;
bool nuse[MaxEdges + 1];
bool s[MaxVertices + 1][MaxVertices + 1];
int32_t ik1[MaxEdges + 1];
int32_t ik2[MaxEdges + 1];
int32_t nbi;
int32_t gcdi;

[[noreturn]] void issue(Verdict verdict, int32_t number = 0)
{
    std::printf(verdictText[verdict], static_cast<long>(number));
    _Escape(verdict);
}

// The task file is broken: no verdict can be given. The fault goes to
// standard error in one write.
[[noreturn, gnu::format(printf, 1, 2)]] void cannotJudge(const char* fault, ...)
{
    char line[200];
    va_list args;
    va_start(args, fault);
    std::vsnprintf(line, sizeof line, fault, args);
    va_end(args);
    std::fprintf(stderr, "labelcheck: cannot judge: input.txt: %s\n", line);
    P_halt(CannotJudge);
}

// One record of the task file: two integers, then the rest of the line is
// passed over. False when the record does not hold two integers.
bool readRecord(long& a, long& b)
{
    int got = std::fscanf(infile, "%ld%ld%*[^\n]", &a, &b);
    std::getc(infile);
    if (got != 2 && std::ferror(infile))
        cannotJudge("%s", std::strerror(errno));
    return got == 2;
}

// The header is tested here, before the answer is looked at: n and m size
// every table.
void openTask()
{
    infile = std::fopen("input.txt", "r");
    if (!infile)
        cannotJudge("%s", std::strerror(errno));
    long vertices, edges;
    if (!readRecord(vertices, edges))
        cannotJudge("the header does not hold two integers");
    if (vertices < 0 || vertices > MaxVertices)
        cannotJudge("n = %ld is outside 0..%d", vertices, MaxVertices);
    if (edges < 0 || edges > MaxEdges)
        cannotJudge("m = %ld is outside 0..%d", edges, MaxEdges);
    n = static_cast<int32_t>(vertices);
    m = static_cast<int32_t>(edges);
}

// A missing or unreadable answer file is judged as an empty one.
void openAnswer()
{
    outfile = std::fopen("output.txt", "r");
    if (!outfile)
        issue(WrongFirstLine);
}

// The first line is read as fgets with a bound of 256 would read it, but by
// its length: a zero byte does not end it.
void testFirstLine()
{
    lbuff = 0;
    int ch = 0;
    while (lbuff < PieceLength && ch != '\n' && (ch = std::getc(outfile)) != EOF)
        buff[lbuff++] = static_cast<char>(ch);
    if (lbuff > 0 && buff[lbuff - 1] == '\n')
        --lbuff;
    if (lbuff != 3 || std::memcmp(buff, "YES", 3) != 0)
        issue(WrongFirstLine);
}

void emptyNstr()
{
    lnstr = 0;
    ndigits = 0;
    numberEnded = false;
}

// Keeps in nstr only what decides how the token reads with sscanf's "%ld",
// so that a token of any length reads as it would whole: the white space
// before the number is passed over as the reading would, a leading zero gives
// way to the next digit, digits past KeptDigits cannot bring the number back
// into range, and the first character after the number ends it.
void collect(char ch)
{
    if (numberEnded)
        return;
    bool digit = ch >= '0' && ch <= '9';
    if (!digit && lnstr == 0) {
        if (ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f')
            return;
        if (ch == '+' || ch == '-') {
            nstr[lnstr++] = ch;
            return;
        }
    }
    if (!digit) {
        // Kept as '#': only its being there matters, and a zero byte would
        // end the text.
        nstr[lnstr++] = '#';
        numberEnded = true;
        return;
    }
    if (ndigits == 1 && nstr[lnstr - 1] == '0') {
        nstr[lnstr - 1] = ch;
        return;
    }
    if (ndigits == KeptDigits)
        return;
    nstr[lnstr++] = ch;
    ++ndigits;
}

// A token is tested as soon as it ends: verdicts 2 and 3 come before the
// count is known. Labels past the size of the table are tested but not kept;
// the count tells they are too many.
void takeToken()
{
    if (k < MaxCount)
        ++k;
    nstr[lnstr] = '\0';
    long value = 0;  // a token of white space only, or of nothing, reads as 0
    errcode = std::sscanf(nstr, "%ld", &value) == 0 ? 1 : 0;
    emptyNstr();
    if (errcode == 1)
        issue(BadCharacter);
    if (value < 1 || value > m)
        issue(LabelOutOfRange);
    if (k <= MaxEdges)
        l[k] = static_cast<int32_t>(value);
}

// The next piece of the label line, up to its line feed, which stays unread.
void readPiece()
{
    lbuff = 0;
    while (lbuff < PieceLength && !P_eoln(outfile))
        buff[lbuff++] = static_cast<char>(std::getc(outfile));
}

// The label line: tokens separated by spaces, any other byte, a zero byte
// too, belongs to a token. Runs of spaces and spaces at the end of the line
// only separate. The line is read piece by piece, and a token or a run of
// spaces may stand across pieces: where a piece ends changes nothing.
void readLabels()
{
    k = 0;
    emptyNstr();
    // A line that begins with a space begins with an empty label, which reads
    // as 0.
    int first = std::getc(outfile);
    std::ungetc(first, outfile);
    if (first == ' ')
        takeToken();

    bool inToken = false;
    while (!P_eoln(outfile)) {
        readPiece();
        for (c = 1; c <= lbuff; ++c) {
            if (buff[c - 1] != ' ') {
                collect(buff[c - 1]);
                inToken = true;
            } else if (inToken) {
                takeToken();
                inToken = false;
            }
        }
    }
    if (inToken)
        takeToken();
}

void testCount()
{
    if (k != m)
        issue(WrongLabelCount, k);
}

void testRepeats()
{
    for (k = 1; k <= m; ++k)
        nuse[k] = false;
    for (k = 1; k <= m; ++k) {
        if (nuse[l[k]])
            issue(RepeatedLabels);
        nuse[l[k]] = true;
    }
}

// The edges are read only now, after the answer has passed its form tests, so
// that a broken record cannot hide a verdict from 1 to 5.
void readEdges()
{
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= n; ++j)
            s[i][j] = false;
    for (k = 1; k <= m; ++k) {
        long a, b;
        if (!readRecord(a, b))
            cannotJudge("edge %d does not hold two integers", k);
        if (a < 1 || a > n)
            cannotJudge("edge %d joins vertex %ld, outside 1..%d", k, a, n);
        if (b < 1 || b > n)
            cannotJudge("edge %d joins vertex %ld, outside 1..%d", k, b, n);
        s[a][b] = true;
        s[b][a] = true;
        ik1[k] = static_cast<int32_t>(a);
        ik2[k] = static_cast<int32_t>(b);
    }
}

int32_t gcd(int32_t a, int32_t b)
{
    int32_t r = a % b;
    while (r != 0) {
        a = b;
        b = r;
        r = a % b;
    }
    return b;
}

// Each distinct neighbour counts once, with the label of the first edge to
// it in the task's order; a loop makes a vertex its own neighbour.
void testVertices()
{
    for (int32_t i = 1; i <= n; ++i) {
        nbi = 0;
        for (int32_t j = 1; j <= n; ++j) {
            if (!s[i][j])
                continue;
            ++nbi;
            // The edge that set s[i][j] lies among edges 1..m, so the search
            // stops there at the latest.
            k = 1;
            while (!(ik1[k] == i && ik2[k] == j) && !(ik1[k] == j && ik2[k] == i))
                ++k;
            gcdi = nbi == 1 ? l[k] : gcd(gcdi, l[k]);
        }
        if (nbi > 1 && gcdi != 1)
            issue(NotCoprime, i);
    }
}

// One run, from the task's header to the verdict. Every step either passes or
// ends the run.
void judge()
{
    openTask();
    openAnswer();
    testFirstLine();
    readLabels();
    testCount();
    testRepeats();
    readEdges();
    testVertices();
    issue(Accepted);
}

}  // namespace

#ifdef LABELCHECK_IN_PROCESS

// For the fuzz target: one whole run in this process, in the current
// directory; returns the exit status the run would have ended with.
int judgeInProcess()
{
    int status = P_runInProcess(judge);
    if (infile)
        std::fclose(infile);
    if (outfile)
        std::fclose(outfile);
    infile = nullptr;
    outfile = nullptr;
    return status;
}

#else

int main(int argc, char* argv[])
{
    // A reader of standard output that has gone must not turn the verdict's
    // status into a kill by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    PASCAL_MAIN(argc, argv);
    judge();
}

#endif
