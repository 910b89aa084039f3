// Property tests of labelcheck: on random tasks and answers (fixed seeds), the
// program's verdict agrees with a brute-force judgement made here in another
// way: neighbours found through a map of first edges rather than by scanning
// the edge list, tokens read through std::string searches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct Verdict {
    int code;         // 0 to 6
    long number = 0;  // the count for code 4, the vertex for code 6

    bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Verdict& v)
{
    return os << "verdict " << v.code << " (" << v.number << ")";
}

struct Edge {
    int a, b;
};

// The program's verdict, read back from its error line and the number field
// of its text.
Verdict runChecker(const std::string& task, const std::string& answer)
{
    kit::TempDir dir;
    dir.write("input.txt", task);
    dir.write("output.txt", answer);
    kit::RunOptions options;
    options.dir = dir.path();
    kit::RunResult run = kit::runProgram({LABELCHECK}, options);
    EXPECT_TRUE(run.exited);
    if (run.exitCode == 0)
        return {0};
    int code = run.err.size() > 21 ? run.err[20] - '0' : -1;  // "Pascal system error N\n"
    long number = 0;
    if (code == 4)
        number = std::stol(run.out.substr(run.out.find_first_of("0123456789")));
    if (code == 6)
        number = std::stol(run.out.substr(run.out.size() - 13));
    return {code, number};
}

// Verdicts 3 to 6 for an answer whose every label reads as a number.
Verdict bruteForce(int n, const std::vector<Edge>& edges, const std::vector<long>& labels)
{
    long m = static_cast<long>(edges.size());
    for (long label : labels)
        if (label < 1 || label > m)
            return {3};
    if (static_cast<long>(labels.size()) != m)
        return {4, static_cast<long>(labels.size())};
    if (std::set<long>(labels.begin(), labels.end()).size() != labels.size())
        return {5};

    // For each vertex: each neighbour with the label of the first edge to it.
    std::vector<std::map<int, long>> firstLabel(n + 1);
    for (size_t e = 0; e < edges.size(); ++e) {
        firstLabel[edges[e].a].try_emplace(edges[e].b, labels[e]);
        firstLabel[edges[e].b].try_emplace(edges[e].a, labels[e]);
    }
    for (int v = 1; v <= n; ++v) {
        if (firstLabel[v].size() < 2)
            continue;
        long divisor = 0;
        for (const auto& [neighbour, label] : firstLabel[v])
            divisor = std::gcd(divisor, label);
        if (divisor != 1)
            return {6, v};
    }
    return {0};
}

class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    // A number from low to high, inclusive.
    int between(int low, int high)
    {
        return low + static_cast<int>(engine_() % static_cast<uint32_t>(high - low + 1));
    }
    bool chance(int percent) { return between(1, 100) <= percent; }
    std::mt19937& engine() { return engine_; }

private:
    std::mt19937 engine_;
};

std::string taskText(int n, const std::vector<Edge>& edges, bool crlf)
{
    const char* end = crlf ? "\r\n" : "\n";
    std::string task = std::to_string(n) + " " + std::to_string(edges.size()) + end;
    for (const Edge& e : edges)
        task += std::to_string(e.a) + " " + std::to_string(e.b) + end;
    return task;
}

// Random graphs with loops and repeated edges, most of them small enough
// for some vertex to fail now and then, some as large as the tables allow.
TEST(LabelcheckProperty, RandomGraphsAgreeWithBruteForce)
{
    Random random(20240611);
    int seen[7] = {};
    for (int run = 0; run < 300; ++run) {
        int n = random.chance(60) ? random.between(1, 8) : random.between(1, 50);
        int maxEdges = random.chance(70) ? 16 : random.chance(50) ? 200 : 1500;
        int m = random.between(0, maxEdges);
        std::vector<Edge> edges;
        for (int e = 0; e < m; ++e) {
            Edge edge{random.between(1, n), random.between(1, n)};
            if (random.chance(10))
                edge.b = edge.a;
            if (!edges.empty() && random.chance(15)) {
                edge = edges[random.between(0, static_cast<int>(edges.size()) - 1)];
                if (random.chance(50))
                    std::swap(edge.a, edge.b);
            }
            edges.push_back(edge);
        }

        std::vector<long> labels(m);
        std::iota(labels.begin(), labels.end(), 1);
        std::shuffle(labels.begin(), labels.end(), random.engine());
        if (random.chance(20)) {
            switch (random.between(0, 3)) {
            case 0:  // a repeat
                if (m >= 2)
                    labels[random.between(0, m - 1)] = labels[random.between(0, m - 1)];
                break;
            case 1:  // one too few
                if (m >= 1)
                    labels.pop_back();
                break;
            case 2:  // one too many
                labels.push_back(random.between(1, std::max(m, 1)));
                break;
            case 3:  // out of range
                if (m >= 1)
                    labels[random.between(0, m - 1)] = random.chance(50) ? 0 : m + 1;
                break;
            }
        }

        // Labels in varied but equivalent spellings, which also move where
        // the pieces of the line end.
        std::string line;
        for (size_t i = 0; i < labels.size(); ++i) {
            if (i > 0)
                line += std::string(random.chance(80) ? 1 : random.between(2, 4), ' ');
            if (random.chance(5))
                line += std::string(random.between(1, 3), '0');
            line += std::to_string(labels[i]);
        }
        if (random.chance(10))
            line += "  ";
        std::string answer = "YES\n" + line + (random.chance(90) ? "\n" : "");

        Verdict expected = bruteForce(n, edges, labels);
        Verdict got = runChecker(taskText(n, edges, random.chance(10)), answer);
        ASSERT_EQ(got, expected) << "run " << run << ", n = " << n << ", m = " << m;
        ++seen[expected.code];
    }
    // The generator must reach both outcomes of the coprimality test.
    EXPECT_GT(seen[0], 20);
    EXPECT_GT(seen[6], 20);
}

