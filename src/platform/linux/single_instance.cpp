// The single-instance rule on Linux: flock on a lock file, a Unix socket for forwarding.
#include "velmora/platform/linux/single_instance.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kArgumentMessage = 1;
constexpr std::uint8_t kShowMessage = 2;
// Copies that predate it answer it as handled and do nothing.
constexpr std::uint8_t kActionMessage = 3;
constexpr std::uint8_t kHandled = 0x06;
// A forwarded command line is a path or a magnet link; anything larger is not ours.
constexpr std::uint32_t kMaxArgumentBytes = 1U << 20;
// Each read of a client's header or body waits at most 30 s, so a client that goes silent is
// dropped and the listener thread can accept the next copy.
constexpr int kClientTimeoutMs = 30000;
// Never forwarded, and it does not count as an argument when forward_to_running_instance decides
// whether to ask for the window.
constexpr const char* kMinimisedArgument = "/m";

fs::path socket_path_in(const fs::path& folder) {
    return folder / "instance.sock";
}

// sun_path must hold the path plus its terminating NUL, so a path whose length reaches the field's
// size is refused rather than cut; with the 108-byte field on Linux, 107 characters fit and 108 do
// not.
bool fill_address(const fs::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof addr.sun_path) {
        return false;
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// MSG_NOSIGNAL turns a peer that has already closed into an error return rather than a SIGPIPE
// that would end the process; a partial send resumes at the offset reached.
bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Each chunk waits up to timeout_ms (-1 waits without limit); a timeout, a poll error or a closed
// peer (recv returns 0) gives false with the buffer only partly filled.
bool read_all(int fd, void* data, std::size_t size, int timeout_ms) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Frame: the kind byte, the body's length as four bytes least significant first, then the body; a
// 300-byte path gives the header {kind, 0x2C, 0x01, 0, 0}. The sender then blocks without limit
// for the one answer byte.
bool send_message(int fd, std::uint8_t kind, const std::string& text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    std::array<std::uint8_t, 5> header{
        kind, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
        static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    std::uint8_t answer = 0;
    // the running copy answers once it has handled the message; no answer counts as a failure
    return write_all(fd, header.data(), header.size()) && write_all(fd, text.data(), text.size()) &&
           read_all(fd, &answer, 1, -1) && answer == kHandled;
}

// Returns a connected descriptor, or -1 when the path is too long, no socket file exists or
// nothing listens on it; the caller closes it.
int connect_to(const fs::path& folder) {
    sockaddr_un addr{};
    if (!fill_address(socket_path_in(folder), addr)) {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// With LOCK_NB, flock fails at once when another open file holds the lock. The lock lasts while
// fd_ stays open and goes away when the process exits, so a copy that crashed leaves the file
// behind but not the lock.
std::optional<InstanceLock> InstanceLock::acquire(const fs::path& folder) {
    const std::string path = (folder / "instance.lock").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return InstanceLock(fd);
}

// The moved-from object gets -1, so its destructor neither unlocks nor closes the descriptor now
// owned here.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

// The self-check keeps a self-move from releasing the very lock it would then keep.
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

// -1 marks the lock as released, so calling release again, or the destructor after an explicit
// release, does nothing.
void InstanceLock::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

InstanceListener::~InstanceListener() {
    stop();
}

bool InstanceListener::start(const fs::path& folder, Callbacks callbacks) {
    socket_path_ = socket_path_in(folder);
    sockaddr_un addr{};
    if (!fill_address(socket_path_, addr)) {
        return false;
    }
    std::error_code ignored;
    // bind fails when a file already exists at the path, so a leftover socket has to go first;
    // this assumes the caller holds the InstanceLock.
    fs::remove(socket_path_, ignored);  // left by a copy that died; we hold the lock now
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        return false;
    }
    // A mask of 0177 makes bind create the socket file with mode 0600, so only the same user can
    // connect; the old mask is put back at once so later files are unaffected.
    const mode_t old_mask = ::umask(0177);
    const bool bound =
        ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old_mask);
    // The pipe is how stop wakes the serving thread out of its poll.
    if (!bound || ::listen(listen_fd_, 8) != 0 || ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    callbacks_ = std::move(callbacks);
    // The thread captures this, so the listener must stay in place until stop has joined it, which
    // the destructor does.
    thread_ = std::thread([this] { serve(); });
    return true;
}

void InstanceListener::stop() {
    // Only a started listener has a joinable thread, so stop before start, or a second stop, does
    // nothing.
    if (!thread_.joinable()) {
        return;
    }
    const char byte = 0;
    // One byte makes the listener's poll report the pipe readable, and serve returns; the join
    // comes before the closes so the thread never polls a closed descriptor.
    [[maybe_unused]] const auto written = ::write(wake_pipe_[1], &byte, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    listen_fd_ = -1;
    std::error_code ignored;
    fs::remove(socket_path_, ignored);
}

void InstanceListener::serve() {
    for (;;) {
        // Rebuilt on each pass because poll writes its results into the entries.
        std::array<pollfd, 2> fds{pollfd{listen_fd_, POLLIN, 0}, pollfd{wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The pipe is checked first, so a stop request wins over connections still waiting.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // Clients are served one after another on this thread; another copy's connect
                // waits in the backlog of 8 until this one is done.
                serve_client(client);
                ::close(client);
            }
        }
    }
}

// Serves messages on one connection until the client closes it, times out, sends a length over the
// limit or cannot be written to; the caller closes the descriptor.
void InstanceListener::serve_client(int client_fd) {
    for (;;) {
        std::array<std::uint8_t, 5> header{};
        if (!read_all(client_fd, header.data(), header.size(), kClientTimeoutMs)) {
            return;
        }
        // Decodes the length the way send_message encodes it: bytes {kind, 0x2C, 0x01, 0, 0} give
        // 300.
        const std::uint32_t size = header[1] | (std::uint32_t{header[2]} << 8) |
                                   (std::uint32_t{header[3]} << 16) |
                                   (std::uint32_t{header[4]} << 24);
        // The check comes before the allocation, so a bogus length cannot make the listener
        // reserve up to 4 GiB.
        if (size > kMaxArgumentBytes) {
            return;
        }
        std::string text(size, '\0');
        if (!read_all(client_fd, text.data(), text.size(), kClientTimeoutMs)) {
            return;
        }
        // A kind that is unknown, or has no callback set, is still read in full and answered as
        // handled, so the sender does not report a failure.
        if (header[0] == kArgumentMessage && callbacks_.on_argument) {
            callbacks_.on_argument(text);
        } else if (header[0] == kShowMessage && callbacks_.on_show) {
            callbacks_.on_show();
        } else if (header[0] == kActionMessage && callbacks_.on_action) {
            callbacks_.on_action(text);
        }
        if (!write_all(client_fd, &kHandled, 1)) {
            return;
        }
    }
}

void forward_to_running_instance(const fs::path& folder,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::string>& actions,
                                 std::ostream& warn) {
    const int fd = connect_to(folder);
    // reachable becomes false at the first failed send and stays false, so every later item is
    // skipped, each still printing the warning.
    bool reachable = fd >= 0;
    // Set for each argument other than /m, whether or not its forwarding worked.
    bool routed = false;
    const auto forward = [&](std::uint8_t kind, const std::string& text) {
        if (!reachable || !send_message(fd, kind, text)) {
            reachable = false;
            warn << kSavingLastSessionWarning << '\n';
        }
    };
    for (const auto& arg : args) {
        if (arg != kMinimisedArgument) {
            forward(kArgumentMessage, arg);
            routed = true;
        }
    }
    for (const auto& action : actions) {
        forward(kActionMessage, action);
    }
    // a launcher's "pause all" is done where the client is; it need not come forward for it
    if (reachable && (routed || actions.empty())) {
        send_message(fd, kShowMessage, {});
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace velmora::platform
