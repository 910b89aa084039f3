// A wrong solution: it labels the edges in the task's order but forgets
// that a loop is an edge too, so its answer has too few labels.
#include <fstream>

int main()
{
    std::ifstream in("input.txt");
    std::ofstream out("output.txt");
    int n = 0, m = 0, next = 1;
    in >> n >> m;
    out << "YES\n";
    for (int i = 0, a, b; i < m && in >> a >> b; ++i)
        if (a != b)
            out << next++ << " ";
    out << "\n";
}
