// Descriptors passed over a unix socket: the keeper sends the cgroup's join
// files to the program's process in the box, which the keeper started
// before the cgroup was made.
#pragma once

#include <vector>

constexpr int MaxPassed = 8;

// One message of FILES (at most MaxPassed); false with errno on failure.
bool sendDescriptors(int socket, const std::vector<int>& files);
// The descriptors of one such message, close-on-exec; none when the sender
// closed the socket without sending.
std::vector<int> receiveDescriptors(int socket);
