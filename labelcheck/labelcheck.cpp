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
//
// A label line may be hundreds of megabytes long, and then it is judged at
// close to the speed of reading it: a fast path takes a line of plain labels
// (digits between spaces) 64 bytes at a time with bit masks, and vouches only
// for labels that must read as 1..m. Anything else (another byte, a number
// out of range, a leading zero, more digits than m has) goes to the exact
// reading, byte by byte, so the verdicts and their order are always the
// exact reading's.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
constexpr int32_t PieceLength = 255;  // the first line is read up to this much
constexpr int32_t KeptDigits = 11;    // more than any 32-bit number has
constexpr int32_t MaxCount = INT32_MAX;

// The label line is read into buff a block at a time. The fuzz target reads
// in small blocks so that its short answers cross block ends.
#ifdef LABELCHECK_IN_PROCESS
constexpr int32_t BlockLength = 256;
#else
constexpr int32_t BlockLength = 65536;
#endif
// The fast path looks at this many bytes at a time: one bit of a 64-bit mask
// for each.
constexpr int32_t WindowLength = 64;
// buff holds what is left of a block, less than a window, the next block,
// and room for the bytes past the text that a window and a key may look at.
constexpr int32_t BuffLength = WindowLength + BlockLength + WindowLength + 8;
static_assert(BlockLength >= WindowLength && BlockLength > PieceLength);
// The labels 1..m have at most 4 digits: the fast path compares them as
// 4-byte keys.
constexpr int32_t KeyLength = 4;
static_assert(MaxEdges < 10000);

#ifdef LABELCHECK_EXACT_ONLY
// The reference build of the tests: every byte of the label line read the
// exact way.
constexpr bool FastPath = false;
#else
constexpr bool FastPath = true;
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

// All state lives here for the whole run. Every integer is 32 bits. The
// tables count from 1: element 0 is never used.
int32_t n, m;
std::FILE* infile;
std::FILE* outfile;
char buff[BuffLength];       // the first line, then the label line block by block
int32_t lbuff;               // length of the text in buff
int32_t c;                   // position, from 1, of the next character of buff
char nstr[PieceLength + 1];  // the token: only what decides how it reads (sign, digits, end)
int32_t lnstr;               // length of the text in nstr
int32_t ndigits;             // digits kept in nstr
bool numberEnded;            // nstr is complete; the rest of the token is ignored
bool inToken;                // the last byte of the label line judged belongs to a token
int32_t mdigits;             // digits of m
uint32_t mbound;             // the highest key of a label not above m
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

// The label line is read a block at a time: the unread rest of buff, shorter
// than a window, moves to its front and the next block follows it. Every read
// asks for a whole block, so blocks begin at multiples of BlockLength bytes
// into the line. Reading on past the line's line feed is harmless: nothing
// after the label line is ever looked at.
void refill()
{
    int32_t rest = lbuff - c + 1;
    std::memmove(buff, buff + c - 1, static_cast<size_t>(rest));
    lbuff = rest + static_cast<int32_t>(std::fread(buff + rest, 1, BlockLength, outfile));
    c = 1;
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
    return ch == '\n' ? EOF : ch;
}

// The exact way through the label line, byte by byte: tokens separated by
// spaces, any other byte, a zero byte too, belongs to a token. Runs of spaces
// and spaces at the end of the line only separate. Takes at least count
// bytes, then goes on to the end of the token they end in; false when the
// line has ended.
bool readExactly(int32_t count)
{
    while (count > 0 || inToken) {
        int ch = nextByte();
        if (ch == EOF)
            return false;
        if (count > 0)
            --count;
        if (ch != ' ') {
            collect(static_cast<char>(ch));
            inToken = true;
        } else if (inToken) {
            takeToken();
            inToken = false;
        }
    }
    return true;
}

// The spaces and the zero digits of a window: bit i for byte i.
struct WindowBits {
    uint64_t spaces = 0;
    uint64_t zeros = 0;
};

// False when the window holds a byte that is neither a digit nor a space:
// then the fast path leaves it to the exact way, and the bits are not wanted.
[[gnu::always_inline]] inline bool classify(const char* window, WindowBits& bits)
{
#ifdef __SSE2__
    // 16 bytes a compare. Adding 0x50 turns the ten digits into the ten
    // smallest signed bytes, so one compare finds them.
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i digitShift = _mm_set1_epi8(0x50);
    const __m128i aboveDigits = _mm_set1_epi8(-128 + 10);
    __m128i plain = _mm_cmpeq_epi8(space, space);
    for (int i = 0; i < WindowLength; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + i));
        __m128i isSpace = _mm_cmpeq_epi8(x, space);
        __m128i isDigit = _mm_cmplt_epi8(_mm_add_epi8(x, digitShift), aboveDigits);
        plain = _mm_and_si128(plain, _mm_or_si128(isSpace, isDigit));
        bits.spaces |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(isSpace))} << i;
        bits.zeros |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)))} << i;
    }
    return _mm_movemask_epi8(plain) == 0xFFFF;
#else
    bool plain = true;
    for (int i = 0; i < WindowLength; ++i) {
        uint64_t bit = uint64_t{1} << i;
        if (window[i] == ' ')
            bits.spaces |= bit;
        else if (window[i] < '0' || window[i] > '9')
            plain = false;
        if (window[i] == '0')
            bits.zeros |= bit;
    }
    return plain;
