// A slow submission: it reads the task, then computes and never finishes.
#include <iostream>

int main()
{
    int n = 0, m = 0;
    std::cin >> n >> m;
    for (volatile unsigned long step = 0;; ++step) {
    }
}
