// What labelcheck's fuzz targets share: one input is one (task, answer) pair,
// the bytes of input.txt, the separator line "=====", then the bytes of
// output.txt; an input without the separator has no output.txt. The pair is
// written to a private folder and judged there by the checker's own code in
// this process.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace answer_pair {

constexpr std::string_view Separator = "\n=====\n";

inline std::string workDir;
inline int startDir = -1;

inline void writeAll(const char* name, std::string_view bytes)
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

inline void removeWorkDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(workDir, ignored);
}

// The private folder, made once as the fuzzer starts and removed as it ends.
inline void setUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "labelcheck-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    workDir = pattern;
    startDir = open(".", O_RDONLY | O_DIRECTORY);
    if (startDir < 0)
        std::abort();
    std::atexit(removeWorkDir);
}

// Writes the pair into the folder and runs judge there. Only for the run:
// libFuzzer's own paths stay relative to where it started.
template <class Judge>
auto judgePair(const uint8_t* data, size_t size, Judge judge)
{
    std::string_view pair(reinterpret_cast<const char*>(data), size);
    size_t split = pair.find(Separator);
    if (chdir(workDir.c_str()) != 0)
        std::abort();
    writeAll("input.txt", pair.substr(0, split));
    if (split == std::string_view::npos)
        unlink("output.txt");
    else
        writeAll("output.txt", pair.substr(split + Separator.size()));
    auto result = judge();
    if (fchdir(startDir) != 0)
        std::abort();
    return result;
}

}  // namespace answer_pair
