/*
 * Passes open descriptors between processes as SCM_RIGHTS control data beside a single byte of
 * payload, which lets the receiver tell a message (recvmsg gives 1) from a closed socket (0).
 */
#include "descriptors.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace {

// A message of one byte with room for MaxPassed descriptors beside it.
struct Envelope {
    char byte = 0;
    alignas(struct cmsghdr) char control[CMSG_SPACE(MaxPassed * sizeof(int))] = {};
    // This pointer and those set in the constructor aim into the object itself, so an Envelope
    // must not be copied or moved.
    struct iovec part = {&byte, 1};
    struct msghdr message = {};

    Envelope()
    {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
};

}  // namespace

bool sendDescriptors(int socket, const std::vector<int>& files)
{
    if (files.empty() || files.size() > MaxPassed) {
        errno = EINVAL;
        return false;
    }
    Envelope envelope;
    // Cut down from the full buffer to the room these files take, so that the unused rest is not
    // sent as control data.
    envelope.message.msg_controllen = CMSG_SPACE(files.size() * sizeof(int));
    struct cmsghdr* header = CMSG_FIRSTHDR(&envelope.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(files.size() * sizeof(int));
    std::memcpy(CMSG_DATA(header), files.data(), files.size() * sizeof(int));
    return sendmsg(socket, &envelope.message, MSG_NOSIGNAL) == 1;
}

std::vector<int> receiveDescriptors(int socket)
{
    Envelope envelope;
    ssize_t got;
    while ((got = recvmsg(socket, &envelope.message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    std::vector<int> files;
    struct cmsghdr* header = got == 1 ? CMSG_FIRSTHDR(&envelope.message) : nullptr;
    if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
        return files;
    // CMSG_LEN(0) is the header's share: of a length of 28 with a 16-byte header, 12 bytes remain,
    // which is 3 descriptors of 4 bytes.
    std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    files.resize(count);
    std::memcpy(files.data(), CMSG_DATA(header), count * sizeof(int));
    return files;
}
