// End-to-end tests of labelcheck. Each case writes input.txt and output.txt
// into a fresh folder, runs the real program there, and checks standard
// output, standard error and the exit status together.
//
// The expected verdict texts are made here from their Russian wording,
// converted to CP866 by the code page's own layout of the Cyrillic letters,
// so the program's byte escapes are checked against a source of their own,
// and as bytes: no case needs the C library to know CP866 (a minimal system
// or a cross sysroot has no such conversion). Where it does, one case checks
// the layout against it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "run_program.h"

using namespace std::string_literals;

namespace {

// CP866 keeps ASCII as it is and puts the Cyrillic letters in three runs:
// А to п (U+0410 to U+043F) at 0x80, р to я (U+0440 to U+044F) at 0xE0, and
// Ё, ё at 0xF0, 0xF1. Any other character is a fault of the test.
std::string cp866(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            continue;
        }
        if ((lead & 0xE0) != 0xC0 || i + 1 == utf8.size())
            throw std::runtime_error("not a Cyrillic letter in UTF-8: " + utf8);
        unsigned code = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
        if (code >= 0x410 && code <= 0x43F)
            out += static_cast<char>(0x80 + (code - 0x410));
        else if (code >= 0x440 && code <= 0x44F)
            out += static_cast<char>(0xE0 + (code - 0x440));
        else if (code == 0x401 || code == 0x451)
            out += static_cast<char>(code == 0x401 ? 0xF0 : 0xF1);
        else
            throw std::runtime_error("no CP866 byte for a character of " + utf8);
    }
    return out;
}

// A number as "%12ld" writes it.
std::string field12(long number)
{
    std::string digits = std::to_string(number);
    return std::string(digits.size() < 12 ? 12 - digits.size() : 0, ' ') + digits;
}

const std::string firstLineText = cp866("неверная первая строка выходного файла!\n");
const std::string badCharacterText = cp866("Неверный символ в выходном файле!\n");
const std::string outOfRangeText = cp866("номер рейса вне допустимого диапазона!\n");
const std::string repeatedText = cp866("Повторяющиеся номера рейсов!\n");

std::string countText(long count)
{
    return cp866("Неверное число рейсов ") + field12(count) + cp866(" в выходном файле!\n");
}

std::string vertexText(long vertex)
{
    return cp866("нарушение взаимной простоты у вершины ") + field12(vertex) + "\n";
}

struct Expect {
    std::string out;
    std::string err;
    int status;
};

Expect accepted() { return {"ok!\n", "", 0}; }
Expect rejected(int code, const std::string& text)
{
    return {text, "Pascal system error " + std::to_string(code) + "\n", 1};
}
Expect wrongFirstLine() { return rejected(1, firstLineText); }
Expect badCharacter() { return rejected(2, badCharacterText); }
Expect outOfRange() { return rejected(3, outOfRangeText); }
Expect wrongCount(long count) { return rejected(4, countText(count)); }
Expect repeated() { return rejected(5, repeatedText); }
Expect notCoprime(long vertex) { return rejected(6, vertexText(vertex)); }
Expect cannotJudge(const std::string& fault, const std::string& file = "input.txt")
{
    return {"", "labelcheck: cannot judge: " + file + ": " + fault + "\n", 2};
}

// What stands at a file's name in the run's folder.
struct File {
    enum Kind { Bytes, Missing, Folder, Fifo, Socket, Link, Sparse };
    Kind kind = Bytes;
    std::string bytes;  // the target of a link; what stands before a sparse file's hole
    off_t hole = 0;     // a sparse file's hole: zero bytes that take no room on disk
    std::string after;  // what follows the hole

    File(std::string b) : bytes(std::move(b)) {}
    File(const char* b) : bytes(b) {}
    File(Kind k) : kind(k) {}
    File(Kind k, std::string b) : kind(k), bytes(std::move(b)) {}
};

// A symbolic link to the given path.
File linkTo(const std::string& target) { return File(File::Link, target); }

// The bytes, then a hole of the given size, then the bytes after.
File sparse(const std::string& bytes, off_t hole, const std::string& after = "")
{
    File file(File::Sparse, bytes);
    file.hole = hole;
    file.after = after;
    return file;
}

constexpr off_t GiB = off_t{1} << 30;

struct Case {
    const char* name;
    File input;
    File output;
    Expect expect;
};

// A socket bound at path, left there when the socket is closed: no one
// listens.
void bindSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

void place(const kit::TempDir& dir, const std::string& name, const File& file)
{
    std::string path = dir.file(name);
    switch (file.kind) {
    case File::Bytes: dir.write(name, file.bytes); break;
    case File::Missing: break;
    case File::Folder: std::filesystem::create_directory(path); break;
    case File::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    case File::Socket: bindSocket(path); break;
    case File::Link: std::filesystem::create_symlink(file.bytes, path); break;
    case File::Sparse: {
        dir.write(name, file.bytes);
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(file.bytes.size()) + file.hole), 0);
        std::ofstream(path, std::ios::binary | std::ios::app) << file.after;
        break;
    }
    }
}

// A run that hangs, on a FIFO say, is killed after this and fails its case.
constexpr int HangSeconds = 30;

kit::RunResult judge(const File& input, const File& output, kit::RunOptions options = {},
                     std::vector<std::string> argv = {LABELCHECK})
{
    kit::TempDir dir;
    place(dir, "input.txt", input);
    place(dir, "output.txt", output);
    options.dir = dir.path();
    options.timeoutSeconds = HangSeconds;
    return kit::runProgram(argv, options);
}

// Tasks that many cases share.
const std::string triangle = "3 3\n1 2\n2 3\n3 1\n";
const std::string square = "4 4\n1 2\n2 3\n3 4\n4 1\n";

// A task of m copies of one edge.
std::string sameEdge(int n, int m, const std::string& edge)
{
    std::string task = std::to_string(n) + " " + std::to_string(m) + "\n";
    for (int k = 0; k < m; ++k)
        task += edge + "\n";
    return task;
}

// Two vertices joined by m edges: each vertex has one distinct neighbour, so
// any answer that passes the form tests is accepted.
std::string parallel(int m) { return sameEdge(2, m, "1 2"); }

