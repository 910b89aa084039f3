// A wrong submission: it labels the edges in the task's order but forgets
// that a loop is an edge too, so on a task with loops its answer has too few
// labels.
#include <iostream>

int main()
{
    int n = 0, m = 0, next = 1;
    std::cin >> n >> m;
    std::cout << "YES\n";
    for (int i = 0, a, b; i < m && std::cin >> a >> b; ++i)
        if (a != b)
            std::cout << next++ << " ";
    std::cout << "\n";
}
