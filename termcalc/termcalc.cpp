// termcalc: reads integers N from standard input and prints, one line each,
// the term a(N) of the sequence a(0) = a(1) = 1, a(n) = a(n-1) + 2a(n-2),
// computed afresh for every query in 100-digit decimal arithmetic: exact up
// to N = 332, the remainder modulo 10^100 beyond.
//
// Integers are read as scanf's "%d" reads them: white space skipped, an
// optional sign, decimal digits. End of input or a token that is not an
// integer ends the run with status 0. A query outside 0..498, the rows the
// table can serve, ends the run with one line on standard error and status 1:
// answering it would read past the table or print a wrong term.
//
// Input and output go through blocks of our own, one system call per block.
// A refill takes what the system has ready rather than waiting for a full
// block, and the answers so far are written out before it waits, so a
// program that talks to termcalc line by line gets each answer in turn.

#include <csignal>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <io.h>  // the text-mode _read and _write: CR LF and Ctrl-Z handled there
#else
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#endif

#include "decimal_number.h"

namespace {

enum Status { Success = 0, QueryOutOfRange = 1 };

constexpr int TableRows = 500;
constexpr int MaxQuery = TableRows - 2;  // a query N writes row N + 1

using SequenceTable = DecimalNumber[TableRows];
SequenceTable table;

constexpr int BlockSize = 1 << 16;

#ifndef _WIN32
// Whether a read or write that found nothing to do may be tried again.
// Another process sharing our input or output pipe may have made it
// non-blocking: "nothing yet" then comes back as EAGAIN, which must be waited
// out, not taken for the end of input or a failed write.
bool mayRetry(int fd, short event)
{
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    pollfd ready = {fd, event, 0};
    int got;
    do
        got = poll(&ready, 1, -1);
    while (got < 0 && errno == EINTR);
    // A reader or writer that has gone shows as an error or hang-up, and the
    // next call then says so for itself.
    return got == 1;
}
#endif

struct Output {
    char bytes[BlockSize];
    int used = 0;

    void flush()
    {
        // Failed writes are not reported; the run goes on as if they had worked.
        int done = 0;
        while (done < used) {
#ifdef _WIN32
            int wrote = _write(1, bytes + done, static_cast<unsigned>(used - done));
#else
            int wrote = static_cast<int>(write(1, bytes + done, static_cast<size_t>(used - done)));
            if (wrote < 0 && mayRetry(1, POLLOUT))
                continue;
#endif
            if (wrote <= 0)
                break;
            done += wrote;
        }
        used = 0;
    }

    // Room for one more line: the digits and its line end.
    char* lineSpace()
    {
        if (used > BlockSize - DigitCount - 1)
            flush();
        return bytes + used;
    }
};
Output output;

struct Input {
    char bytes[BlockSize];
    int position = 0;
    int length = 0;
    bool ended = false;

    int next()
    {
        if (position == length && !refill())
            return EOF;
        return static_cast<unsigned char>(bytes[position++]);
    }

    void pushBack() { --position; }

    bool refill()
    {
        if (ended)
            return false;
        output.flush();
#ifdef _WIN32
        int got = _read(0, bytes, BlockSize);
#else
        int got;
        do
            got = static_cast<int>(read(0, bytes, BlockSize));
        while (got < 0 && mayRetry(0, POLLIN));
#endif
        if (got <= 0) {
            ended = true;
            return false;
        }
        position = 0;
        length = got;
        return true;
    }
};
Input input;

enum class Read { Query, End, OutOfRange };

// The token of a rejected query as it was read, for the message; a very long
// one keeps its first characters.
struct QueryText {
    static constexpr int Kept = 40;
    char bytes[Kept + 1];
    int length;
    bool cut;

    void keep(int ch)
    {
        if (length < Kept)
            bytes[length++] = static_cast<char>(ch);
        else
            cut = true;
    }
};

bool isSpace(int ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

bool isDigit(int ch)
{
    return ch >= '0' && ch <= '9';
}

// Reads the next integer into query. A number of any length is read whole
// and never wraps: it is either in 0..MaxQuery or out of range.
Read readQuery(int& query, QueryText& text)
{
    text.length = 0;
    text.cut = false;
    int ch = input.next();
    while (isSpace(ch))
        ch = input.next();
    bool negative = false;
    if (ch == '+' || ch == '-') {
        negative = ch == '-';
        text.keep(ch);
        ch = input.next();
    }
    if (!isDigit(ch))
        return Read::End;

    int value = 0;
    bool tooLarge = false;
    while (isDigit(ch)) {
        text.keep(ch);
        if (!tooLarge) {
            value = value * 10 + (ch - '0');
            tooLarge = value > MaxQuery;
        }
        ch = input.next();
    }
    // The character after the digits belongs to the next read: "3.9" must end
    // the run at the '.', not read 9.
    if (ch != EOF)
        input.pushBack();

    if (tooLarge || (negative && value != 0)) {
        text.bytes[text.length] = '\0';
        return Read::OutOfRange;
    }
    query = value;
    return Read::Query;
}

}  // namespace

int main()
{
    // A failed write changes nothing: neither a reader that goes away nor a
    // file-size limit reached on standard output may turn a normal end into
    // a kill.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    int n = 0;
    QueryText text;
    for (;;) {
        switch (readQuery(n, text)) {
        case Read::End:
            output.flush();
            return Success;
        case Read::OutOfRange:
            output.flush();
            std::fprintf(stderr, "termcalc: query %s%s is outside 0..%d\n", text.bytes,
                         text.cut ? "..." : "", MaxQuery);
            return QueryOutOfRange;
        case Read::Query:
            break;
        }

        for (int row = 0; row <= n; ++row)
            clearDigits(table[row]);
        table[0].digit[0] = 1;
        // Row i holds a(i) when step i begins; it is doubled in place and
        // handed on to row i + 2, while row i + 1 receives a(i) as it was.
        makeSteps(table, n);
        char* line = output.lineSpace();
        char* end = printDecimal(table[n], line);
        *end++ = '\n';
        output.used += static_cast<int>(end - line);
    }
}
