// Starting velmora-shell, its socket, and the watch for its end.
#include "velmora/platform/linux/web/shell_window.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velmora/shell/placement_line.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): unistd.h hides it in C++

namespace velmora::platform {
namespace {

// The descriptor the shell reads its socket from (velmora_shell.cpp expects it there).
constexpr int kShellChannelFd = 3;
// How long a shell told to go may take before it is killed.
constexpr auto kShellEndLimit = std::chrono::seconds(3);
// A drop of many files comes as one line.
constexpr std::size_t kLongestLine = std::size_t{1} << 20;

// Adds the newline the shell splits lines on and keeps sending until all is written, since send
// may take only part. MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE.
bool send_line(int fd, std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Polls every 20 ms for the shell's exit for up to kShellEndLimit, then kills it and waits without
// limit. A waitpid error other than EINTR, such as no such child, ends the wait at once.
void reap(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kShellEndLimit;
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

struct ShellWindow::Run {
    pid_t pid = -1;
    int fd = -1;  // the client's end of the socket
    // Set by the watcher once it has reaped the shell and answered open dialogs, and read by
    // running() on the gui thread.
    std::atomic<bool> ended{false};
    std::thread watcher;

    // The watcher is joined before fd closes, so its recv never runs on a closed or reused
    // descriptor.
    ~Run() {
        if (watcher.joinable()) {
            watcher.join();
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Reads the shell's lines until its socket ends, then waits for the process.
    void watch(const std::function<void()>& closed,
               const std::function<void()>& minimized,
               const std::function<void(std::string_view)>& other,
               ShellFiles& files) {
        // Holds the bytes of a line that no '\n' has ended yet, across reads.
        std::string pending;
        char buffer[256];
        while (true) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // 0 means the shell closed its end; any other error ends the loop as well.
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            for (auto end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                // A "close" or "minimized" line whose handler is empty falls through to the file
                // lines and then to other.
                if (line == "close" && closed) {
                    closed();
                } else if (line == "minimized" && minimized) {
                    minimized();
                } else {
                    if (!files.take_line(line)) {
                        other(line);
                    }
                }
            }
            // More than kLongestLine bytes without a newline end the reading, and the socket is
            // then shut and the process reaped as on a normal end.
            if (pending.size() > kLongestLine) {
                break;  // not a shell of ours
            }
        }
        ::shutdown(fd, SHUT_RDWR);  // a shell still running sees its end
        reap(pid);
        // Open dialogs are answered only after the shell is gone. ended is set last, so running()
        // stays true until both steps are done.
        files.shell_ended();
        ended.store(true, std::memory_order_release);
    }
};

ShellWindow::ShellWindow(std::filesystem::path program,
                         std::function<void()> closed,
                         std::function<void()> minimized)
    : program_(std::move(program)), closed_(std::move(closed)), minimized_(std::move(minimized)) {}

ShellWindow::~ShellWindow() {
    stop();
}

bool ShellWindow::running() const {
    return run_ && !run_->ended.load(std::memory_order_acquire);
}

bool ShellWindow::show(const std::string& url) {
    // A failed send means the shell's socket is gone, and the window is then started anew.
    if (running() && send_line(run_->fd, "present")) {
        return true;
    }
    if (run_) {
        std::cerr << "velmora: the window had ended; it is opened again\n";
    }
    return start(url);
}

void ShellWindow::hide() {
    if (running()) {
        send_line(run_->fd, "hide");
    }
}

bool ShellWindow::show_held(const std::string& url) {
    // A shell that is already running is not restarted held; it is only brought to the front.
    return running() ? show(url) : start(url, true);
}

void ShellWindow::send(const std::string& line) {
    if (running()) {
        send_line(run_->fd, line);
    }
}

void ShellWindow::place(const bridge::WindowPlacement& placement) {
    {
        // Stored first, so that a shell started later receives it in start before its open line.
        const std::lock_guard hold(*placement_lock_);
        *placement_ = placement;
    }
    send(shell::placement_line("place", placement));
}

void ShellWindow::minimize() {
    send("minimize");
}

void ShellWindow::toggle_maximized() {
    send("toggle-maximized");
}

void ShellWindow::on_placement(std::function<void(const bridge::WindowPlacement&)> placed) {
    placed_ = std::move(placed);
}

bool ShellWindow::start(const std::string& url, bool held) {
    // Any previous shell is told to go and reaped before a new pair is made.
    stop();
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    // dup2 onto the same number would leave close-on-exec set
    if (ends[1] == kShellChannelFd) {
        // Moves the shell's end to the lowest free descriptor above 3, keeping close-on-exec, so
        // the dup2 below is a real copy that clears it.
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kShellChannelFd + 1);
        ::close(ends[1]);
        ends[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kShellChannelFd);
    // nothing else of the client's (torrent files, the server's sockets) reaches the shell
    posix_spawn_file_actions_addclosefrom_np(&actions, kShellChannelFd + 1);
    // the client blocks or ignores signals for itself; the shell starts with the defaults
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Each of these signals is reset to its default action in the shell, and its signal mask
    // starts empty, whatever the client set.
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = program_.string();
    std::string held_word = "--held";
    // When held is false the second element is null, so argv ends there and the shell gets only
    // its program name.
    std::vector<char*> argv{program.data(), held ? held_word.data() : nullptr, nullptr};
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    // The parent has already dropped its copy of the shell's end, success or not, so that copy
    // never keeps the stream open for the watcher's recv.
    if (rc != 0) {
        ::close(ends[0]);
        return false;
    }
    auto run = std::make_shared<Run>();
    run->pid = pid;
    run->fd = ends[0];
    // the socket buffers the lines: the shell reads them once GTK is up. A window that comes
    // back (its shell had ended) comes back where it was.
    std::optional<bridge::WindowPlacement> known;
    {
        const std::lock_guard hold(*placement_lock_);
        known = *placement_;
    }
    if (known) {
        send_line(run->fd, shell::placement_line("place", *known));
    }
    // The socket keeps the order, so a known placement reaches the shell before the address it
    // opens.
    send_line(run->fd, "open " + url);
    // Captures its own copies of the shared lock, the placement and placed_, so a later
    // on_placement call does not reach this shell's watcher.
    auto other = [lock = placement_lock_, placement = placement_,
                  placed = placed_](std::string_view line) {
        // Only "placement " lines are used; any other line left over is dropped.
        constexpr std::string_view kWord = "placement ";
        if (line.substr(0, kWord.size()) != kWord) {
            return;
        }
        if (const auto reported = shell::parse_placement(line.substr(kWord.size()))) {
            {
                const std::lock_guard hold(*lock);
                *placement = *reported;
            }
            if (placed) {
                placed(*reported);
            }
        }
    };
    // A raw pointer is enough because the Run's destructor joins this thread before its memory
    // goes. files_ is captured as a shared pointer, so this ShellFiles lives on even if
    // on_files_dropped replaces it.
    run->watcher = std::thread([raw = run.get(), closed = closed_, minimized = minimized_,
                                other = std::move(other),
                                files = files_] { raw->watch(closed, minimized, other, *files); });
    run_ = std::move(run);
    return true;
}

void ShellWindow::on_files_dropped(std::function<void(std::vector<std::string>)> dropped) {
    files_ = std::make_shared<ShellFiles>(std::move(dropped));
}

bool ShellWindow::choose_torrent_files(std::function<void(std::vector<std::string>)> answered) {
    if (!running()) {
        return false;
    }
    // The request is registered before its line is sent, so an answer that arrives right after the
    // send finds it.
    const std::string line = files_->ask(std::move(answered));
    // a shell that ended meanwhile has answered already
    return send_line(run_->fd, line) || !files_->withdraw(line);
}

void ShellWindow::stop() {
    if (!run_) {
        return;
    }
    ::shutdown(run_->fd, SHUT_RDWR);  // the watcher's read ends, and the shell sees its end
    run_.reset();                     // joins the watcher, which has reaped the shell
}

std::filesystem::path ShellWindow::find_beside(const std::filesystem::path& client_program) {
    // An empty client path gives an empty result rather than a path relative to the working
    // directory.
    if (client_program.empty()) {
        return {};
    }
    auto candidate = client_program.parent_path() / "velmora-shell";
    return ::access(candidate.c_str(), X_OK) == 0 ? candidate : std::filesystem::path();
}

bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable set to the empty string counts as no display.
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace velmora::platform