std::string labels(int from, int to)
{
    std::string line;
    for (int label = from; label <= to; ++label) {
        if (label > from)
            line += ' ';
        line += std::to_string(label);
    }
    return line;
}

std::string answer(const std::string& line) { return "YES\n" + line + "\n"; }

std::string spaces(int count) { return std::string(count, ' '); }

std::string repeat(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

class LabelcheckTable : public testing::TestWithParam<Case> {};

TEST_P(LabelcheckTable, Run)
{
    const Case& c = GetParam();
    // A link without a target stands for a device this machine lacks.
    if (c.input.kind == File::Link && c.input.bytes.empty())
        GTEST_SKIP() << "no such device on this machine";
    kit::RunResult run = judge(c.input, c.output);
    ASSERT_FALSE(run.timedOut) << "still running after " << HangSeconds << " s";
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(kit::visible(run.out), kit::visible(c.expect.out));
    EXPECT_EQ(run.err, c.expect.err);
    EXPECT_EQ(run.exitCode, c.expect.status);
}

// A case shows as its name, in gtest's output and in the ctest name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Verdicts, LabelcheckTable, testing::Values(
    Case{"accepted", triangle, answer("1 2 3"), accepted()},
    Case{"v1_lower_case_yes", triangle, "yes\n1 2 3\n", wrongFirstLine()},
    Case{"v2_letter", triangle, answer("1 2 x"), badCharacter()},
    Case{"v3_negative", triangle, answer("1 -2 3"), outOfRange()},
    Case{"v4_two_labels", triangle, answer("1 2"), wrongCount(2)},
    Case{"v5_repeat", triangle, answer("1 2 2"), repeated()},
    Case{"v6_square", square, answer("1 3 2 4"), notCoprime(4)},
    // Vertex 17 alone has two neighbours, both through even labels.
    Case{"v6_vertex_17", "17 4\n17 1\n17 2\n3 4\n5 6\n", answer("2 4 1 3"), notCoprime(17)}));

INSTANTIATE_TEST_SUITE_P(FirstLine, LabelcheckTable, testing::Values(
    Case{"crlf", triangle, "YES\r\n1 2 3\n", wrongFirstLine()},
    Case{"trailing_space", triangle, "YES \n1 2 3\n", wrongFirstLine()},
    Case{"leading_space", triangle, " YES\n1 2 3\n", wrongFirstLine()},
    Case{"byte_order_mark", triangle, "\xEF\xBB\xBFYES\n1 2 3\n", wrongFirstLine()},
    Case{"doubled", triangle, "YESYES\n1 2 3\n", wrongFirstLine()},
    Case{"short", triangle, "YE\n1 2 3\n", wrongFirstLine()},
    Case{"empty_file", triangle, "", wrongFirstLine()},
    Case{"longer_than_a_piece", triangle, "YES" + std::string(300, ' ') + "\n1 2 3\n", wrongFirstLine()},
    Case{"yes_then_zero_byte", triangle, "YES\0\n1 2 3\n"s, wrongFirstLine()},
    Case{"yes_alone_no_edges", "0 0\n", "YES", accepted()},
    Case{"yes_line_no_edges", "0 0\n", "YES\n", accepted()},
    Case{"yes_alone_three_edges", triangle, "YES", wrongCount(0)},
    Case{"missing_answer", triangle, File::Missing, wrongFirstLine()},
    Case{"answer_is_a_folder", triangle, File::Folder, wrongFirstLine()}));

INSTANTIATE_TEST_SUITE_P(LabelLine, LabelcheckTable, testing::Values(
    Case{"runs_of_spaces", triangle, answer("1  2   3"), accepted()},
    Case{"trailing_spaces", triangle, answer("1 2 3   "), accepted()},
    Case{"no_final_line_feed", triangle, "YES\n1 2 3", accepted()},
    Case{"third_line_not_read", triangle, "YES\n1 2 3\n1 1\n", accepted()},
    Case{"leading_space_is_label_0", triangle, answer(" 1 2 3"), outOfRange()},
    Case{"spaces_only", triangle, answer("   "), outOfRange()},
    // One space and no line feed: the line still begins with an empty label.
    // With m = 0 a lost label would pass, with m = 1 it would be counted short.
    Case{"one_space_alone_is_label_0_no_edges", "0 0\n", "YES\n ", outOfRange()},
    Case{"one_space_alone_is_label_0_one_edge", "1 1\n1 1\n", "YES\n ", outOfRange()},
    Case{"empty_line", triangle, answer(""), wrongCount(0)},
    Case{"labels_on_third_line", triangle, "YES\n\n1 2 3\n", wrongCount(0)},
    Case{"tab_does_not_separate", triangle, answer("1\t2 3"), wrongCount(2)},
    Case{"carriage_return_after_number", triangle, "YES\n1 2 3\r\n", accepted()},
    Case{"carriage_return_alone", triangle, "YES\n1 2 3 \r\n", outOfRange()},
    Case{"tab_only_token", triangle, answer("1 2 \t"), outOfRange()},
    Case{"tab_before_number", triangle, answer("1 2 \t3"), accepted()},
    Case{"letters_after_number", triangle, answer("1 2 3abc"), accepted()},
    Case{"plus_signs", triangle, answer("+1 +2 +3"), accepted()},
    Case{"leading_zeros", triangle, answer("001 02 3"), accepted()},
    Case{"hex_reads_as_0", triangle, answer("0x1 2 3"), outOfRange()},
    Case{"minus_zero", triangle, answer("-0 1 2"), outOfRange()},
    Case{"above_m", triangle, answer("1 2 4"), outOfRange()},
    Case{"sign_alone", triangle, answer("1 2 +"), badCharacter()},
    Case{"minus_alone", triangle, answer("1 2 -"), badCharacter()},
    Case{"two_signs", triangle, answer("1 2 +-3"), badCharacter()},
    Case{"sign_then_tab", triangle, answer("1 2 +\t3"), badCharacter()},
    Case{"point_first", triangle, answer("1 2 .3"), badCharacter()},
    Case{"int32_max", triangle, answer("1 2 2147483647"), outOfRange()},
    // Numbers that wrap to a valid label in 32 or 64 bits.
    Case{"wraps_to_3_in_32_bits", triangle, answer("1 2 4294967299"), outOfRange()},
    Case{"negative_wraps_to_3", triangle, answer("1 2 -4294967293"), outOfRange()},
    Case{"wraps_to_3_in_64_bits", triangle, answer("1 2 18446744073709551619"), outOfRange()}));

