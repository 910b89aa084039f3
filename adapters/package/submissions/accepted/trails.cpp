// Labels the edges along trails: walking from edge to edge, each edge gets
// the label after the one before, and consecutive numbers are coprime, so a
// vertex the walk passes through is content. Only the first edge to each
// neighbour counts at a vertex (a loop makes the vertex its own neighbour);
// the repeated edges take the labels left over, in the task's order.
//
// Each part of the graph is walked from the vertex with the most edge ends:
// a first trail from there, and a second one if edges of it are left, put
// before the first and reversed, so that the two meet at the start. Every
// further trail starts where an earlier one passed, and any vertex the walk
// reaches with an edge to spare it leaves again. Only a part that is a bare
// cycle keeps its start vertex between its first and last labels; walked
// first, its first label is 1. The task's edges form one connected part.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

int main()
{
    std::ios::sync_with_stdio(false);
    int n = 0, m = 0;
    std::cin >> n >> m;
    std::vector<int> a(m), b(m);
    for (int i = 0; i < m; ++i)
        std::cin >> a[i] >> b[i];

    // The first edge to each neighbour, and each vertex's ends of them.
    std::vector<std::vector<int>> first(n + 1, std::vector<int>(n + 1, -1));
    std::vector<std::vector<int>> ends(n + 1);
    for (int i = 0; i < m; ++i) {
        if (first[a[i]][b[i]] >= 0)
            continue;
        first[a[i]][b[i]] = first[b[i]][a[i]] = i;
        ends[a[i]].push_back(i);
        ends[b[i]].push_back(i);  // a loop: two ends at its vertex
    }

    std::vector<bool> used(m), touched(n + 1);
    std::vector<size_t> next(n + 1);
    auto walk = [&](int v) {
        std::vector<int> trail;
        touched[v] = true;
        for (;;) {
            while (next[v] < ends[v].size() && used[ends[v][next[v]]])
                ++next[v];
            if (next[v] == ends[v].size())
                return trail;
            int e = ends[v][next[v]];
            used[e] = true;
            trail.push_back(e);
            v = a[e] == v ? b[e] : a[e];
            touched[v] = true;
        }
    };
    auto spare = [&](int v) {
        return std::any_of(ends[v].begin(), ends[v].end(), [&](int e) { return !used[e]; });
    };

    // The parts of the graph, a bare cycle first.
    std::vector<int> part(n + 1, 0);
    std::vector<std::vector<int>> parts;
    for (int v = 1; v <= n; ++v) {
        if (part[v] || ends[v].empty())
            continue;
        parts.emplace_back();
        std::vector<int> stack{v};
        part[v] = static_cast<int>(parts.size());
        while (!stack.empty()) {
            int u = stack.back();
            stack.pop_back();
            parts.back().push_back(u);
            for (int e : ends[u])
                for (int w : {a[e], b[e]})
                    if (!part[w]) {
                        part[w] = part[v];
                        stack.push_back(w);
                    }
        }
    }
    auto cycle = [&](const std::vector<int>& vertices) {
        return std::all_of(vertices.begin(), vertices.end(), [&](int v) {
            return ends[v].size() == 2 && ends[v][0] != ends[v][1];
        });
    };
    std::stable_partition(parts.begin(), parts.end(), cycle);

    std::vector<int> order;
    for (const auto& vertices : parts) {
        int root = *std::max_element(vertices.begin(), vertices.end(),
                                     [&](int u, int v) { return ends[u].size() < ends[v].size(); });
        std::vector<int> one = walk(root), two = walk(root);
        order.insert(order.end(), two.rbegin(), two.rend());
        order.insert(order.end(), one.begin(), one.end());
        for (bool more = true; more;) {
            more = false;
            for (int v : vertices)
                if (touched[v] && spare(v)) {
                    std::vector<int> trail = walk(v);
                    order.insert(order.end(), trail.begin(), trail.end());
                    more = true;
                }
        }
    }
    for (int i = 0; i < m; ++i)
        if (!used[i])
            order.push_back(i);

    std::vector<int> label(m);
    for (int k = 0; k < m; ++k)
        label[order[k]] = k + 1;
    std::string out = "YES\n";
    for (int i = 0; i < m; ++i)
        out += std::to_string(label[i]) + (i + 1 < m ? " " : "");
    std::cout << out << "\n";
}
