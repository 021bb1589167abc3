// Which local user holds the other end of a loopback TCP connection.
#pragma once

#include <iosfwd>
#include <optional>

#include <netinet/in.h>
#include <sys/types.h>

namespace velmora::platform {

// The user id owning the peer socket of the connected TCP socket `fd`, as the kernel knows it
// (its socket diagnostics, else /proc/net/tcp); nullopt when the peer is not a socket of this
// machine's network namespace or the kernel does not tell. Thread: any.
std::optional<uid_t> loopback_peer_uid(int fd);

// The owner of the IPv4 socket whose own end is `own` and whose other end is `other`, as a
// table in the form of /proc/net/tcp lists it; nullopt when it lists none such.
std::optional<uid_t> owner_in_tcp_table(std::istream& table,
                                        const sockaddr_in& own,
                                        const sockaddr_in& other);

}  // namespace velmora::platform