// Where an answer has several faults, the one tested first is reported.
INSTANTIATE_TEST_SUITE_P(Order, LabelcheckTable, testing::Values(
    Case{"bad_token_before_count", triangle, answer("1 x"), badCharacter()},
    Case{"range_before_count", triangle, answer("1 5"), outOfRange()},
    Case{"count_before_repeat", triangle, answer("1 1"), wrongCount(2)},
    Case{"four_labels", triangle, answer("1 2 3 1"), wrongCount(4)},
    Case{"fourth_label_bad", triangle, answer("1 2 3 x"), badCharacter()},
    Case{"first_bad_token_wins_range", triangle, answer("5 x 1"), outOfRange()},
    Case{"first_bad_token_wins_character", triangle, answer("x 5 1"), badCharacter()},
    Case{"first_line_before_labels", triangle, "no\n1 x\n", wrongFirstLine()},
    Case{"repeat_before_coprimality", square, answer("2 2 4 1"), repeated()},
    // A broken edge record is read only after the form tests.
    Case{"first_line_before_broken_edge", "3 3\n1 2\n2 x\n", "NO\n", wrongFirstLine()},
    Case{"label_before_broken_edge", "3 3\n1 2\n2 9\n", answer("1 2 x"), badCharacter()},
    Case{"count_before_missing_edge", "3 3\n1 2\n", answer("1 2"), wrongCount(2)},
    Case{"repeat_before_missing_edge", "3 3\n1 2\n", answer("1 2 2"), repeated()}));

INSTANTIATE_TEST_SUITE_P(Coprimality, LabelcheckTable, testing::Values(
    Case{"no_vertices_no_edges", "0 0\n", answer(""), accepted()},
    Case{"vertices_without_edges", "5 0\n", "YES\n", accepted()},
    Case{"single_edge", "2 1\n1 2\n", answer("1"), accepted()},
    Case{"two_edges_one_neighbour", "2 2\n1 2\n1 2\n", answer("2 1"), accepted()},
    Case{"two_loops_one_neighbour", "1 2\n1 1\n1 1\n", answer("2 1"), accepted()},
    // At vertex 1 the neighbour 2 counts with edge 1 (label 2), not edge 3.
    Case{"first_edge_to_a_neighbour", "3 4\n1 2\n1 3\n2 1\n2 3\n", answer("2 4 1 3"), notCoprime(1)},
    Case{"loop_is_own_neighbour", "2 4\n1 1\n1 2\n2 2\n2 1\n", answer("2 4 1 3"), notCoprime(1)},
    // The label 1 stands on a second edge to the same neighbour: not counted.
    Case{"repeated_edge_label_unused", "3 4\n1 2\n1 2\n1 3\n2 3\n", answer("2 1 4 3"), notCoprime(1)},
    // Vertices 3 and 5 both fail; the smaller is reported.
    Case{"smallest_failing_vertex", "6 6\n3 1\n3 2\n5 4\n5 6\n1 2\n4 6\n", answer("2 4 3 6 1 5"),
         notCoprime(3)},
    Case{"largest_task", sameEdge(50, 1500, "49 50"), answer(labels(1, 1500)), accepted()}));

INSTANTIATE_TEST_SUITE_P(TaskFile, LabelcheckTable, testing::Values(
    Case{"crlf_lines", "4 4\r\n1 2\r\n2 3\r\n3 4\r\n4 1\r\n", answer("1 3 2 4"), notCoprime(4)},
    Case{"header_on_two_lines", "4\n4\n1 2\n2 3\n3 4\n4 1\n", answer("1 3 2 4"), notCoprime(4)},
    Case{"blank_lines_split_records_extra_columns",
         "4 4 square\n\n1 2\n\n2\n3\n3 4 x y\n4 1 9 9\n", answer("1 3 2 4"), notCoprime(4)},
    Case{"nothing_after_the_records_is_read", triangle + "x y z\n", answer("1 2 3"), accepted()},
    Case{"missing", File::Missing, answer("1 2 3"), cannotJudge("No such file or directory")},
    Case{"folder", File::Folder, answer("1 2 3"), cannotJudge("Is a directory")},
    Case{"empty", "", answer("1 2 3"), cannotJudge("the header does not hold two integers")},
    Case{"header_one_number", "3\n", answer("1 2 3"), cannotJudge("the header does not hold two integers")},
    Case{"header_not_a_number", "x 3\n", answer(""), cannotJudge("the header does not hold two integers")},
    Case{"n_51", "51 0\n", answer(""), cannotJudge("n = 51 is outside 0..50")},
    Case{"n_negative", "-1 0\n", answer(""), cannotJudge("n = -1 is outside 0..50")},
    Case{"n_wraps_to_3_in_32_bits", "4294967299 3\n", answer("1 2 3"),
         cannotJudge("n = 4294967299 is outside 0..50")},
    Case{"m_1501", "3 1501\n", answer(""), cannotJudge("m = 1501 is outside 0..1500")},
    Case{"m_negative", "3 -1\n", answer(""), cannotJudge("m = -1 is outside 0..1500")},
    // The header is judged before the answer file is looked at.
    Case{"header_fault_answer_missing", "51 0\n", File::Missing, cannotJudge("n = 51 is outside 0..50")},
    Case{"header_fault_answer_wrong", "3 1501\n", "NO\n", cannotJudge("m = 1501 is outside 0..1500")},
    Case{"edge_missing", "3 3\n1 2\n2 3\n", answer("1 2 3"), cannotJudge("edge 3 does not hold two integers")},
    Case{"edge_one_number", "3 3\n1 2\n2 3\n3", answer("1 2 3"),
         cannotJudge("edge 3 does not hold two integers")},
    Case{"edge_not_a_number", "3 3\n1 2\nx 3\n3 1\n", answer("1 2 3"),
         cannotJudge("edge 2 does not hold two integers")},
    Case{"vertex_0", "3 3\n1 2\n0 3\n3 1\n", answer("1 2 3"),
         cannotJudge("edge 2 joins vertex 0, outside 1..3")},
    Case{"vertex_above_n", "3 3\n1 2\n2 4\n3 1\n", answer("1 2 3"),
         cannotJudge("edge 2 joins vertex 4, outside 1..3")},
    Case{"vertex_51", "50 1\n1 51\n", answer("1"), cannotJudge("edge 1 joins vertex 51, outside 1..50")},
    Case{"vertex_wraps_to_1_in_32_bits", "3 3\n1 2\n2 3\n3 4294967297\n", answer("1 2 3"),
         cannotJudge("edge 3 joins vertex 4294967297, outside 1..3")},
    Case{"edge_without_vertices", "0 1\n1 1\n", answer("1"), cannotJudge("edge 1 joins vertex 1, outside 1..0")}));

