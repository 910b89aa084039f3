// libFuzzer target for labelcheck's fast path alone, with the checker's exact
// reading as its oracle. An input is m (its first two bytes, taken modulo
// 1501), how many labels the table has room for (the third byte), then the
// bytes of a label line, cut at its first line feed. The line is given to
// both builds of the fast path in a buffer of its own exact size, so that
// the sanitizers see any byte read past it; the bytes they vouch for are then
// read the exact way.
//
// A finding: a read outside the line, a label stored past the room, builds
// that differ, vouched bytes that do not end with a space, or an exact
// reading of them that gives a verdict or takes other labels.

#include "../labelcheck.cpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// The exact reading of the line in buff, to its end.
void readWholeLine()
{
    readExactly(lbuff);
    endToken();
    P_halt(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int32_t lineM = (data[0] | data[1] << 8) % (MaxEdges + 1);
    const int64_t room = data[2] % 40;
    std::string_view line(reinterpret_cast<const char*>(data + 3), size - 3);
    line = line.substr(0, std::min(line.find('\n'), static_cast<size_t>(BuffLength)));

    std::unique_ptr<char[]> text(new char[line.size()]);
    std::memcpy(text.get(), line.data(), line.size());
    // The table has one slot past the room, holding a value no label has:
    // a label stored one place too far lands there, and the sanitizers see
    // any further one.
    constexpr int32_t NoLabel = -1;
    std::vector<int32_t> labels[2];
    fastpath::Vouched vouched[2];
    int i = 0;
    for (fastpath::Build build : {fastpath::Build::Best, fastpath::Build::Baseline}) {
        labels[i].assign(static_cast<size_t>(room) + 1, NoLabel);
        vouched[i] = fastpath::vouchLabels(fastpath::limitFor(lineM, build), text.get(),
                                           static_cast<int64_t>(line.size()), labels[i].data(), room);
        if (labels[i][static_cast<size_t>(room)] != NoLabel)
            std::abort();
        ++i;
    }
    const int64_t stored = std::min(room, vouched[0].labels);
    if (vouched[0].bytes != vouched[1].bytes || vouched[0].labels != vouched[1].labels ||
        std::memcmp(labels[0].data(), labels[1].data(), static_cast<size_t>(stored) * sizeof labels[0][0]) != 0)
        std::abort();
    if (vouched[0].bytes == 0)
        return 0;
    if (vouched[0].bytes > static_cast<int64_t>(line.size()) || line[vouched[0].bytes - 1] != ' ')
        std::abort();

    m = lineM;
    std::memcpy(buff, line.data(), static_cast<size_t>(vouched[0].bytes));
    lbuff = static_cast<int32_t>(vouched[0].bytes);
    lineEnded = true;
    c = 1;
    reading = Between;
    k = 0;
    if (P_runInProcess(readWholeLine) != 0 || k != vouched[0].labels)
        std::abort();
    for (int64_t j = 0; j < stored; ++j)
        if (l[j + 1] != labels[0][j])
            std::abort();
    return 0;
}
