// A crashing solution: it writes through a null pointer before it answers.
#include <fstream>

int main()
{
    std::ifstream in("input.txt");
    int n = 0, m = 0;
    in >> n >> m;
    int* volatile table = nullptr;  // volatile: the compiler keeps the write
    table[m] = n;
    std::ofstream("output.txt") << "YES\n";
}
