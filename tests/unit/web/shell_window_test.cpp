// The client's side of the native window, with a stand-in program in place of velmora-shell:
// what travels over the socket, the window's close, and a window that ends on its own.
#include "velmora/platform/linux/web/shell_window.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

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
            << "while IFS= read -r line <&3; do\n"
            << "  echo \"$$ $line\" >> \"$log\"\n"
            << "  [ \"$line\" = present ] && echo close >&3\n"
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
