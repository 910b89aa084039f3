// libFuzzer target for labelcheck. One input is one (task, answer) pair: the
// bytes of input.txt, the separator line "=====", then the bytes of
// output.txt; an input without the separator has no output.txt. The pair is
// written to a private folder and judged there by the checker's own code in
// this process.
//
// A crash, a sanitizer report, a hang, a run that ends without a verdict, or
// a status other than 0, 1 or 2 is a finding.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

// One whole run of the checker in the current folder; its exit status.
int judgeInProcess();

namespace {

constexpr std::string_view Separator = "\n=====\n";

std::string workDir;
int startDir = -1;

void writeAll(const char* name, std::string_view bytes)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        std::abort();
    while (!bytes.empty()) {
        ssize_t put = write(fd, bytes.data(), bytes.size());
        if (put <= 0)
            std::abort();
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    close(fd);
}

void removeWorkDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(workDir, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "labelcheck-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    workDir = pattern;
    startDir = open(".", O_RDONLY | O_DIRECTORY);
    if (startDir < 0)
        std::abort();
    std::atexit(removeWorkDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view pair(reinterpret_cast<const char*>(data), size);
    size_t split = pair.find(Separator);

    // Only for the run: libFuzzer's own paths stay relative to where it started.
    if (chdir(workDir.c_str()) != 0)
        std::abort();
    writeAll("input.txt", pair.substr(0, split));
    if (split == std::string_view::npos)
        unlink("output.txt");
    else
        writeAll("output.txt", pair.substr(split + Separator.size()));
    int status = judgeInProcess();
    if (fchdir(startDir) != 0)
        std::abort();

    if (status < 0 || status > 2)
        std::abort();
    return 0;
}
