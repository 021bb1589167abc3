// The client's side of the native window, with a stand-in program in place of velmora-shell:
// what travels over the socket, the window's close, and a window that ends on its own.
#include "velmora/platform/linux/web/shell_window.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "velmora/shell/placement_line.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUrl = "http://127.0.0.1:1/token/app/main.htm";

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class ShellWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // logs "<pid> <line>" for every line on descriptor 3 and "<pid> end" at its end, lists
        // the descriptors it was given, and closes the window when asked to come forward
        program_ = dir_ / "fake-shell";
        std::ofstream(program_)
            << "#!/bin/sh\n"
            << "log='" << log_file().string() << "'\n"
            << "echo \"$$ fds $(readlink /proc/$$/fd/*)\" | tr '\\n' ' ' >> \"$log\"\n"
            << "echo >> \"$log\"\n"
            << "echo \"$$ args $*\" >> \"$log\"\n"
            << "while IFS= read -r line <&3; do\n"
            << "  echo \"$$ $line\" >> \"$log\"\n"
            << "  [ \"$line\" = present ] && echo close >&3\n"
            << "  [ \"$line\" = toggle-maximized ] && echo 'placement 1 2' >&3 &&\n"
            << "    echo 'placement -10 20 800 500 1' >&3\n"
            << "done\n"
            << "echo \"$$ end\" >> \"$log\"\n";
        ::chmod(program_.c_str(), 0700);
    }

    std::filesystem::path log_file() const { return dir_ / "log"; }

    std::string log() const {
        std::ostringstream text;
        text << std::ifstream(log_file()).rdbuf();
        return text.str();
    }

    bool logged(const std::string& line) const {
        return eventually([&] { return log().find(line + "\n") != std::string::npos; });
    }

    // The pid of the n-th program started (0 = first).
    std::string pid_of(int n) const {
        std::istringstream lines(log());
        std::string line;
        for (int seen = 0; std::getline(lines, line);) {
            if (line.find(" open ") != std::string::npos && seen++ == n) {
                return line.substr(0, line.find(' '));
            }
        }
        return {};
    }

    test::TempDir dir_;
    std::filesystem::path program_;
    std::atomic<int> closes_{0};
};

TEST_F(ShellWindowTest, HandsTheAddressOverTheSocketAndForwardsTheClose) {
    const int client_only = ::open((dir_ / "client-only").c_str(), O_WRONLY | O_CREAT, 0600);
    ShellWindow window(program_, [this] { ++closes_; });
    ASSERT_TRUE(window.show(kUrl));
    ::close(client_only);
    ASSERT_TRUE(logged(pid_of(0) + " open " + kUrl)) << log();
    const std::string pid = pid_of(0);
    // the socket on 3, and none of the client's own descriptors (this one is not close-on-exec)
    EXPECT_NE(log().find(pid + " fds /dev/null /dev/null "), std::string::npos) << log();
    EXPECT_EQ(log().find("client-only"), std::string::npos) << log();

    // a second show brings the window forward, it does not start another
    ASSERT_TRUE(window.show(kUrl));
    ASSERT_TRUE(logged(pid + " present")) << log();
    EXPECT_TRUE(eventually([&] { return closes_ == 1; }));
    EXPECT_TRUE(window.running());
    EXPECT_EQ(pid_of(1), "");

    window.stop();
    EXPECT_TRUE(logged(pid + " end")) << log();
    EXPECT_FALSE(window.running());
}

TEST_F(ShellWindowTest, AWindowThatEndedIsStartedAgainOnTheNextShow) {
    ShellWindow window(program_, [this] { ++closes_; });
    ASSERT_TRUE(window.show(kUrl));
    ASSERT_TRUE(logged(pid_of(0) + " open " + kUrl)) << log();
    ::kill(std::stoi(pid_of(0)), SIGKILL);
    // reaped: running() turns false only once the process is gone for good
    ASSERT_TRUE(eventually([&] { return !window.running(); }));

    ASSERT_TRUE(window.show(kUrl));
    ASSERT_TRUE(eventually([&] { return !pid_of(1).empty(); })) << log();
    EXPECT_NE(pid_of(1), pid_of(0));
    EXPECT_TRUE(logged(pid_of(1) + " open " + kUrl)) << log();
    EXPECT_EQ(closes_, 0);
}

