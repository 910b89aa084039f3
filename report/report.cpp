// judgekit-report: makes the page of a batch's results, RESULTS/results.html,
// from what judgekit-batch wrote in RESULTS: results.csv (a row a run
// judged), runs (every run of the batch), limits, folders (where the tasks
// are) and kept/ (each run's files).
//
// The page is one file that a browser opens from disk: no script, no font,
// no image, nothing fetched (its content security policy forbids any
// request), every name and text of a run escaped. On top, how far the batch
// is and its limits; then the matrix of verdicts, a row a solution and a
// column a task, beside the standings; a legend of the verdicts; per task,
// the CPU times of the solutions it accepted against the CPU limit; and a
// row a run with its whole verdict, an English reading of labelcheck's text
// and links to the run's kept files. With --running the page says the batch
// is under way and reloads itself every few seconds; judgekit-batch rewrites
// it as runs end. It is written to a temporary file beside it and renamed,
// so that a browser never reads half a page.
//
// Exit status: 0 the page was written; 2 it could not be (one line on
// standard error says why) or a bad call.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

enum Status { Written = 0, Failed = 2 };

const char* const Usage =
    "usage: judgekit-report [--running] [--] RESULTS\n"
    "Writes RESULTS/results.html, the page of the results judgekit-batch wrote in RESULTS.\n"
    "  --running   the batch is under way: the page says so and reloads itself\n";

[[noreturn]] void fail(const std::string& line)
{
    std::fprintf(stderr, "judgekit-report: %s\n", line.c_str());
    std::exit(Failed);
}

// The verdicts the judge gives, each with the word and the colour of its
// cells, and what it means for a reader who knows no judge; the last is a
// run not judged yet.
struct Kind {
    const char* verdict;
    const char* word;
    const char* style;  // its class in the page's style sheet
    const char* meaning;
};
constexpr Kind Kinds[] = {
    {"accepted", "OK", "ok", "labelcheck accepted its output.txt"},
    {"wrong answer", "WA", "wa", "labelcheck rejected its output.txt, or it wrote none"},
    {"run-time error", "RE", "re", "ended by a signal, or with an exit code other than 0"},
    {"time limit exceeded", "TL", "tl", "ended at the CPU time limit or the wall clock"},
    {"memory limit exceeded", "ML", "ml", "ended at the memory limit"},
    {"output limit exceeded", "OL", "ol", "wrote a file as large as the output limit"},
    {"judge error", "JE", "je", "could not be judged: its row says why"},
    {"not judged yet", "..", "pending", "no row yet: the batch has not judged it"},
};
constexpr int Accepted = 0, JudgeError = 6, Pending = 7, KindCount = 8;

int kindOf(const std::string& verdict)
{
    for (int k = 0; k < Pending; k++)
        if (verdict == Kinds[k].verdict)
            return k;
    return JudgeError;  // a verdict this page does not know is shown as one
}

// One run of the batch: its row of results.csv, when it has one.
struct Run {
    bool judged = false;
    std::map<std::string, std::string> field;  // column -> value
    int kind = Pending;
    double cpu = NAN;  // seconds; NAN when the row has none
};

// Reads a whole small file of the results; false when it is not there.
bool readFile(const std::string& path, std::string& bytes, bool needed)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = fd < 0 ? errno : 0;
        if (fd >= 0)
            close(fd);
        if (!needed && error == ENOENT)
            return false;
        fail("cannot read " + path + ": " + (error != 0 ? std::strerror(error) : "not a regular file"));
    }
    bytes.clear();
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, std::size_t(got));
    int error = errno;
    close(fd);
    if (got < 0)
        fail("cannot read " + path + ": " + std::strerror(error));
    return true;
}