// The label line is read in pieces of 255 bytes; where a piece ends must not
// matter, and a token may be of any length.
INSTANTIATE_TEST_SUITE_P(LongLine, LabelcheckTable, testing::Values(
    // Spaces at characters 255 and 256 (and 510 and 511) of the line.
    Case{"spaces_across_first_piece_end", parallel(2), answer("1" + spaces(299) + "2"), accepted()},
    Case{"spaces_across_second_piece_end", parallel(2), answer("1" + spaces(599) + "2"), accepted()},
    Case{"space_ends_first_piece", parallel(2), answer("1" + spaces(254) + "2"), accepted()},
    Case{"space_begins_second_piece", parallel(2), answer(std::string(254, '0') + "1" + spaces(9) + "2"),
         accepted()},
    // "0002" at characters 253 to 256, "0002" at 508 to 511.
    Case{"number_across_first_piece_end", parallel(2), answer("1" + spaces(251) + "0002"), accepted()},
    Case{"number_across_second_piece_end", parallel(2), answer("1" + spaces(506) + "0002"), accepted()},
    Case{"labels_across_many_pieces", parallel(1500), answer(labels(1, 1500)), accepted()},
    Case{"zeros_then_1", parallel(1), answer(std::string(300, '0') + "1"), accepted()},
    Case{"signed_zeros_then_1", parallel(1), answer("+" + std::string(300, '0') + "1"), accepted()},
    Case{"tabs_then_1", parallel(1), answer(std::string(300, '\t') + "1"), accepted()},
    Case{"1_then_letters", parallel(1), answer("1" + std::string(300, 'x')), accepted()},
    Case{"300_digits", parallel(1), answer("1" + std::string(299, '0')), outOfRange()},
    Case{"300_nines", parallel(1), answer(std::string(300, '9')), outOfRange()},
    Case{"minus_300_zeros", parallel(1), answer("-" + std::string(300, '0')), outOfRange()},
    Case{"300_letters", parallel(1), answer(std::string(300, 'x')), badCharacter()},
    // More labels than the table holds: each is still tested, then counted.
    Case{"one_label_too_many", parallel(1500), answer(labels(1, 1500) + " 1"), wrongCount(1501)},
    Case{"thousands_too_many", parallel(3), answer(labels(1, 3) + repeat(" 2", 3000)), wrongCount(3003)},
    Case{"surplus_label_bad", parallel(1500), answer(labels(1, 1500) + " 1 1 x"), badCharacter()},
    Case{"surplus_label_out_of_range", parallel(1500), answer(labels(1, 1500) + " 1 1501"), outOfRange()}));

// A zero byte is an ordinary byte, and no byte of the label line is dropped.
INSTANTIATE_TEST_SUITE_P(ZeroByte, LabelcheckTable, testing::Values(
    Case{"token_starts_with_it", triangle, answer("1 \0 3"s), badCharacter()},
    Case{"after_a_tab", triangle, answer("1 \t\0 3"s), badCharacter()},
    Case{"line_starts_with_it", parallel(1), answer("\0"s), badCharacter()},
    Case{"ends_the_number", triangle, answer("1\0 2 3"s), accepted()},
    Case{"rest_of_line_still_read", triangle, answer("1 2\0junk 3"s), accepted()},
    Case{"rest_of_piece_still_counted", triangle, answer("1 2\0 3 3"s), wrongCount(4)}));

// The label line is read in blocks of 65536 bytes, and lines of plain labels
// are judged 64 bytes at a time with a fast path that hands anything unusual
// to the exact reading. Where a block ends, and which way a token is read,
// must change nothing. Counts of tokens (verdict 4) show that each token was
// taken once and whole.
constexpr size_t Block = 65536;

// Labels "1 " filling the given number of bytes (even) of the label line.
std::string ones(size_t bytes) { return repeat("1 ", static_cast<int>(bytes / 2)); }

// Labels "1 " filling the label line up to the given offset (even) of the
// file: blocks are counted from the file's start, and "YES\n" takes its
// first 4 bytes.
std::string onesTo(size_t offset) { return ones(offset - 4); }

// A token between 50 labels on either side: the fast path looks at it.
std::string amid(const std::string& token) { return ones(100) + token + " " + ones(100); }

// Labels 1..1500 forty times over: a line some 250 KB long whose every label
// is tested before the count.
std::string fortyTimes() { return repeat(labels(1, 1500) + " ", 40); }

