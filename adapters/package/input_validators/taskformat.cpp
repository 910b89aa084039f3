// The input format validator: exits 42 when standard input is a well-formed
// task, 43 with one line on standard error saying why when it is not.
//
// A task is the line "n m" and then m lines "a b", every number in decimal
// with no sign and no leading zero, one space between the two numbers of a
// line and a line feed after each line, nothing more: 1 <= n <= 50,
// 0 <= m <= 1500, 1 <= a, b <= n. Loops and repeated edges are allowed; the
// edges form one connected graph (vertices with no edge aside).
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr int Valid = 42;
constexpr int Invalid = 43;
constexpr long MaxVertices = 50;
constexpr long MaxEdges = 1500;

std::string text;
size_t at = 0;

[[noreturn]] void reject(const std::string& why)
{
    std::fprintf(stderr, "invalid task at byte %zu: %s\n", at, why.c_str());
    std::exit(Invalid);
}

// A number in low..high followed by the byte after.
long number(long low, long high, char after, const char* what)
{
    size_t start = at;
    long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6)
        value = value * 10 + (text[at++] - '0');
    if (at == start)
        reject(std::string(what) + ": not a number");
    if (at - start > 1 && text[start] == '0')
        reject(std::string(what) + ": a leading zero");
    if (value < low || value > high)
        reject(std::string(what) + " = " + text.substr(start, at - start) + " is outside " +
               std::to_string(low) + ".." + std::to_string(high));
    if (at == text.size() || text[at] != after)
        reject(std::string(what) + std::string(": not followed by ") + (after == ' ' ? "a space" : "a line feed"));
    ++at;
    return value;
}

int root(std::vector<int>& parent, int v)
{
    while (parent[v] != v)
        v = parent[v] = parent[parent[v]];
    return v;
}

}  // namespace

int main()
{
    for (int c; (c = std::getchar()) != EOF;)
        text += static_cast<char>(c);
    long n = number(1, MaxVertices, ' ', "n");
    long m = number(0, MaxEdges, '\n', "m");
    std::vector<int> parent(n + 1);
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<bool> hasEdge(n + 1);
    for (long k = 0; k < m; ++k) {
        int a = static_cast<int>(number(1, n, ' ', "a vertex"));
        int b = static_cast<int>(number(1, n, '\n', "a vertex"));
        hasEdge[a] = hasEdge[b] = true;
        parent[root(parent, a)] = root(parent, b);
    }
    if (at != text.size())
        reject("more after the last edge");
    int part = 0;
    for (int v = 1; v <= n; ++v)
        if (hasEdge[v] && root(parent, v) != part) {
            if (part)
                reject("the edges are not connected: vertex " + std::to_string(v));
            part = root(parent, v);
        }
    return Valid;
}
