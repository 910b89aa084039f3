// A solution that takes more memory than the run may have: it fills 1 GiB,
// a page at a time, before it would answer.
#include <cstdlib>
#include <cstring>
#include <fstream>

int main()
{
    const std::size_t size = std::size_t(1) << 30;
    char* memory = static_cast<char*>(std::malloc(size));
    if (memory == nullptr)
        return 1;
    for (std::size_t at = 0; at < size; at += 4096)
        memory[at] = 1;
    std::ofstream("output.txt") << "YES\n" << int(memory[size / 2]) << "\n";
}
