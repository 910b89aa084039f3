// A crashing submission: it counts the degrees in a table one too short, and
// the checked access throws before it answers; the exception is not caught,
// so the run ends by SIGABRT.
#include <iostream>
#include <vector>

int main()
{
    int n = 0, m = 0;
    std::cin >> n >> m;
    std::vector<int> degree(n);
    for (int i = 0, a, b; i < m && std::cin >> a >> b; ++i) {
        ++degree.at(a);
        ++degree.at(b);
    }
    std::cout << "YES\n";
}
