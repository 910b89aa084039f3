// Small-file helpers of the two cgroup flavours (cgroup.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string readSmallFile(const std::string& path, bool& ok);
bool writeSmallFile(const std::string& path, const std::string& text, std::string& error);
// The leading decimal number of a file such as memory.peak.
bool readNumber(const std::string& path, std::uint64_t& value);
bool parseCounter(const std::string& text, std::uint64_t& value);
// The lines of a file's text, without their line breaks.
std::vector<std::string> linesOf(const std::string& text);
// The number after "KEY " on a line of a file such as memory.events.
bool findKey(const std::string& text, const std::string& key, std::uint64_t& value);
// rmdir of a cgroup, waiting (10 s at most) while the kernel still holds it.
bool removeCgroupDir(const std::string& dir, std::string& error);
// Sends SIGKILL to every process that runs as UID, by taking that uid for
// the moment: no pid read from a list can have been reused by then.
void killEveryProcessOf(unsigned uid);
