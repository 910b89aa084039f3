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
// reach outside the tables. Only a regular file is read as the answer: a FIFO
// or a device could keep the checker waiting for ever. The task file is
// trusted to be well formed; when it is not, or when the files cannot be
// read for want of a descriptor, the checker cannot judge and says so: one
// line on standard error, nothing on standard output, status 2.
//
// The verdict text goes into buffered standard output and the error line to
// unbuffered standard error, with no flush between: when both are redirected
// to one file, the error line stands first.
//
// A label line may be hundreds of megabytes long, or a sparse file of a
// terabyte, and it is judged at close to the speed of reading it. A label is
// judged as soon as its bytes decide it: a verdict 2 or 3 at once, without
// the rest of its token, and a label in range is taken as soon as its number
// ends, the rest of its token passed over at the speed of scanning memory and
// the holes of a sparse file not read at all. A fast path (fastpath.cpp)
// takes a line 64 bytes at a time with bit masks and vouches only for labels
// that must read as 1..m; anything else goes to the exact reading here, byte
// by byte, so the verdicts and their order are always the exact reading's.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "fastpath.h"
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

// Exit status of a run that cannot judge: the task file is broken, or the
// files cannot be read. The verdicts end with 0 and 1.
constexpr int CannotJudge = 2;

constexpr int32_t MaxVertices = 50;
constexpr int32_t MaxEdges = 1500;
static_assert(MaxEdges <= fastpath::MostM);

// The answer is read into buff a block at a time. The fuzz targets read in
// small blocks so that their short answers cross block ends.
#ifdef LABELCHECK_IN_PROCESS
constexpr int32_t BlockLength = 256;
#else
constexpr int32_t BlockLength = 65536;
#endif
// buff holds what is left of a block, less than the fast path needs, and
// the next block.
constexpr int32_t BuffLength = fastpath::LeastText + BlockLength;
static_assert(BlockLength >= fastpath::LeastText);

#ifdef LABELCHECK_EXACT_ONLY
// The reference build of the tests: every byte of the label line read the
// exact way.
constexpr bool FastPath = false;
#else
constexpr bool FastPath = true;
#endif
// The build of the tests that runs the fast path of every x86-64 processor
// where the shipped one chooses a faster one.
#ifdef LABELCHECK_BASELINE_ONLY
constexpr fastpath::Build FastPathBuild = fastpath::Build::Baseline;
#else
constexpr fastpath::Build FastPathBuild = fastpath::Build::Best;
#endif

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


// How far the reading of the token at hand has come, as sscanf's "%ld" reads
// it: white space, an optional sign, digits; the rest of the token is
// ignored.
enum Reading {
    Between,  // no token begun: after a space, or at the start of the line
    Blank,    // only white space so far (tab, carriage return, vertical tab, form feed)
    Signed,   // a sign, and no digit yet
    Digits,   // in the number, its value not above m so far
    Ignored,  // the label is taken; nothing in the rest of the token counts
};

// All state lives here for the whole run. The tables count from 1: element 0
// is never used. The count of labels is 64 bits, so that it is the true
// count however long the line, and so is the offset in the answer file;
// every other integer is 32 bits.
int32_t n, m;
std::FILE* infile;
int outfile = -1;         // the answer's descriptor, read at offsets of our own
int64_t offset;           // where in the answer file the next block begins
bool lineEnded;           // the label line's line feed has been read: nothing after it is
char buff[BuffLength];    // the answer, block by block
int32_t lbuff;            // length of the text in buff
int32_t c;                // position, from 1, of the next character of buff
Reading reading;
bool negative;            // the number at hand has a minus sign
int32_t value;            // its digits so far
int64_t k;
int32_t l[MaxEdges + 1];
bool nuse[MaxEdges + 1];
bool s[MaxVertices + 1][MaxVertices + 1];
int32_t ik1[MaxEdges + 1];
int32_t ik2[MaxEdges + 1];
int32_t nbi;
int32_t gcdi;

[[noreturn]] void issue(Verdict verdict, int64_t number = 0)
{
    std::printf(verdictText[verdict], static_cast<long>(number));
    _Escape(verdict);
}

// No verdict can be given: the fault goes to standard error in one write.
[[noreturn, gnu::format(printf, 2, 3)]] void cannotJudge(const char* file, const char* fault, ...)
{
    char line[200];
    va_list args;
    va_start(args, fault);
    std::vsnprintf(line, sizeof line, fault, args);
    va_end(args);
    std::fprintf(stderr, "labelcheck: cannot judge: %s: %s\n", file, line);
    P_halt(CannotJudge);
}