#endif
}

// The bits of the first count bytes of a window.
[[gnu::always_inline]] inline uint64_t firstBytes(int32_t count)
{
    return count >= WindowLength ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

// Four bytes as a big-endian number: keys of digits compare as their numbers
// do when they have as many digits.
[[gnu::always_inline]] inline uint32_t keyAt(const char* p)
{
    auto byte = [p](int i) { return uint32_t{static_cast<unsigned char>(p[i])}; };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// m's digits, for the fast path to compare labels with: a key that begins
// with m's digits and then anything is not above mbound.
void prepareKeys()
{
    char digits[KeyLength + 1] = {};
    mdigits = m == 0 ? 0 : std::snprintf(digits, sizeof digits, "%d", m);
    uint32_t rest = mdigits == KeyLength ? 0 : ~uint32_t{0} >> (8 * mdigits);
    mbound = keyAt(digits) | rest;
}

// True when each token of a part, all digits, reads as a label in 1..m: it
// has no leading zero (so it is at least 1) and at most as many digits as m,
// and when as many, a key not above m's. length is that of the part, which
// ends with a space.
[[gnu::always_inline]] inline bool labelsInRange(const char* window, uint64_t digits, uint64_t starts,
                                                 uint64_t zeros, int32_t length)
{
    uint64_t atLeast = starts;  // tokens of as many digits as m, or more
    for (int32_t i = 1; i < KeyLength; ++i)
        if (i < mdigits)
            atLeast &= digits >> i;
    uint64_t longer = atLeast & (digits >> mdigits);

    // The keys are compared eight at a time with no branch on each, which a
    // varying number of them would mispredict. Once the tokens run out, the
    // part's last space stands in: a key that begins with a space is below
    // every label's.
    uint64_t full = atLeast & ~longer;
    uint64_t lastSpace = uint64_t{1} << (length - 1);
    uint32_t highest = 0;
    do {
        for (int i = 0; i < 8; ++i) {
            highest = std::max(highest, keyAt(window + std::countr_zero(full | lastSpace)));
            full &= full - 1;
        }
    } while (full != 0);
    return (starts & zeros) == 0 && longer == 0 && highest <= mbound;
}

// A token of plain digits, at most 4 of them, followed by a space.
[[gnu::always_inline]] inline int32_t labelAt(const char* p)
{
    int32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + (*p - '0');
    return value;
}

// The fast path, for the common line: labels of plain digits between spaces.
// It looks at the window of bytes from c, outside any token, and when they
// are all digits and spaces, judges its part up to the last space if every
// token there reads as a label in 1..m: it takes them as the exact way would,
// with no verdict, and returns the part's length. Otherwise it returns 0 and
// leaves the window to the exact way.
[[gnu::always_inline]] inline int32_t judgeWindow()
{
    const char* window = buff + c - 1;
    WindowBits bits;
    if (lbuff - c + 1 < WindowLength || !classify(window, bits) || bits.spaces == 0)
        return 0;
    int32_t length = WindowLength - std::countl_zero(bits.spaces);
    uint64_t digits = ~bits.spaces & firstBytes(length);
    // The byte before the window ends no token, so a token starts at every
    // digit after a space or at the window's start.
    uint64_t starts = digits & ~(digits << 1);
    if (!labelsInRange(window, digits, starts, bits.zeros, length))
        return 0;
    // Labels past the table are only counted.
    for (; starts != 0 && k < MaxEdges; starts &= starts - 1)
        l[++k] = labelAt(window + std::countr_zero(starts));
    k = static_cast<int32_t>(std::min<int64_t>(MaxCount, int64_t{k} + std::popcount(starts)));
    return length;
}

// On x86-64 the fast path is built twice, as the program and again for the
// processors of the last decade (AVX2, BMI, LZCNT, POPCNT, MOVBE), and the
// one that fits the processor is chosen as the program starts: bit scans,
// bit counts and the byte swap of keys are then single instructions. The
// functions of the fast path are always inlined so that each copy has its
// own.
#if defined(__x86_64__) && defined(__GLIBC__)
#define FOR_EACH_PROCESSOR [[gnu::target_clones("arch=x86-64-v3", "default")]]
#else
#define FOR_EACH_PROCESSOR
#endif

// The fast path over as many windows as it can vouch for, up to where buff
// holds less than a window; true when it judged any.
FOR_EACH_PROCESSOR
bool judgeWindows()
{
    int32_t start = c;
    for (int32_t length; (length = judgeWindow()) > 0;)
        c += length;
    return c > start;
}

// The label line, judged in order, token by token: the fast path takes what
// it can vouch for and the exact way the rest. Both leave off between tokens,
// so either can go on where the other stopped, and where a block ends changes
// nothing.
void readLabels()
{
    prepareKeys();
    k = 0;
    emptyNstr();
    inToken = false;
    lbuff = 0;
    c = 1;
    refill();
    // A line that begins with a space begins with an empty label, which reads
    // as 0.
    if (lbuff > 0 && buff[0] == ' ')
        takeToken();

    for (;;) {
        if (lbuff - c + 1 < WindowLength)
            refill();
        if (FastPath && judgeWindows())
            continue;
        if (!readExactly(WindowLength))
            break;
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