TEST_F(ShellWindowTest, ThePlacementTravelsBothWaysAndAWindowStartedAgainKeepsIt) {
    std::mutex lock;
    std::vector<bridge::WindowPlacement> reported;
    ShellWindow window(program_, [this] { ++closes_; });
    window.on_placement([&](const bridge::WindowPlacement& p) {
        const std::lock_guard hold(lock);
        reported.push_back(p);
    });
    // kept before the shell runs, handed over ahead of the page; the first window waits
    window.place({30, 40, 900, 600, false});
    ASSERT_TRUE(window.show_held(kUrl));
    ASSERT_TRUE(logged(pid_of(0) + " open " + kUrl)) << log();
    const std::string first = pid_of(0);
    EXPECT_NE(log().find(first + " args --held\n" + first + " place 30 40 900 600 0\n" + first +
                         " open "),
              std::string::npos)
        << log();
    window.minimize();
    window.toggle_maximized();
    ASSERT_TRUE(logged(first + " minimize")) << log();
    ASSERT_TRUE(logged(first + " toggle-maximized")) << log();
    // the shell's report (a malformed one is dropped)
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard hold(lock);
        return !reported.empty();
    }));
    {
        const std::lock_guard hold(lock);
        EXPECT_EQ(reported, (std::vector<bridge::WindowPlacement>{{-10, 20, 800, 500, true}}));
    }

    // a window started again (its shell had ended) comes back where it was, and shows at once
    ::kill(std::stoi(first), SIGKILL);
    ASSERT_TRUE(eventually([&] { return !window.running(); }));
    ASSERT_TRUE(window.show(kUrl));
    ASSERT_TRUE(eventually([&] { return !pid_of(1).empty(); })) << log();
    const std::string second = pid_of(1);
    EXPECT_NE(
        log().find(second + " args \n" + second + " place -10 20 800 500 1\n" + second + " open "),
        std::string::npos)
        << log();
}

// The lines' numbers, and the fit of a kept placement to this run's monitors.
TEST(ShellPlacement, LinesAndTheFitToTheMonitors) {
    using bridge::WindowPlacement;
    EXPECT_EQ(shell::placement_line("place", {-5, 6, 800, 600, true}), "place -5 6 800 600 1");
    EXPECT_EQ(shell::parse_placement("-5 6 800 600 1"), (WindowPlacement{-5, 6, 800, 600, true}));
    EXPECT_EQ(shell::parse_placement("0 0 750 450 0"), WindowPlacement{});
    for (const char* bad : {"", "1 2 3 4", "1 2 3 4 2", "1 2 3 4 0 9", "a b c d 0",
                            "99999999999 0 1 1 0", "1 2 3 4 0 ", "1.5 2 3 4 0"}) {
        EXPECT_EQ(shell::parse_placement(bad), std::nullopt) << bad;
    }

    const shell::Rect monitors[] = {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
    struct Case {
        const char* name;
        WindowPlacement kept;
        std::optional<WindowPlacement> fitted;
    };
    const Case cases[] = {
        {"on the first", {100, 90, 900, 600, false}, WindowPlacement{100, 90, 900, 600, false}},
        {"across both", {1000, 10, 800, 500, true}, WindowPlacement{1000, 10, 800, 500, true}},
        {"off every monitor", {5000, 5000, 900, 600, false}, std::nullopt},
        {"above the screens", {100, -700, 900, 600, false}, std::nullopt},
        {"a sliver left on screen", {3180, 100, 900, 600, false}, std::nullopt},
        {"smaller than the least", {10, 10, 200, 100, false}, WindowPlacement{10, 10, 750, 450}},
        {"larger than its monitor",
         {1300, 0, 3000, 2000, false},
         WindowPlacement{1300, 0, 1920, 1080}},
        {"no size", {10, 10, 0, 450, false}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::fit_to_monitors(c.kept, monitors), c.fitted) << c.name;
    }
    EXPECT_EQ(shell::fit_to_monitors({0, 0, 800, 600, false}, {}), std::nullopt);
}

TEST(ShellWindowSetup, FindsTheShellOnlyBesideAnExecutableClient) {
    test::TempDir dir;
    EXPECT_EQ(ShellWindow::find_beside(dir / "velmora"), std::filesystem::path());
    std::ofstream(dir / "velmora-shell") << "#!/bin/sh\n";
    EXPECT_EQ(ShellWindow::find_beside(dir / "velmora"), std::filesystem::path());  // not runnable
    ::chmod((dir / "velmora-shell").c_str(), 0700);
    EXPECT_EQ(ShellWindow::find_beside(dir / "velmora"), dir / "velmora-shell");
    EXPECT_EQ(ShellWindow::find_beside({}), std::filesystem::path());
}

}  // namespace
}  // namespace velmora::platform