// results.csv as the batch writes it: fields separated by commas, a field
// that holds a quote, a comma or a space at either end between quotes with
// its quotes doubled, a row a line.
std::vector<std::vector<std::string>> parseCsv(const std::string& bytes, const std::string& path)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, fieldStarted = false;
    long line = 1;
    for (std::size_t i = 0; i < bytes.size(); i++) {
        char c = bytes[i];
        if (quoted) {
            if (c != '"')
                field += c;
            else if (i + 1 < bytes.size() && bytes[i + 1] == '"')
                field += '"', i++;
            else
                quoted = false;
            continue;
        }
        if (c == '"' && field.empty() && !fieldStarted) {
            quoted = fieldStarted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
            fieldStarted = false;
        } else if (c == '\n') {
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
            fieldStarted = false;
            line++;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (quoted)
        fail(path + ": line " + std::to_string(line) + " ends inside a quoted field");
    if (fieldStarted || !row.empty())
        fail(path + ": the last line has no line feed: the file is cut short");
    return rows;
}

// The columns the page shows; results.csv may hold more.
const char* const Columns[] = {"solution", "task", "verdict", "detail", "exit", "limit", "labelcheck",
                               "cpu_seconds", "wall_seconds", "peak_kib", "box", "host"};

// A text as HTML text or an attribute's value.
std::string html(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A file name as one segment of a relative link: every byte but letters,
// digits and -._~ percent-encoded, so that no name can reach outside its
// folder or be read as a scheme, a query or a fragment.
std::string linkSegment(const std::string& name)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
    }
    return out;
}

std::string seconds(double value)
{
    if (std::isnan(value))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", value);
    return text;
}