// What stands at a name instead of a regular file, said as the system says
// "Is a directory". errno is cleared: no call failed.
const char* kindOf(mode_t mode)
{
    errno = 0;
    switch (mode & S_IFMT) {
    case S_IFDIR: return "Is a directory";
    case S_IFIFO: return "Is a FIFO";
    case S_IFSOCK: return "Is a socket";
    case S_IFCHR: return "Is a character device";
    case S_IFBLK: return "Is a block device";
    default: return "Is not a regular file";
    }
}

// Opens a file of the run's folder for reading if it is a regular file, as
// a symbolic link may lead to; -1 otherwise, with the fault. A FIFO would
// keep the open or the reads waiting, a device could have no end or act on
// being opened: so the kind is looked at before the open, and again after
// it in case the file was swapped in between, and the open does not wait.
int openRegular(const char* name, const char*& fault)
{
    struct stat file;
    if (stat(name, &file) != 0) {
        fault = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(file.st_mode)) {
        fault = kindOf(file.st_mode);
        return -1;
    }
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fault = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &file) != 0)
        fault = std::strerror(errno);
    else if (!S_ISREG(file.st_mode))
        fault = kindOf(file.st_mode);
    else
        return fd;
    close(fd);
    return -1;
}

// A fault that lies with the judge's machine, not with the files: no
// descriptor or no memory left to read them with.
bool outOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// One record of the task file: two integers, then the rest of the line is
// passed over. False when the record does not hold two integers.
bool readRecord(long& a, long& b)
{
    int got = std::fscanf(infile, "%ld%ld%*[^\n]", &a, &b);
    std::getc(infile);
    if (got != 2 && std::ferror(infile))
        cannotJudge("input.txt", "%s", std::strerror(errno));
    return got == 2;
}

// The header is tested here, before the answer is looked at: n and m size
// every table.
void openTask()
{
    const char* fault;
    int fd = openRegular("input.txt", fault);
    if (fd >= 0 && !(infile = fdopen(fd, "r")))
        fault = std::strerror(errno);
    if (!infile)
        cannotJudge("input.txt", "%s", fault);
    long vertices, edges;
    if (!readRecord(vertices, edges))
        cannotJudge("input.txt", "the header does not hold two integers");
    if (vertices < 0 || vertices > MaxVertices)
        cannotJudge("input.txt", "n = %ld is outside 0..%d", vertices, MaxVertices);
    if (edges < 0 || edges > MaxEdges)
        cannotJudge("input.txt", "m = %ld is outside 0..%d", edges, MaxEdges);
    n = static_cast<int32_t>(vertices);
    m = static_cast<int32_t>(edges);
}

// An answer file that is missing, unreadable or not a regular file is judged
// as an empty one. A judge that has no descriptor or memory left to open it
// with cannot judge: that is no fault of the answer.
void openAnswer()
{
    const char* fault;
    outfile = openRegular("output.txt", fault);
    if (outfile < 0 && outOfResources(errno))
        cannotJudge("output.txt", "%s", fault);
    if (outfile < 0)
        issue(WrongFirstLine);
    offset = 0;
}

// Reads the answer from offset on into buff from position `at`: a whole
// block, or up to the end of the file.
int32_t readBlock(int32_t at)
{
    int32_t got = 0;
    while (got < BlockLength) {
        ssize_t part = pread(outfile, buff + at + got, static_cast<size_t>(BlockLength - got), offset);
        if (part < 0 && errno == EINTR)
            continue;
        if (part < 0)
            cannotJudge("output.txt", "%s", std::strerror(errno));
        if (part == 0)
            break;
        got += static_cast<int32_t>(part);
        offset += part;
    }
    return got;
}

// The text in buff ends where the label line ends: a block is cut at the
// line feed, once, as it is read, so that nothing else need look for it.
void cutAtLineFeed(int32_t from)
{
    const void* lineFeed = std::memchr(buff + from - 1, '\n', static_cast<size_t>(lbuff - from + 1));
    if (lineFeed) {
        lbuff = static_cast<int32_t>(static_cast<const char*>(lineFeed) - buff);
        lineEnded = true;
    }
}

