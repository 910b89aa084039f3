// A solution that writes a correct answer for the three-edge triangle and
// then ends with exit code 3, as a program does that reports a failure of
// its own: a judge counts any exit code but 0 as a run-time error.
#include <fstream>

int main()
{
    std::ofstream("output.txt") << "YES\n1 2 3\n";
    return 3;
}