std::string memory(const std::string& kib)
{
    char* end = nullptr;
    double value = std::strtod(kib.c_str(), &end);
    if (kib.empty() || *end != '\0' || !(value >= 0))
        return "-";
    char text[32];
    if (value < 1024)
        std::snprintf(text, sizeof text, "%.0f KiB", value);
    else if (value < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB", value / 1024);
    else
        std::snprintf(text, sizeof text, "%.2f GiB", value / (1024 * 1024));
    return text;
}

double number(const std::string& text)
{
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    return text.empty() || *end != '\0' || !(value >= 0) ? NAN : value;
}

// The limit that ended a run, as a cell names it.
std::string limitName(const std::string& limit)
{
    if (limit == "cpu-time") return "CPU limit";
    if (limit == "wall-time") return "wall clock limit";
    if (limit == "memory") return "memory limit";
    if (limit == "file-size") return "output limit";
    if (limit == "processes") return "processes limit";
    return "";
}

// labelcheck's code, out of a wrong answer's detail "(Pascal system error
// N): TEXT"; 0 for any other detail.
int labelcheckCode(const std::string& detail, std::string& text)
{
    const std::string Prefix = "(Pascal system error ";
    if (detail.compare(0, Prefix.size(), Prefix) != 0)
        return 0;
    std::size_t at = Prefix.size();
    int code = 0;
    while (at < detail.size() && detail[at] >= '0' && detail[at] <= '9' && code < 1000)
        code = code * 10 + (detail[at++] - '0');
    if (detail.compare(at, 3, "): ") != 0)
        return 0;
    text = detail.substr(at + 3);
    return code;
}

// The number in labelcheck's texts 4 and 6 (the count of labels, the
// vertex), after the padding of its field.
std::string numberIn(const std::string& text)
{
    std::size_t at = text.find_first_of("-0123456789");
    if (at == std::string::npos)
        return "?";
    std::size_t end = text.find_first_not_of("0123456789", at + 1);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A wrong answer's detail in English; labelcheck's own text stays beside it.
// EDGES is the task's m, or empty when the task cannot be read.
std::string gloss(const std::string& detail, const std::string& edges)
{
    std::string text;
    switch (labelcheckCode(detail, text)) {
    case 1: return "the first line of output.txt is wrong";
    case 2: return "a character output.txt may not hold";
    case 3: return edges.empty() ? "a label out of range" : "a label out of range (1 to " + edges + ")";
    case 4: return numberIn(text) + " labels for " + (edges.empty() ? "the task's" : edges) + " edges";
    case 5: return "repeated labels";
    case 6: return "coprimality broken at vertex " + numberIn(text);
    default: return "";
    }
}

// The task's m, read off its first line "n m" as labelcheck reads it; empty
// when the task cannot be read so.
std::string edgesOf(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "";
    struct stat info;
    char head[256];
    ssize_t got = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? read(fd, head, sizeof head - 1) : -1;
    close(fd);
    if (got <= 0)
        return "";
    head[got] = '\0';
    long n = 0, m = 0;
    char after = 0;
    if (std::sscanf(head, "%ld %ld%c", &n, &m, &after) < 2 || m < 0)
        return "";
    return std::to_string(m);
}

// The size of a kept file of a run, -1 when there is none.
long long keptSize(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return info.st_size;
}

std::string bytesText(long long size)
{
    if (size < 1024)
        return std::to_string(size) + " B";
    char text[32];
    std::snprintf(text, sizeof text, size < 1024 * 1024 ? "%.1f KiB" : "%.1f MiB",
                  double(size) / (size < 1024 * 1024 ? 1024 : 1024 * 1024));
    return text;
}

// The page's look: the colours of the verdicts carry their meaning, and each
// cell also says it in a word.
const char* const Style = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #1b1b1b; }
h1 { font-size: 1.5em; margin: 0 0 .2em; }
h2 { font-size: 1.2em; margin: 1.6em 0 .5em; }
p { margin: .3em 0; }
#status { font-weight: 600; }
.running #status { color: #8a5a00; }
table { border-collapse: collapse; }
th, td { border: 1px solid #c8c8c8; padding: .25em .5em; vertical-align: top; }
th { background: #f1f1f1; text-align: left; font-weight: 600; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.file { white-space: nowrap; }
.top { display: flex; flex-wrap: wrap; gap: 2em; align-items: flex-start; }
#matrix td { padding: 0; min-width: 6.5em; }
#matrix td a { display: block; padding: .25em .5em; color: inherit; text-decoration: none; }
#matrix td a:hover { outline: 2px solid #333; }
.word { font-weight: 700; }
.small { font-size: .85em; color: #333; }
.ok { background: #c6efce; } .wa { background: #ffc7ce; } .re { background: #ffd8a8; }
.tl { background: #d9c8f0; } .ml { background: #bcd7f5; } .ol { background: #fff2a8; }
.je { background: #b8b8b8; } .pending { background: #fff; color: #777; }
.swatch { width: 2.5em; }
.task { margin: .8em 0; }
.bars td { border: none; padding: .1em .4em; }
.track { width: 24em; background: #f1f1f1; border-right: 2px solid #b00; }
.bar { height: 1em; }
.cool { background: #4c9f5b; } .warm { background: #e0a030; } .hot { background: #c43c3c; }
#runs td { font-size: .9em; }
.original { color: #555; }
)";

// A batch as its results folder tells it.
struct Batch {
    std::string folder;
    bool running = false;
    std::map<std::string, std::map<std::string, Run>> runs;  // solution -> task -> run
    std::map<std::string, bool> tasks;                       // every task, in order
    std::size_t total = 0, judged = 0;
    std::map<std::string, std::string> limits;               // as RESULTS/limits writes them
    double cpuLimit = NAN;
    std::string tasksFolder;
};

// The lines of a file, without their line feeds.
std::vector<std::string> linesOf(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every run of the batch, judged or not: the batch's list of runs
// (solution, tab, task) and the rows of results.csv, by their columns'
// names.
void readRuns(Batch& batch)
{
    std::string bytes, csv = batch.folder + "/results.csv";
    if (readFile(batch.folder + "/runs", bytes, false))
        for (const std::string& line : linesOf(bytes))
            if (std::size_t tab = line.find('\t'); tab != std::string::npos) {
                batch.runs[line.substr(0, tab)][line.substr(tab + 1)];
                batch.tasks[line.substr(tab + 1)] = true;
            }
    readFile(csv, bytes, true);
    std::vector<std::vector<std::string>> rows = parseCsv(bytes, csv);
    if (rows.empty())
        fail(csv + " is empty: it has no line of column names");
    std::map<std::string, std::size_t> column;
    for (std::size_t c = 0; c < rows[0].size(); c++)
        column[rows[0][c]] = c;
    for (const char* name : Columns)
        if (column.count(name) == 0)
            fail(csv + " has no column " + name);
    for (std::size_t r = 1; r < rows.size(); r++) {
        if (rows[r].size() != rows[0].size())
            fail(csv + ": line " + std::to_string(r + 1) + " has " + std::to_string(rows[r].size()) + " fields, not " +
                 std::to_string(rows[0].size()));
        const std::string& task = rows[r][column["task"]];
        Run& run = batch.runs[rows[r][column["solution"]]][task];
        batch.tasks[task] = true;
        run.judged = true;
        for (const char* name : Columns)
            run.field[name] = rows[r][column[name]];
        run.kind = kindOf(run.field["verdict"]);
        run.cpu = number(run.field["cpu_seconds"]);
    }
    for (const auto& [solution, its] : batch.runs) {
        batch.total += batch.tasks.size();
        for (const auto& [task, run] : its)
            batch.judged += run.judged;
    }
}

// The limits the batch judged with, and where its tasks are (the second of
// the two paths, each ended by a NUL).
void readLimits(Batch& batch)
{
    std::string bytes;
    if (readFile(batch.folder + "/limits", bytes, false))
        for (const std::string& line : linesOf(bytes))
            if (std::size_t equals = line.find('='); equals != std::string::npos)
                batch.limits[line.substr(0, equals)] = line.substr(equals + 1);
    if (batch.limits.count("cpu-time") != 0)
        batch.cpuLimit = number(batch.limits["cpu-time"]);
    if (readFile(batch.folder + "/folders", bytes, false))
        if (std::size_t first = bytes.find('\0'); first != std::string::npos && bytes.size() > first + 1)
            batch.tasksFolder = bytes.substr(first + 1, bytes.find('\0', first + 1) - first - 1);
}

// The run's anchor on the page, by the places of its solution and task.
struct Places {
    std::map<std::string, std::size_t> solution, task;
    std::string id(const std::string& s, const std::string& t) const
    {
        return "run-" + std::to_string(solution.at(s)) + "-" + std::to_string(task.at(t));
    }
};

const Run* runOf(const Batch& batch, const std::string& solution, const std::string& task)
{
    const auto& its = batch.runs.at(solution);
    auto found = its.find(task);
    return found == its.end() || !found->second.judged ? nullptr : &found->second;
}

std::string fieldOf(const Run& run, const char* name)
{
    auto found = run.field.find(name);
    return found == run.field.end() ? std::string() : found->second;
}

void writeHead(std::string& page, const Batch& batch)
{
    std::string status = std::to_string(batch.judged) + " of " + std::to_string(batch.total) + " runs, " +
                         (batch.running                   ? "running"
                          : batch.judged == batch.total ? "complete"
                                                        : "stopped: run the batch again to judge the rest");
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n";
    if (batch.running)
        page += "<meta http-equiv=\"refresh\" content=\"3\">\n";
    page += "<title>Results: " + html(status) + "</title>\n<style>" + std::string(Style) + "</style>\n</head>\n";
    page += std::string("<body class=\"") + (batch.running ? "running" : "done") + "\">\n<h1>Results</h1>\n";
    page += "<p id=\"status\">" + html(status) + "</p>\n";
    if (batch.limits.empty())
        return;
    page += "<p id=\"limits\">Limits of every run: ";
    const char* const Shown[][2] = {{"cpu-time", "CPU time %s s"}, {"wall-time", "wall clock %s s"},
                                    {"memory", "memory %s"}, {"output-size", "output %s"}, {"processes", "%s processes"}};
    const char* separator = "";
    for (const auto& [key, format] : Shown) {
        auto found = batch.limits.find(key);
        if (found == batch.limits.end())
            continue;
        std::string value = found->second;
        if (std::strcmp(key, "memory") == 0 || std::strcmp(key, "output-size") == 0)
            value = memory(std::to_string(number(value) / 1024));
        char text[160];
        std::snprintf(text, sizeof text, format, value.c_str());
        page += separator + html(text);
        separator = ", ";
    }
    auto box = batch.limits.find("box");
    if (box != batch.limits.end() && box->second == "none")
        page += "; run without the box";
    page += ".</p>\n";
}

// A row a solution, a column a task; each cell its run's verdict as a colour
// and a word, its CPU time and peak memory, the limit that ended it, and a
// link to its run's row.
void writeMatrix(std::string& page, const Batch& batch, const Places& places)
{
    page += "<div>\n<h2>Verdicts</h2>\n<table id=\"matrix\">\n<thead><tr><th>solution</th>";
    for (const auto& [task, ignored] : batch.tasks)
        page += "<th scope=\"col\">" + html(task) + "</th>";
    page += "</tr></thead>\n<tbody>\n";
    for (const auto& [solution, ignored] : batch.runs) {
        page += "<tr><th scope=\"row\">" + html(solution) + "</th>";
        for (const auto& [task, alsoIgnored] : batch.tasks) {
            std::string link = "<a href=\"#" + places.id(solution, task) + "\">";
            const Run* run = runOf(batch, solution, task);
            if (run == nullptr) {
                page += "<td class=\"pending\" title=\"not judged yet\">" + link + "<span class=\"word\">..</span></a></td>";
                continue;
            }
            const Kind& kind = Kinds[run->kind];
            std::string detail = fieldOf(*run, "detail"), word = kind.word, text;
            if (int code = labelcheckCode(detail, text))
                word += " " + std::to_string(code);
            std::string line = fieldOf(*run, "verdict") + (detail.empty() ? "" : ": " + detail);
            page += std::string("<td class=\"") + kind.style + "\" title=\"" + html(line) + "\">" + link +
                    "<span class=\"word\">" + html(word) + "</span>";
            if (run->kind != JudgeError)
                page += "<br><span class=\"small\">" + seconds(run->cpu) + " &middot; " +
                        memory(fieldOf(*run, "peak_kib")) + "</span>";
            std::string limit = limitName(fieldOf(*run, "limit"));
            if (!limit.empty())
                page += "<br><span class=\"small\">" + html(limit) + "</span>";
            page += "</a></td>";
        }
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n</div>\n";
}

// Tasks accepted, then the total CPU time of those runs, then the name; a
// solution shares its place with those equal to it on both.
void writeStandings(std::string& page, const Batch& batch)
{
    struct Standing {
        std::string solution;
        std::size_t accepted = 0, pending = 0;
        double total = 0, worst = 0;
    };
    std::vector<Standing> standings;
    for (const auto& [solution, ignored] : batch.runs) {
        Standing standing{solution};
        for (const auto& [task, alsoIgnored] : batch.tasks) {
            const Run* run = runOf(batch, solution, task);
            standing.pending += run == nullptr;
            if (run != nullptr && run->kind == Accepted) {
                double cpu = std::isnan(run->cpu) ? 0 : run->cpu;
                standing.accepted++;
                standing.total += cpu;
                standing.worst = std::max(standing.worst, cpu);
            }
        }
        standings.push_back(standing);
    }
    std::stable_sort(standings.begin(), standings.end(), [](const Standing& a, const Standing& b) {
        return a.accepted != b.accepted ? a.accepted > b.accepted : a.total < b.total;
    });
    page += "<div>\n<h2>Standings</h2>\n<table id=\"standings\">\n<thead><tr><th>place</th><th>solution</th>"
            "<th>tasks accepted</th><th>total CPU of those</th><th>worst CPU of those</th></tr></thead>\n<tbody>\n";
    std::size_t place = 0;
    for (std::size_t s = 0; s < standings.size(); s++) {
        const Standing& standing = standings[s];
        if (s == 0 || standings[s - 1].accepted != standing.accepted || standings[s - 1].total != standing.total)
            place = s + 1;
        std::string accepted = std::to_string(standing.accepted) + " of " + std::to_string(batch.tasks.size());
        if (standing.pending != 0)
            accepted += " (" + std::to_string(standing.pending) + " not judged yet)";
        page += "<tr><td class=\"num\">" + std::to_string(place) + "</td><td>" + html(standing.solution) +
                "</td><td class=\"num\">" + accepted + "</td><td class=\"num\">" +
                (standing.accepted ? seconds(standing.total) : "-") + "</td><td class=\"num\">" +
                (standing.accepted ? seconds(standing.worst) : "-") + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n</div>\n";
}

// A row a verdict, with how many runs ended so.
void writeLegend(std::string& page, const Batch& batch)
{
    std::size_t counts[KindCount] = {};
    for (const auto& [solution, ignored] : batch.runs)
        for (const auto& [task, alsoIgnored] : batch.tasks) {
            const Run* run = runOf(batch, solution, task);
            counts[run == nullptr ? Pending : run->kind]++;
        }
    page += "<h2>Legend</h2>\n<table id=\"legend\">\n<thead><tr><th>colour</th><th>word</th><th>verdict</th>"
            "<th>meaning</th><th>runs</th></tr></thead>\n<tbody>\n";
    for (int k = 0; k < KindCount; k++)
        page += std::string("<tr><td class=\"swatch ") + Kinds[k].style + "\"></td><td class=\"word\">" +
                Kinds[k].word + "</td><td>" + Kinds[k].verdict + "</td><td>" + Kinds[k].meaning +
                "</td><td class=\"num\">" + std::to_string(counts[k]) + "</td></tr>\n";
    page += "</tbody>\n</table>\n<p>A wrong answer's word carries labelcheck's code (WA 4). Under the times, a cell "
            "names the limit that ended the run. Each cell links to its run's row, below, and that to its files.</p>\n";
}

// Per task, the CPU times of the solutions it accepted against the CPU
// limit: a limit that the slowest correct solution nearly reaches fails it
// on a slower or busier machine.
void writeTimes(std::string& page, const Batch& batch)
{
    bool known = !std::isnan(batch.cpuLimit) && batch.cpuLimit > 0;
    double scale = known ? batch.cpuLimit : 0;
    if (!known)
        for (const auto& [solution, its] : batch.runs)
            for (const auto& [task, run] : its)
                if (run.judged && run.kind == Accepted && !std::isnan(run.cpu))
                    scale = std::max(scale, run.cpu);
    page += "<h2>CPU time of the accepted runs</h2>\n<p>Each bar is an accepted run's CPU time; the full width, "
            "ended by the red line, is ";
    page += known ? "the CPU limit, " + seconds(batch.cpuLimit) : "the slowest such run (no CPU limit is recorded)";
    page += ". Amber from half the limit, red from four fifths of it: a correct solution that close to the limit "
            "may fail it on a slower or busier machine.</p>\n<div id=\"times\">\n";
    for (const auto& [task, ignored] : batch.tasks) {
        std::vector<std::pair<double, std::string>> times;
        for (const auto& [solution, alsoIgnored] : batch.runs)
            if (const Run* run = runOf(batch, solution, task); run != nullptr && run->kind == Accepted)
                times.push_back({std::isnan(run->cpu) ? 0 : run->cpu, solution});
        std::stable_sort(times.begin(), times.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        page += "<div class=\"task\">\n<h3>" + html(task) + "</h3>\n<p>";
        if (times.empty()) {
            page += "No solution accepted.</p>\n</div>\n";
            continue;
        }
        page += "Accepted by " + std::to_string(times.size()) + " of " + std::to_string(batch.runs.size()) +
                "; the slowest took " + seconds(times[0].first);
        if (known) {
            char share[32];
            std::snprintf(share, sizeof share, "%.0f %%", 100 * times[0].first / batch.cpuLimit);
            page += " of " + seconds(batch.cpuLimit) + " (" + share + ")";
        }
        page += ".</p>\n<table class=\"bars\">\n";
        for (const auto& [cpu, solution] : times) {
            double ofLimit = known ? cpu / batch.cpuLimit : 0;
            char width[32];
            std::snprintf(width, sizeof width, "%.1f%%", scale > 0 ? 100 * std::min(1.0, cpu / scale) : 0.0);
            page += "<tr><td>" + html(solution) + "</td><td class=\"track\"><div class=\"bar " +
                    (ofLimit >= 0.8 ? "hot" : ofLimit >= 0.5 ? "warm" : "cool") + "\" style=\"width: " + width +
                    "\"></div></td><td class=\"num\">" + seconds(cpu) + "</td></tr>\n";
        }
        page += "</table>\n</div>\n";
    }
    page += "</div>\n";
}

// A row a run: all of its verdict, a wrong answer read in English beside
// labelcheck's text, and links to its kept files.
void writeRuns(std::string& page, const Batch& batch, const Places& places)
{
    page += "<h2>Runs</h2>\n<table id=\"runs\">\n<thead><tr><th>solution</th><th>task</th><th>verdict</th>"
            "<th>detail</th><th>exit</th><th>limit</th><th>CPU</th><th>wall clock</th><th>peak memory</th>"
            "<th>box</th><th>host</th><th>files</th></tr></thead>\n<tbody>\n";
    std::map<std::string, std::string> edges;  // task -> its m, read once
    for (const auto& [solution, ignored] : batch.runs)
        for (const auto& [task, alsoIgnored] : batch.tasks) {
            page += "<tr id=\"" + places.id(solution, task) + "\"><td>" + html(solution) + "</td><td>" + html(task) +
                    "</td>";
            const Run* run = runOf(batch, solution, task);
            if (run == nullptr) {
                page += "<td class=\"pending\">not judged yet</td><td colspan=\"9\"></td></tr>\n";
                continue;
            }
            std::string detail = fieldOf(*run, "detail"), text;
            page += std::string("<td class=\"") + Kinds[run->kind].style + "\">" + html(fieldOf(*run, "verdict")) +
                    "</td><td>";
            if (labelcheckCode(detail, text) != 0) {
                if (edges.count(task) == 0)
                    edges[task] = batch.tasksFolder.empty() ? "" : edgesOf(batch.tasksFolder + "/" + task);
                page += html(gloss(detail, edges[task])) + "<br><span class=\"original\">" + html(detail) + "</span>";
            } else {
                page += html(detail);
            }
            page += "</td><td>" + html(fieldOf(*run, "exit")) + "</td><td>" + html(fieldOf(*run, "limit")) +
                    "</td><td class=\"num\">" + seconds(run->cpu) + "</td><td class=\"num\">" +
                    seconds(number(fieldOf(*run, "wall_seconds"))) + "</td><td class=\"num\">" +
                    memory(fieldOf(*run, "peak_kib")) + "</td><td>" + html(fieldOf(*run, "box")) + "</td><td>" +
                    html(fieldOf(*run, "host")) + "</td><td>";
            std::string link = "kept/" + linkSegment(solution) + "/" + linkSegment(task) + "/";
            const char* separator = "";
            for (const char* file : {"output.txt", "stdout", "stderr", "measures", "verdict"}) {
                long long size = keptSize(batch.folder + "/kept/" + solution + "/" + task + "/" + file);
                if (size < 0)
                    continue;
                page += std::string(separator) + "<span class=\"file\"><a href=\"" + link + file + "\">" + file +
                        "</a> <span class=\"small\">(" + bytesText(size) + ")</span></span>";
                separator = " ";
            }
            page += "</td></tr>\n";
        }
    page += "</tbody>\n</table>\n";
}

// Written beside the page and renamed over it, so that a browser that
// reloads it reads the old page or the new one, whole.
void writePage(const std::string& folder, const std::string& page)
{
    std::string path = folder + "/results.html", temporary = folder + "/.results.html.XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        fail("cannot write " + path + ": " + std::strerror(errno));
    mode_t mask = umask(0);
    umask(mask);
    int error = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    for (std::size_t written = 0; error == 0 && written < page.size();) {
        ssize_t put = write(fd, page.data() + written, page.size() - written);
        if (put > 0)
            written += std::size_t(put);
        else if (put == 0 || errno != EINTR)
            error = put == 0 ? ENOSPC : errno;
    }
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(name.data(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(name.data());
        fail("cannot write " + path + ": " + std::strerror(error));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Under the caller's ulimit -f a write past it fails, and says so.
    std::signal(SIGXFSZ, SIG_IGN);
    Batch batch;
    int at = 1;
    if (at < argc && std::strcmp(argv[at], "--help") == 0) {
        std::fputs(Usage, stdout);
        return Written;
    }
    if (at < argc && std::strcmp(argv[at], "--running") == 0)
        batch.running = true, at++;
    if (at < argc && std::strcmp(argv[at], "--") == 0)
        at++;
    if (argc - at != 1 || argv[at][0] == '\0') {
        std::fputs(Usage, stderr);
        return Failed;
    }
    batch.folder = argv[at];
    struct stat info;
    if (stat(batch.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        fail("no results folder: " + batch.folder);

    readRuns(batch);
    readLimits(batch);
    Places places;
    for (const auto& [solution, ignored] : batch.runs)
        places.solution[solution] = places.solution.size();
    for (const auto& [task, ignored] : batch.tasks)
        places.task[task] = places.task.size();

    std::string page;
    writeHead(page, batch);
    page += "<div class=\"top\">\n";
    writeMatrix(page, batch, places);
    writeStandings(page, batch);
    page += "</div>\n";
    writeLegend(page, batch);
    writeTimes(page, batch);
    writeRuns(page, batch, places);
    page += "</body>\n</html>\n";
    writePage(batch.folder, page);
    return Written;
}
