// A stuck solution: it waits for something that never comes, using no
// processor time, so only a wall-clock limit ends it.
#include <chrono>
#include <thread>

int main()
{
    std::this_thread::sleep_for(std::chrono::hours(24));
}