INSTANTIATE_TEST_SUITE_P(Blocks, LabelcheckTable, testing::Values(
    // "1500" at bytes 65534..65537 of the file: a split would read 15 and 0,
    // or count one more.
    Case{"label_across_block_end", parallel(1500), answer(onesTo(Block - 2) + "1500 " + ones(200)), wrongCount(32866)},
    Case{"label_above_m_across_block_end", parallel(1500), answer(onesTo(Block - 2) + "1501 " + ones(200)),
         outOfRange()},
    Case{"zeros_across_block_end", parallel(1500), answer(onesTo(Block - 2) + "0001 " + ones(200)), wrongCount(32866)},
    Case{"label_ends_block", parallel(1500), answer(onesTo(Block - 4) + "1500 " + ones(200)), wrongCount(32865)},
    Case{"label_begins_block", parallel(1500), answer(onesTo(Block) + "1500 " + ones(200)), wrongCount(32867)},
    Case{"spaces_across_block_end", parallel(1500), answer(onesTo(Block - 2) + spaces(10) + ones(200)),
         wrongCount(32865)},
    Case{"token_over_three_blocks", parallel(1500),
         answer(onesTo(Block - 2) + std::string(2 * Block, '0') + "1 " + ones(200)), wrongCount(32866)},
    Case{"token_over_three_blocks_above_m", parallel(1500),
         answer(onesTo(Block - 2) + std::string(2 * Block, '0') + "1501 " + ones(200)), outOfRange()},
    // Unusual bytes at the first byte of the second block, or just before it.
    Case{"letter_begins_block", parallel(1500), answer(onesTo(Block) + "x " + ones(200)), badCharacter()},
    Case{"letter_ends_block", parallel(1500), answer(onesTo(Block - 2) + "1x " + ones(200)), wrongCount(32866)},
    Case{"tab_begins_block", parallel(1500), answer(onesTo(Block) + "\t1 " + ones(200)), wrongCount(32867)},
    Case{"zero_byte_begins_block", parallel(1500), answer(onesTo(Block - 2) + "12\0" "3 "s + ones(200)),
         wrongCount(32866)},
    Case{"minus_begins_block", parallel(1500), answer(onesTo(Block) + "-1 " + ones(200)), outOfRange()},
    Case{"plus_begins_block", parallel(1500), answer(onesTo(Block) + "+1 " + ones(200)), wrongCount(32867)},
    Case{"carriage_return_begins_block", parallel(1500), answer(onesTo(Block - 2) + "11\r " + ones(200)),
         wrongCount(32866)},
    // Where the line ends, at a line feed or at the end of the file.
    Case{"line_feed_begins_block", parallel(1500), answer(onesTo(Block - 2) + "11") + "x\n", wrongCount(32766)},
    Case{"line_feed_ends_block", parallel(1500), answer(onesTo(Block - 2) + "1") + "x\n", wrongCount(32766)},
    Case{"line_feed_second_in_block", parallel(1500), answer(onesTo(Block) + "1") + "x\n", wrongCount(32767)},
    Case{"file_ends_with_block", parallel(1500), "YES\n" + onesTo(Block - 2) + "11", wrongCount(32766)},
    Case{"file_ends_with_block_after_space", parallel(1500), "YES\n" + onesTo(Block), wrongCount(32766)},
    Case{"file_ends_one_into_block", parallel(1500), "YES\n" + onesTo(Block) + "1", wrongCount(32767)},
    Case{"file_ends_with_second_block", parallel(1500), "YES\n" + onesTo(2 * Block - 2) + "11", wrongCount(65534)},
    Case{"file_ends_with_block_label_above_m", parallel(1500), "YES\n" + onesTo(Block - 4) + "1501", outOfRange()}));

// Tokens the fast path must leave to the exact reading: more digits than m
// has, leading zeros, a label of 0.
INSTANTIATE_TEST_SUITE_P(LongTokens, LabelcheckTable, testing::Values(
    Case{"plain_4_digits", parallel(1500), answer(amid("1500")), wrongCount(101)},
    Case{"plain_4_digits_above_m", parallel(1500), answer(amid("1501")), outOfRange()},
    Case{"plain_4_digits_far_above_m", parallel(1500), answer(amid("9999")), outOfRange()},
    // Above m by its first digit only: its last three are not above m's.
    Case{"plain_4_digits_above_m_by_first_digit", parallel(1500), answer(amid("2000")), outOfRange()},
    // Tokens longer than a window, then short labels: the exact reading
    // passes over the long token and the fast path takes the labels after it.
    Case{"window_long_token_then_labels", parallel(1500),
         answer(repeat(ones(100) + "1" + std::string(64, 'x') + " ", 3) + ones(62)), wrongCount(184)},
    Case{"window_long_token_then_label_above_m", parallel(1500),
         answer(ones(100) + "1" + std::string(64, 'x') + " " + ones(20) + "1501 " + ones(100)), outOfRange()},
    Case{"window_long_token_then_letter", parallel(1500),
         answer(ones(100) + "1" + std::string(100, 'x') + " " + ones(20) + "x " + ones(100)), badCharacter()},
    // A token of exactly a window's length: the space after it is the first
    // byte past the window, and the label after it stays a label of its own.
    Case{"window_token_then_space_at_first_byte_past", parallel(3), answer("1" + std::string(63, 'x') + " 2 3"),
         accepted()},
    Case{"window_of_tabs_then_labels", parallel(1500),
         answer(repeat(std::string(64, '\t') + "1 " + ones(62), 3)), wrongCount(96)},
    // White space, a sign and zeros longer than a window before a number.
    Case{"window_of_zeros_then_labels", parallel(1500),
         answer(repeat(std::string(70, '0') + "1 " + ones(62), 3)), wrongCount(96)},
    Case{"windows_of_tabs_sign_zeros_then_label", parallel(1500),
         answer(ones(100) + std::string(70, '\t') + "+" + std::string(70, '0') + "1499x " + ones(100)),
         wrongCount(101)},
    Case{"window_of_tabs_then_space", parallel(1500), answer(ones(100) + std::string(70, '\t') + " " + ones(100)),
         outOfRange()},
    Case{"window_of_tabs_then_minus", parallel(1500), answer(ones(100) + std::string(70, '\t') + "-1 " + ones(100)),
         outOfRange()},
    Case{"window_of_zeros_then_letter", parallel(1500), answer(ones(100) + std::string(70, '0') + "x " + ones(100)),
         outOfRange()},
    Case{"window_of_zeros_then_label_above_m", parallel(1500),
         answer(ones(100) + std::string(70, '0') + "1501 " + ones(100)), outOfRange()},
    Case{"digits_10_int32_max", parallel(1500), answer(amid("2147483647")), outOfRange()},
    Case{"digits_10_wraps_to_1", parallel(1500), answer(amid("4294967297")), outOfRange()},
    Case{"digits_11", parallel(1500), answer(amid("10000001500")), outOfRange()},
    Case{"digits_11_leading_zeros", parallel(1500), answer(amid("00000001500")), wrongCount(101)},
    Case{"digits_12", parallel(1500), answer(amid("100000000001")), outOfRange()},
    Case{"digits_12_leading_zeros", parallel(1500), answer(amid("000000000001")), wrongCount(101)},
    Case{"digits_12_wraps_to_1", parallel(1500), answer(amid("004294967297")), outOfRange()},
    Case{"digits_5", parallel(1500), answer(amid("15000")), outOfRange()},
    Case{"digits_5_leading_zero", parallel(1500), answer(amid("01500")), wrongCount(101)},
    Case{"leading_zeros_above_m", parallel(1500), answer(amid("0001501")), outOfRange()},
    Case{"leading_zero_short", parallel(1500), answer(amid("01")), wrongCount(101)},
    Case{"zero", parallel(1500), answer(amid("0")), outOfRange()},
    Case{"zeros_2", parallel(1500), answer(amid("00")), outOfRange()},
    Case{"zeros_4", parallel(1500), answer(amid("0000")), outOfRange()},
    Case{"zeros_5", parallel(1500), answer(amid("00000")), outOfRange()},
    // m of fewer digits: labels as long as m's are compared with it.
    Case{"m_9_label_10", parallel(9), answer(amid("10")), outOfRange()},
    Case{"m_9_label_9", parallel(9), answer(amid("9")), wrongCount(101)},
    Case{"m_99_label_100", parallel(99), answer(amid("100")), outOfRange()},
    Case{"m_100_label_100", parallel(100), answer(amid("100")), wrongCount(101)},
    Case{"m_100_label_101", parallel(100), answer(amid("101")), outOfRange()},
    Case{"m_0_any_label", parallel(0), answer(ones(200)), outOfRange()},
    // With m = 0 no number is a label, however few its digits: the windows
    // must refuse even labels far apart, with no digit after them to make
    // them look long. The spaces after them keep every label out of the
    // line's last bytes, which the exact reading reads.
    Case{"m_0_labels_far_apart", parallel(0), answer(repeat("1    ", 40) + spaces(70)), outOfRange()}));

