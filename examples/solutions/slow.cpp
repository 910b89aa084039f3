// A slow solution: it computes and never finishes.
int main()
{
    for (volatile unsigned long step = 0;; ++step) {
    }
}