// How one token reads: white space passed over, an optional sign, digits.
// Returns false when the token holds something else first; an empty or
// blank token reads as 0.
bool readToken(const std::string& token, long m, long& value)
{
    size_t start = token.find_first_not_of("\t\r\v\f");
    value = 0;
    if (start == std::string::npos)
        return true;
    bool negative = token[start] == '-';
    if (token[start] == '+' || token[start] == '-')
        ++start;
    size_t end = token.find_first_not_of("0123456789", start);
    std::string digits = token.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (digits.empty())
        return false;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 6)
        value = m + 1;  // far out of range, of either sign
    else if (!digits.empty())
        value = std::stol(digits);
    if (negative)
        value = -value;
    return true;
}

// The verdict of a label line on a graph that accepts any answer of the
// right form: tokens split at spaces, read in order, then counted.
Verdict bruteForceLine(const std::string& line, long m)
{
    std::vector<std::string> tokens;
    if (!line.empty() && line[0] == ' ')
        tokens.push_back("");  // a line that begins with a space begins with an empty token
    for (size_t at = line.find_first_not_of(' '); at != std::string::npos;) {
        size_t end = line.find(' ', at);
        tokens.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : line.find_first_not_of(' ', end);
    }
    std::set<long> used;
    for (const std::string& token : tokens) {
        long value;
        if (!readToken(token, m, value))
            return {2};
        if (value < 1 || value > m)
            return {3};
        used.insert(value);
    }
    if (static_cast<long>(tokens.size()) != m)
        return {4, static_cast<long>(tokens.size())};
    if (used.size() != tokens.size())
        return {5};
    return {0};
}

// One token of a label line: mostly a label in one of its spellings (blanks
// before it, a sign, leading zeros, bytes after it), sometimes a few stray
// bytes.
std::string randomToken(Random& random, long label)
{
    const std::string stray[] = {"0", "7", "+", "-", "\t", "\r", std::string(1, '\0'), "x"};
    std::string token;
    if (random.chance(4)) {
        for (int i = random.between(1, 4); i > 0; --i)
            token += stray[random.between(0, 7)];
        return token;
    }
    if (random.chance(10))
        token += random.chance(50) ? "\t" : "\r\v";
    if (random.chance(8))
        token += random.chance(70) ? "+" : "-";
    if (random.chance(10))
        token += std::string(random.chance(50) ? 2 : 300, '0');
    token += std::to_string(label);
    if (random.chance(8))
        token += stray[random.between(0, 7)];
    return token;
}

// Label lines of random tokens and separators on a task where the graph
// accepts any answer that passes the form tests: the verdicts of the label
// line alone.
TEST(LabelcheckProperty, RandomLabelLinesAgreeWithBruteForce)
{
    Random random(7);
    int seen[7] = {};
    for (int run = 0; run < 300; ++run) {
        int m = random.between(1, 6);
        std::string task = "2 " + std::to_string(m) + "\n";
        for (int e = 0; e < m; ++e)
            task += "1 2\n";

        std::vector<long> labels(m);
        std::iota(labels.begin(), labels.end(), 1);
        std::shuffle(labels.begin(), labels.end(), random.engine());
        if (random.chance(25))
            labels[random.between(0, m - 1)] = labels[random.between(0, m - 1)];
        if (random.chance(10))
            labels[random.between(0, m - 1)] = random.between(0, m + 1);
        if (random.chance(20))
            labels.pop_back();
        else if (random.chance(20))
            labels.push_back(random.between(1, m));

        std::string line = random.chance(5) ? " " : "";
        for (size_t i = 0; i < labels.size(); ++i) {
            if (i > 0)  // now and then a run of spaces across the end of a piece
                line += std::string(random.chance(90) ? random.between(1, 2) : 250, ' ');
            line += randomToken(random, labels[i]);
        }
        if (random.chance(10))
            line += " ";

        Verdict expected = bruteForceLine(line, m);
        Verdict got = runChecker(task, "YES\n" + line + "\n");
        ASSERT_EQ(got, expected) << "run " << run << ", m = " << m << ", line " << kit::visible(line);
        ++seen[expected.code];
    }
    for (int code : {0, 2, 3, 4, 5})
        EXPECT_GT(seen[code], 10) << "verdict " << code;
}

}  // namespace