// Bytes other than digits and spaces among plain labels: the fast path must
// hand each to the exact reading.
INSTANTIATE_TEST_SUITE_P(UnusualBytes, LabelcheckTable, testing::Values(
    Case{"tab_alone", parallel(1500), answer(amid("\t")), outOfRange()},
    Case{"tab_before_label", parallel(1500), answer(amid("\t7")), wrongCount(101)},
    Case{"carriage_return_alone", parallel(1500), answer(amid("\r")), outOfRange()},
    Case{"zero_byte_alone", parallel(1500), answer(amid("\0"s)), badCharacter()},
    Case{"zero_byte_after_label", parallel(1500), answer(amid("7\0"s)), wrongCount(101)},
    Case{"byte_0x80", parallel(1500), answer(amid("\x80")), badCharacter()},
    Case{"byte_0xff", parallel(1500), answer(amid("\xff")), badCharacter()},
    Case{"byte_0xff_after_label", parallel(1500), answer(amid("7\xff")), wrongCount(101)},
    Case{"slash_below_digits", parallel(1500), answer(amid("/")), badCharacter()},
    Case{"colon_above_digits", parallel(1500), answer(amid(":")), badCharacter()},
    Case{"plus", parallel(1500), answer(amid("+7")), wrongCount(101)},
    Case{"form_feed_before_label", parallel(1500), answer(amid("\f1")), wrongCount(101)},
    Case{"form_feed_alone", parallel(1500), answer(amid("\f")), outOfRange()},
    Case{"minus", parallel(1500), answer(amid("-7")), outOfRange()}));

// More labels than the table holds: each is still tested in turn, and a bad
// one anywhere comes before the count.
INSTANTIATE_TEST_SUITE_P(ManyLabels, LabelcheckTable, testing::Values(
    Case{"all_counted", parallel(1500), answer(fortyTimes() + "1"), wrongCount(60001)},
    Case{"all_counted_no_line_feed", parallel(1500), "YES\n" + fortyTimes() + "1", wrongCount(60001)},
    Case{"late_letter", parallel(1500), answer(fortyTimes() + "x " + ones(200)), badCharacter()},
    Case{"late_above_m", parallel(1500), answer(fortyTimes() + "1501 " + ones(200)), outOfRange()},
    Case{"late_zero", parallel(1500), answer(fortyTimes() + "0 " + ones(200)), outOfRange()},
    Case{"late_negative", parallel(1500), answer(fortyTimes() + "-5 " + ones(200)), outOfRange()},
    Case{"late_wraps_to_1", parallel(1500), answer(fortyTimes() + "4294967297 " + ones(200)), outOfRange()},
    Case{"late_tab_alone", parallel(1500), answer(fortyTimes() + "\t " + ones(200)), outOfRange()},
    Case{"last_token_letter", parallel(1500), answer(fortyTimes() + "1 x"), badCharacter()},
    Case{"last_token_above_m", parallel(1500), "YES\n" + fortyTimes() + "1 1501", outOfRange()},
    Case{"letter_after_range_fault", parallel(1500), answer(fortyTimes() + "1501 x " + ones(200)), outOfRange()},
    Case{"range_fault_after_letter", parallel(1500), answer(fortyTimes() + "x 1501 " + ones(200)), badCharacter()}));

// What a hostile solution may leave at output.txt instead of an answer, and
// answers whose label decides its verdict long before its token ends. Each
// must end at once: a FIFO without a writer would block for ever, a device
// or a sparse file of a terabyte would take hours to read.
const std::string oneEdge = "1 1\n1 1\n";
const std::string sampleAnswer = std::string(LABELCHECK_SAMPLE) + "/accepted/output.txt";

