// The correct solution (correct.cpp) in Java: it tries the orders of the
// labels 1..m until one passes, reading input.txt and writing output.txt.
// A judge runs one executable file, so the class goes into a jar behind a
// line of shell that starts the Java machine on the file itself (the jar's
// index is at its end, so a line before it does no harm):
//     javac -d classes Correct.java && jar --create --file correct.jar --main-class Correct -C classes .
//     { printf '#!/bin/sh\nexec java -jar "$0" "$@"\n'; cat correct.jar; } >correct-java && chmod +x correct-java
import java.io.IOException;
import java.io.PrintWriter;
import java.nio.file.Files;
import java.nio.file.Path;

public class Correct {
    static int n, m;
    static int[] a, b, label;

    static int gcd(int x, int y) {
        return y == 0 ? x : gcd(y, x % y);
    }

    // A vertex counts each distinct neighbour once, with the label of the
    // first edge to it; a loop makes a vertex its own neighbour.
    static boolean coprime() {
        for (int v = 1; v <= n; ++v) {
            boolean[] seen = new boolean[n + 1];
            int neighbours = 0, divisor = 0;
            for (int i = 0; i < m; ++i) {
                int w = a[i] == v ? b[i] : b[i] == v ? a[i] : 0;
                if (w == 0 || seen[w])
                    continue;
                seen[w] = true;
                ++neighbours;
                divisor = gcd(divisor, label[i]);
            }
            if (neighbours >= 2 && divisor != 1)
                return false;
        }
        return true;
    }

    // The next order of the labels, as C++'s next_permutation; false after the last.
    static boolean next() {
        int i = m - 2;
        while (i >= 0 && label[i] >= label[i + 1])
            --i;
        if (i < 0)
            return false;
        int j = m - 1;
        while (label[j] <= label[i])
            --j;
        int t = label[i]; label[i] = label[j]; label[j] = t;
        for (int l = i + 1, r = m - 1; l < r; ++l, --r) {
            t = label[l]; label[l] = label[r]; label[r] = t;
        }
        return true;
    }

    public static void main(String[] args) throws IOException {
        String[] numbers = Files.readString(Path.of("input.txt")).trim().split("\\s+");
        n = Integer.parseInt(numbers[0]);
        m = Integer.parseInt(numbers[1]);
        a = new int[m];
        b = new int[m];
        label = new int[m];
        for (int i = 0; i < m; ++i) {
            a[i] = Integer.parseInt(numbers[2 + 2 * i]);
            b[i] = Integer.parseInt(numbers[3 + 2 * i]);
            label[i] = i + 1;
        }
        try (PrintWriter out = new PrintWriter("output.txt")) {
            do {
                if (coprime()) {
                    StringBuilder line = new StringBuilder();
                    for (int i = 0; i < m; ++i)
                        line.append(label[i]).append(i + 1 < m ? " " : "");
                    out.print("YES\n" + line + "\n");
                    return;
                }
            } while (next());
            out.print("NO\n");
        }
    }
}