// The unread rest of buff, shorter than the fast path needs, moves to its
// front and the next block of the label line follows it.
void refill()
{
    int32_t rest = lbuff - c + 1;
    std::memmove(buff, buff + c - 1, static_cast<size_t>(rest));
    lbuff = rest;
    c = 1;
    if (!lineEnded) {
        lbuff += readBlock(rest);
        cutAtLineFeed(rest + 1);
    }
}

// The first line is "YES" and nothing else, ended by a line feed or by the
// end of the file; then the label line begins. Any other first line fails.
void testFirstLine()
{
    lbuff = readBlock(0);
    bool yes = lbuff >= 3 && std::memcmp(buff, "YES", 3) == 0 && (lbuff == 3 || buff[3] == '\n');
    if (!yes)
        issue(WrongFirstLine);
    c = std::min(lbuff, 4) + 1;
    lineEnded = false;
    cutAtLineFeed(c);
}

// A label that reads as a number in 1..m. Labels past the size of the table
// are only counted: the count tells they are too many.
void takeLabel(int32_t label)
{
    ++k;
    if (k <= MaxEdges)
        l[k] = label;
}

// The number at hand has ended, before a byte that is not a digit.
void endNumber()
{
    if (value < 1)
        issue(LabelOutOfRange);
    takeLabel(value);
    reading = Ignored;
}

// One byte of a token, not a space, read the exact way.
// A verdict is given as soon as the bytes read decide it: a token that cannot
// begin a number, or a number that cannot come back into 1..m.
void readByte(unsigned char ch)
{
    bool digit = ch >= '0' && ch <= '9';
    if (reading == Between || reading == Blank) {
        if (ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f') {
            reading = Blank;
            return;
        }
        if (ch == '+' || ch == '-') {
            negative = ch == '-';
            reading = Signed;
            return;
        }
        if (!digit)
            issue(BadCharacter);
        value = 0;
        reading = Digits;
    } else if (reading == Signed) {
        if (!digit)
            issue(BadCharacter);
        // Minus zero reads as 0, any other negative number is below 1 too.
        if (negative)
            issue(LabelOutOfRange);
        value = 0;
        reading = Digits;
    } else if (reading == Ignored) {
        return;
    }
    if (!digit) {
        endNumber();
        return;
    }
    value = value * 10 + (ch - '0');
    if (value > m)
        issue(LabelOutOfRange);
}

// The token at hand has ended, at a space or where the line ends.
void endToken()
{
    switch (reading) {
    case Blank:
        issue(LabelOutOfRange);  // white space only reads as 0
    case Signed:
        issue(BadCharacter);
    case Digits:
        endNumber();
        break;
    case Between:
    case Ignored:
        break;
    }
    reading = Between;
}

// The first byte from p on, before end, that ends a run: a space, and when
// passing over a run of low..high, any byte outside it; end if none. 16
// bytes a compare where the processor has them.
const char* findRunEnd(const char* p, const char* end, unsigned char low, unsigned char high)
{
    const unsigned char span = high - low;
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i from = _mm_set1_epi8(static_cast<char>(low));
    const __m128i width = _mm_set1_epi8(static_cast<char>(span));
    for (; end - p >= 16; p += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // x - low, unsigned, is at most the span when x is in the run.
        __m128i offset = _mm_sub_epi8(x, from);
        __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(offset, width), offset);
        __m128i out = _mm_xor_si128(in, _mm_cmpeq_epi8(x, x));
        int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, space), out));
        if (found != 0)
            return p + std::countr_zero(static_cast<unsigned>(found));
    }
#endif
    for (; p < end && *p != ' ' && static_cast<unsigned char>(*p - low) <= span; ++p) {
    }
    return p;
}