INSTANTIATE_TEST_SUITE_P(HostileAnswer, LabelcheckTable, testing::Values(
    Case{"fifo_without_writer", triangle, File::Fifo, wrongFirstLine()},
    Case{"socket", triangle, File::Socket, wrongFirstLine()},
    Case{"link_to_dev_zero", triangle, linkTo("/dev/zero"), wrongFirstLine()},
    Case{"link_to_dev_null", triangle, linkTo("/dev/null"), wrongFirstLine()},
    Case{"link_to_a_folder", triangle, linkTo("/"), wrongFirstLine()},
    Case{"link_to_a_regular_file_is_followed", kit::readFile(LABELCHECK_SAMPLE "/accepted/input.txt"),
         linkTo(sampleAnswer), accepted()},
    Case{"dangling_link", triangle, linkTo("nowhere"), wrongFirstLine()},
    // 1 GB holes: zero bytes that take no room on disk and need not be read.
    Case{"hole_at_first_line", triangle, sparse("YE", GiB), wrongFirstLine()},
    Case{"hole_after_yes", oneEdge, sparse("YES\n", GiB), badCharacter()},
    Case{"hole_after_label", oneEdge, sparse("YES\n1", GiB), accepted()},
    Case{"hole_after_label_then_labels", parallel(3), sparse("YES\n1", GiB, "x 2 3\n"), accepted()},
    Case{"hole_after_label_then_bad_label", parallel(3), sparse("YES\n1", GiB, "x 2 y\n"), badCharacter()},
    Case{"hole_after_label_then_line_end", parallel(3), sparse("YES\n1", GiB, "\n2 3\n"), wrongCount(1)},
    Case{"hole_after_label_above_m", "1 0\n", sparse("YES\n1", GiB), outOfRange()},
    Case{"hole_after_space", oneEdge, sparse("YES\n1 ", GiB), badCharacter()},
    Case{"hole_after_zero", oneEdge, sparse("YES\n0", GiB), outOfRange()},
    Case{"hole_after_sign", oneEdge, sparse("YES\n+", GiB), badCharacter()},
    Case{"hole_after_tab", oneEdge, sparse("YES\n\t", GiB), badCharacter()},
    // Tokens of real bytes over several blocks.
    Case{"digits_after_label", oneEdge, answer("1" + std::string(3 * Block, '9')), outOfRange()},
    Case{"digits_after_minus", oneEdge, answer("-" + std::string(3 * Block, '9')), outOfRange()},
    Case{"letters_after_sign", oneEdge, answer("+" + std::string(3 * Block, 'x')), badCharacter()},
    Case{"letters_alone", oneEdge, answer(std::string(3 * Block, 'x')), badCharacter()},
    Case{"letters_after_label", parallel(2), answer("1" + std::string(3 * Block, 'x') + " 2"), accepted()},
    Case{"zero_bytes_after_label", parallel(2), answer("1" + std::string(3 * Block, '\0') + " 2"), accepted()},
    Case{"zeros_then_label", oneEdge, answer(std::string(3 * Block, '0') + "1"), accepted()},
    Case{"sign_zeros_then_label", oneEdge, answer("+" + std::string(3 * Block, '0') + "1"), accepted()},
    Case{"zeros_then_label_above_m", oneEdge, answer(std::string(3 * Block, '0') + "2"), outOfRange()},
    Case{"zeros_only", oneEdge, answer(std::string(3 * Block, '0')), outOfRange()},
    Case{"tabs_then_label", oneEdge, answer(std::string(3 * Block, '\t') + "1"), accepted()},
    Case{"tabs_and_carriage_returns_only", oneEdge, answer(repeat("\t\r\v\f", static_cast<int>(Block))),
         outOfRange()},
    Case{"tabs_then_line_end", parallel(2), answer(std::string(3 * Block, '\t')) + "1 2\n", outOfRange()},
    Case{"spaces_after_label", oneEdge, answer("1" + spaces(3 * Block)), accepted()},
    Case{"spaces_only", oneEdge, answer(spaces(3 * Block)), outOfRange()}));

// The first block device of the machine, or "" where it has none.
std::string blockDevice()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error))
        if (entry.is_block_file(error))
            return entry.path().string();
    return "";
}

INSTANTIATE_TEST_SUITE_P(HostileTask, LabelcheckTable, testing::Values(
    Case{"fifo_without_writer", File::Fifo, answer("1 2 3"), cannotJudge("Is a FIFO")},
    Case{"socket", File::Socket, answer("1 2 3"), cannotJudge("Is a socket")},
    Case{"link_to_dev_zero", linkTo("/dev/zero"), answer("1 2 3"), cannotJudge("Is a character device")},
    Case{"link_to_block_device", linkTo(blockDevice()), answer("1 2 3"), cannotJudge("Is a block device")},
    Case{"dangling_link", linkTo("nowhere"), answer("1 2 3"), cannotJudge("No such file or directory")}));

// Files the checker cannot read. Root reads them all the same.
TEST(LabelcheckUnreadable, AnswerIsJudgedMissingTaskCannotBeJudged)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files without read permission";
    kit::TempDir dir;
    dir.write("input.txt", triangle);
    dir.write("output.txt", answer("1 2 3"));
    chmod(dir.file("output.txt").c_str(), 0);
    kit::RunOptions options;
    options.dir = dir.path();
    kit::RunResult run = kit::runProgram({LABELCHECK}, options);
    EXPECT_EQ(run.err, wrongFirstLine().err);
    EXPECT_EQ(run.exitCode, 1);

    chmod(dir.file("input.txt").c_str(), 0);
    run = kit::runProgram({LABELCHECK}, options);
    EXPECT_EQ(run.err, cannotJudge("Permission denied").err);
    EXPECT_EQ(run.exitCode, 2);
}

