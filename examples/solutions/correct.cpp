// A correct solution of the graph-labelling task, for small graphs: it tries
// the orders of the labels 1..m one after another until one passes. Like every
// solution of the task, it reads input.txt and writes output.txt; its
// standard output is not read.
#include <algorithm>
#include <fstream>
#include <numeric>
#include <vector>

int main()
{
    std::ifstream in("input.txt");
    int n = 0, m = 0;
    in >> n >> m;
    std::vector<int> a(m), b(m);
    for (int i = 0; i < m; ++i)
        in >> a[i] >> b[i];

    std::vector<int> label(m);
    std::iota(label.begin(), label.end(), 1);
    // A vertex counts each distinct neighbour once, with the label of the
    // first edge to it; a loop makes a vertex its own neighbour.
    auto coprime = [&] {
        for (int v = 1; v <= n; ++v) {
            std::vector<bool> seen(n + 1);
            int neighbours = 0, divisor = 0;
            for (int i = 0; i < m; ++i) {
                int w = a[i] == v ? b[i] : b[i] == v ? a[i] : 0;
                if (w == 0 || seen[w])
                    continue;
                seen[w] = true;
                ++neighbours;
                divisor = std::gcd(divisor, label[i]);
            }
            if (neighbours >= 2 && divisor != 1)
                return false;
        }
        return true;
    };

    std::ofstream out("output.txt");
    do {
        if (coprime()) {
            out << "YES\n";
            for (int i = 0; i < m; ++i)
                out << label[i] << (i + 1 < m ? " " : "");
            out << "\n";
            return 0;
        }
    } while (std::next_permutation(label.begin(), label.end()));
    out << "NO\n";
}
