// The owner of a loopback connection's other end, from the kernel's socket diagnostics.
#include "velmora/platform/linux/web/peer_owner.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::platform {
namespace {

// Both ends of a connected socket, with ports and addresses in network byte order as the sockets
// API gives them.
struct Ends {
    sockaddr_in local{};
    sockaddr_in peer{};
};

// nullopt when either call fails, such as on an unconnected socket, or when either end is not
// IPv4, so IPv6 connections, ::1 included, get no owner here.
std::optional<Ends> ends_of(int fd) {
    Ends ends;
    socklen_t local_size = sizeof ends.local;
    socklen_t peer_size = sizeof ends.peer;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes sockaddr
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &local_size) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &peer_size) != 0) {
        return std::nullopt;
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    if (ends.local.sin_family != AF_INET || ends.peer.sin_family != AF_INET) {
        return std::nullopt;
    }
    return ends;
}

// Closes the descriptor when it goes out of scope, so each early return of the lookup releases the
// netlink socket; the -1 of a failed socket() is not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// One exact lookup of the peer's socket: the socket whose own end is the peer's address and
// whose other end is ours.
std::optional<uid_t> uid_from_sock_diag(const Ends& ends) {
    const FileDescriptor netlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) {
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // The socket is asked for in any TCP state.
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = ends.peer.sin_port;
    message.request.id.idiag_dport = ends.local.sin_port;
    message.request.id.idiag_src[0] = ends.peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = ends.local.sin_addr.s_addr;
    // With no cookie given, the kernel matches by addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes sockaddr
    if (sendto(netlink.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }
    alignas(nlmsghdr) std::array<char, 8192> answer{};
    const ssize_t got = recv(netlink.get(), answer.data(), answer.size(), 0);
    // A reply too short to hold a header and one inet_diag_msg cannot name an owner; recv's -1 on
    // failure also lands here.
    if (got < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) {
        return std::nullopt;
    }
    nlmsghdr header{};
    std::memcpy(&header, answer.data(), sizeof header);
    // The length is checked against the bytes received, so the copy below never reads past what
    // the kernel sent.
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)) ||
        header.nlmsg_len > static_cast<std::uint32_t>(got)) {
        return std::nullopt;  // NLMSG_ERROR: no such socket, or no diagnostics in this kernel
    }
    inet_diag_msg found{};
    std::memcpy(&found, answer.data() + NLMSG_HDRLEN, sizeof found);
    // The kernel's answer is matched against the query once more, so only the socket asked for
    // gives its uid.
    if (found.id.idiag_sport != ends.peer.sin_port || found.id.idiag_dport != ends.local.sin_port ||
        found.id.idiag_src[0] != ends.peer.sin_addr.s_addr ||
        found.id.idiag_dst[0] != ends.local.sin_addr.s_addr) {
        return std::nullopt;
    }
    return found.idiag_uid;
}
}  // namespace

// The table's addresses are the 32-bit words as the machine stores them, printed in hex; its
// ports are in host order.
std::optional<uid_t> owner_in_tcp_table(std::istream& table,
                                        const sockaddr_in& own_end,
                                        const sockaddr_in& other_end) {
    std::string line;
    std::getline(table, line);  // the column names
    const auto address_text = [](const sockaddr_in& address) {
        std::array<char, 16> text{};
        std::snprintf(text.data(), text.size(), "%08X:%04X", address.sin_addr.s_addr,
                      ntohs(address.sin_port));
        return std::string(text.data());
    };
    const std::string own = address_text(own_end);
    const std::string other = address_text(other_end);
    while (std::getline(table, line)) {
        // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid"
        unsigned slot = 0;
        std::array<char, 32> local{};
        std::array<char, 32> remote{};
        unsigned state = 0;
        unsigned long queues[2]{};
        unsigned timer = 0;
        unsigned long when = 0;
        unsigned long retransmits = 0;
        unsigned uid = 0;
        // A line counts only when all ten fields parse; both ends are then compared as text with
        // the strings built above.
        if (std::sscanf(line.c_str(), "%u: %31s %31s %x %lx:%lx %x:%lx %lx %u", &slot, local.data(),
                        remote.data(), &state, &queues[0], &queues[1], &timer, &when, &retransmits,
                        &uid) == 10 &&
            own == local.data() && other == remote.data()) {
            return static_cast<uid_t>(uid);
        }
    }
    // Also reached when the table cannot be read, since the first getline already fails.
    return std::nullopt;
}

std::optional<uid_t> loopback_peer_uid(int fd) {
    const auto ends = ends_of(fd);
    if (!ends) {
        return std::nullopt;
    }
    // The exact diagnostics lookup comes first; the table is scanned only when it gives nothing.
    if (auto uid = uid_from_sock_diag(*ends)) {
        return uid;
    }
    // kernels built without socket diagnostics still list every socket there
    std::ifstream table("/proc/net/tcp");
    // The peer's end is passed as the own end: the row wanted is the peer's socket, which the
    // table lists with the peer's address as its local address.
    return owner_in_tcp_table(table, ends->peer, ends->local);
}

}  // namespace velmora::platform