// Limits a judge sets with ulimit before it runs the checker. A write beyond
// the file-size limit fails and changes nothing; without a descriptor for
// each file the checker cannot judge, which is the judge's fault, never the
// answer's.
struct LimitCase {
    const char* name;
    const char* limit;  // a shell command run before the checker
    kit::Stdout stdoutTo;
    File output;
    Expect expect;
    bool fewDescriptors = false;  // only for the checker as shipped: no loader, no sanitizer runtime
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class LabelcheckLimits : public testing::TestWithParam<LimitCase> {};

// The test runner may hold descriptors past 2 open for its children (ctest
// passes on its log): the checker must start with the three standard ones
// alone, as a judge would start it.
void keepOwnDescriptors()
{
    std::vector<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.push_back(std::stoi(entry.path().filename().string()));
    for (int fd : open)
        if (fd > 2)
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

TEST_P(LabelcheckLimits, Run)
{
    const LimitCase& c = GetParam();
    if (c.fewDescriptors && !LABELCHECK_STATIC)
        GTEST_SKIP() << "the dynamic loader and the sanitizers need descriptors of their own";
    keepOwnDescriptors();
    kit::RunOptions options;
    options.stdoutTo = c.stdoutTo;
    kit::RunResult run =
        judge(triangle, c.output, options, {"/bin/sh", "-c", std::string(c.limit) + " && exec \"$0\"", LABELCHECK});
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(kit::visible(run.out), kit::visible(c.expect.out));
    EXPECT_EQ(run.err, c.expect.err);
    EXPECT_EQ(run.exitCode, c.expect.status);
}

INSTANTIATE_TEST_SUITE_P(Ulimit, LabelcheckLimits, testing::Values(
    LimitCase{"file_size_0_accepted", "ulimit -f 0", kit::Stdout::File, answer("1 2 3"), {"", "", 0}},
    LimitCase{"file_size_0_rejected", "ulimit -f 0", kit::Stdout::File, answer("1 2 2"),
              {"", "Pascal system error 5\n", 1}},
    LimitCase{"file_size_1_rejected", "ulimit -f 1", kit::Stdout::File, answer("1 2 2"), repeated()},
    // Descriptors 0 to 2 only: none for input.txt. With one more, none for
    // output.txt: judging it missing would blame the answer.
    LimitCase{"descriptors_3", "ulimit -n 3", kit::Stdout::Pipe, answer("1 2 3"),
              cannotJudge("Too many open files"), true},
    LimitCase{"descriptors_4", "ulimit -n 4", kit::Stdout::Pipe, answer("1 2 3"),
              cannotJudge("Too many open files", "output.txt"), true},
    LimitCase{"descriptors_5", "ulimit -n 5", kit::Stdout::Pipe, answer("1 2 2"), repeated(), true}));

std::string sharedFileRun(const File& input, const File& output)
{
    kit::RunOptions options;
    options.stdoutTo = kit::Stdout::SharedFile;
    kit::RunResult run = judge(input, output, options);
    EXPECT_TRUE(run.exited);
    return run.out;
}

// Standard output is fully buffered on a file and standard error is not:
// in one shared file the error line stands before the verdict text.
TEST(LabelcheckStreams, SharedFileHasErrorLineFirst)
{
    EXPECT_EQ(kit::visible(sharedFileRun(triangle, answer("1 2"))),
              kit::visible("Pascal system error 4\n" + countText(2)));
    EXPECT_EQ(kit::visible(sharedFileRun(square, answer("1 3 2 4"))),
              kit::visible("Pascal system error 6\n" + vertexText(4)));
    EXPECT_EQ(sharedFileRun(triangle, answer("1 2 3")), "ok!\n");
    EXPECT_EQ(sharedFileRun("51 0\n", answer("")),
              "labelcheck: cannot judge: input.txt: n = 51 is outside 0..50\n");
}

// Write failures on standard output are not reported, and change no status.
TEST(LabelcheckStreams, LostStandardOutputKeepsStatus)
{
    for (kit::Stdout where : {kit::Stdout::DevFull, kit::Stdout::ReaderGone, kit::Stdout::Closed}) {
        kit::RunOptions options;
        options.stdoutTo = where;
        kit::RunResult run = judge(triangle, answer("1 2 2"), options);
        ASSERT_TRUE(run.exited) << "signal " << run.signal;
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "Pascal system error 5\n");

        run = judge(triangle, answer("1 2 3"), options);
        ASSERT_TRUE(run.exited) << "signal " << run.signal;
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
    }
}

// The byte counts of the seven texts as written, the number fields included.
TEST(LabelcheckVerdictTexts, ByteCounts)
{
    struct Row {
        File output;
        size_t bytes;
    };
    const Row rows[] = {
        {answer("1 2 3"), 4},      {"no\n", 40},          {answer("1 2 x"), 34},
        {answer("1 2 9"), 39},     {answer("1 2"), 53},    {answer("1 1 3"), 29},
    };
    for (const Row& row : rows)
        EXPECT_EQ(judge(triangle, row.output).out.size(), row.bytes) << kit::visible(row.output.bytes);
    EXPECT_EQ(judge(square, answer("1 3 2 4")).out.size(), 51u);
}

// The layout above against the C library's own CP866, where it has one.
TEST(LabelcheckVerdictTexts, Cp866LayoutAgreesWithTheCLibrary)
{
    iconv_t convert = iconv_open("CP866", "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "the C library here has no CP866 conversion";
    std::string alphabet = "ok! АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    std::string converted(alphabet.size(), '\0');
    char* from = alphabet.data();
    char* to = converted.data();
    size_t fromLeft = alphabet.size();
    size_t toLeft = converted.size();
    size_t done = iconv(convert, &from, &fromLeft, &to, &toLeft);
    iconv_close(convert);
    ASSERT_NE(done, static_cast<size_t>(-1));
    ASSERT_EQ(fromLeft, 0u);
    converted.resize(converted.size() - toLeft);
    EXPECT_EQ(kit::visible(cp866(alphabet)), kit::visible(converted));
}

// The sample task shipped for the README: one answer accepted, one rejected.
TEST(LabelcheckSample, JudgesBothAnswers)
{
    const std::string sample = LABELCHECK_SAMPLE;
    kit::RunResult run = judge(kit::readFile(sample + "/accepted/input.txt"),
                               kit::readFile(sample + "/accepted/output.txt"));
    EXPECT_EQ(run.out, "ok!\n");
    EXPECT_EQ(run.exitCode, 0);

    run = judge(kit::readFile(sample + "/rejected/input.txt"), kit::readFile(sample + "/rejected/output.txt"));
    EXPECT_EQ(kit::visible(run.out), kit::visible(vertexText(4)));
    EXPECT_EQ(run.err, "Pascal system error 6\n");
    EXPECT_EQ(run.exitCode, 1);
}

}  // namespace
