// A solution whose answer never ends: it writes labels until the judge's
// file-size limit stops it.
#include <fstream>

int main()
{
    std::ofstream out("output.txt");
    out << "YES\n";
    for (;;)
        out << "1 ";
}