// The rest of a token whose label is taken changes nothing: it is passed
// over at the speed of scanning memory up to the next space, and the holes
// of a sparse file, which hold zero bytes only, are not read at all. Adds
// the bytes passed over to passed; false when the line ends first.
bool passRest(int64_t& passed)
{
    for (;;) {
        const char* end = buff + lbuff;
        const void* space = std::memchr(buff + c - 1, ' ', static_cast<size_t>(lbuff - c + 1));
        const char* separator = space ? static_cast<const char*>(space) : end;
        passed += separator - (buff + c - 1);
        c = static_cast<int32_t>(separator - buff) + 1;
        if (separator < end) {
            reading = Between;
            return true;
        }
        if (lineEnded)
            return false;
        off_t data = lseek(outfile, offset, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            return false;  // nothing but a hole to the end
        offset = std::max<int64_t>(offset, data);
        refill();
        if (lbuff == 0)
            return false;
    }
}

// The next byte of the label line, or EOF where the line ends: at its line
// feed or at the end of the file.
int nextByte()
{
    if (c > lbuff)
        refill();
    if (c > lbuff)
        return EOF;
    int ch = static_cast<unsigned char>(buff[c - 1]);
    ++c;
    return ch;
}

// The exact way through the label line, byte by byte: tokens separated by
// spaces, any other byte, a zero byte too, belongs to a token; runs of spaces
// and spaces at the end of the line only separate. Goes at least count bytes
// on, those passed over counted too, then on to the end of the token they
// end in: so after a token longer than count it stops as soon as the token
// ends. False when the line has ended.
bool readExactly(int32_t count)
{
    int64_t left = count;
    while (left > 0 || reading != Between) {
        if (reading == Ignored) {
            int64_t passed = 0;
            bool more = passRest(passed);
            left -= passed;
            if (!more)
                return false;
            continue;
        }
        int32_t from = c;
        // Runs that cannot change the reading of a token, white space before
        // the number and leading zeros, are passed over at the speed of
        // scanning memory; the byte that ends the run is read the exact way.
        // A tab to a carriage return: there is no line feed in buff.
        if (reading == Blank)
            c = static_cast<int32_t>(findRunEnd(buff + c - 1, buff + lbuff, '\t', '\r') - buff) + 1;
        else if (reading == Digits && value == 0)
            c = static_cast<int32_t>(findRunEnd(buff + c - 1, buff + lbuff, '0', '0') - buff) + 1;
        left -= c - from;
        int ch = nextByte();
        if (ch == EOF)
            return false;
        --left;
        if (ch == ' ')
            endToken();
        else
            readByte(static_cast<unsigned char>(ch));
    }
    return true;
}

// The fast path vouches for what it can of buff from c on: the labels it
// takes are counted and stored as the exact way would store them. True when
// it stopped only for want of bytes, so that it goes on after a refill;
// false when the exact way must read what comes next.
bool takeVouched(const fastpath::Limit& limit)
{
    int32_t* table = k < MaxEdges ? &l[k + 1] : nullptr;
    fastpath::Vouched vouched =
        fastpath::vouchLabels(limit, buff + c - 1, lbuff - c + 1, table, std::max<int64_t>(0, MaxEdges - k));
    c += static_cast<int32_t>(vouched.bytes);
    k += vouched.labels;
    return vouched.bytes > 0 && lbuff - c + 1 < fastpath::LeastText;
}

// The label line, judged in order, token by token: the fast path takes what
// it can vouch for and the exact way the rest. Both leave off between tokens,
// so either can go on where the other stopped, and where a block ends changes
// nothing.
void readLabels()
{
    const fastpath::Limit limit = fastpath::limitFor(m, FastPathBuild);
    k = 0;
    reading = Between;
    // A line that begins with a space begins with an empty label, which reads
    // as 0.
    if (c <= lbuff && buff[c - 1] == ' ')
        issue(LabelOutOfRange);

    for (;;) {
        if (lbuff - c + 1 < fastpath::LeastText)
            refill();
        if (FastPath && takeVouched(limit))
            continue;
        if (!readExactly(fastpath::WindowLength))
            break;
    }
    endToken();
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
            cannotJudge("input.txt", "edge %ld does not hold two integers", static_cast<long>(k));
        if (a < 1 || a > n)
            cannotJudge("input.txt", "edge %ld joins vertex %ld, outside 1..%d", static_cast<long>(k), a, n);
        if (b < 1 || b > n)
            cannotJudge("input.txt", "edge %ld joins vertex %ld, outside 1..%d", static_cast<long>(k), b, n);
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

// The fuzz targets build the checker more than once into one program, each
// build with a name of its own for this entry.
#ifndef LABELCHECK_ENTRY
#define LABELCHECK_ENTRY judgeInProcess
#endif

// For the fuzz targets: one whole run in this process, in the current
// directory; returns the exit status the run would have ended with.
int LABELCHECK_ENTRY()
{
    int status = P_runInProcess(judge);
    if (infile)
        std::fclose(infile);
    if (outfile >= 0)
        close(outfile);
    infile = nullptr;
    outfile = -1;
    return status;
}

#else

int main(int argc, char* argv[])
{
    PASCAL_MAIN(argc, argv);
    judge();
}

#endif
