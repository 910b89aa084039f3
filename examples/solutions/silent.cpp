// A solution whose answer is right but goes to standard output instead of
// output.txt: the judge never reads it, and the answer file stays missing.
#include <fstream>
#include <iostream>

int main()
{
    std::ifstream in("input.txt");
    int n = 0, m = 0;
    in >> n >> m;
    std::cout << "YES\n";
    for (int i = 1; i <= m; ++i)
        std::cout << i << (i < m ? " " : "\n");
}
