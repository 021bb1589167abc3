// The window's files over the shell's socket: the torrent file dialog's answers (matched to
// their requests, and given even when the shell ends first) and the files dropped on it.
#include "velmora/platform/linux/web/shell_files.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "velmora/platform/linux/web/shell_window.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

TEST(ShellFilesTest, ReadsOnlyArraysOfPaths) {
    const std::pair<const char*, Paths> cases[] = {
        {R"(["/a.torrent","/b c/\"q\".torrent"])", {"/a.torrent", "/b c/\"q\".torrent"}},
        {R"(["/\u00e9\n.torrent"])", {"/\xc3\xa9\n.torrent"}},
        {"[]", {}},
        {R"(["", "/x"])", {"/x"}},
        {R"(["/x", 3])", {}},  // not the shell's: none of it is trusted
        {R"({"path": "/x"})", {}},
        {R"(["/x")", {}},
        {"", {}},
    };
    for (const auto& [json, paths] : cases) {
        EXPECT_EQ(ShellFiles::parse_paths(json), paths) << json;
    }
}

TEST(ShellFilesTest, AnswersEachRequestOnceByItsNumber) {
    std::vector<Paths> dropped;
    ShellFiles files([&](Paths paths) { dropped.push_back(std::move(paths)); });
    std::optional<Paths> first;
    std::optional<Paths> second;
    const std::string ask1 = files.ask([&](Paths p) { first = std::move(p); });
    const std::string ask2 = files.ask([&](Paths p) { second = std::move(p); });
    ASSERT_NE(ask1, ask2);
    ASSERT_EQ(ask2.rfind("choose-torrents ", 0), 0u);
    const std::string id2 = ask2.substr(16);

    EXPECT_TRUE(files.take_line("chosen " + id2 + R"( ["/b.torrent"])"));
    EXPECT_EQ(second, Paths{"/b.torrent"});
    EXPECT_FALSE(first.has_value());
    second.reset();
    EXPECT_TRUE(files.take_line("chosen " + id2 + R"( ["/again.torrent"])"));  // answered already
    EXPECT_TRUE(files.take_line(R"(chosen 999 ["/x"])"));
    EXPECT_TRUE(files.take_line(R"(chosen x ["/x"])"));
    EXPECT_FALSE(second.has_value());

    EXPECT_TRUE(files.take_line(R"(dropped ["/d.torrent","/e.vtr"])"));
    EXPECT_TRUE(files.take_line("dropped []"));  // nothing to hand on
    EXPECT_EQ(dropped, (std::vector<Paths>{Paths{"/d.torrent", "/e.vtr"}}));
    EXPECT_FALSE(files.take_line("close"));

    // the shell ends with the first dialog open: it is answered with nothing, once
    files.shell_ended();
    EXPECT_EQ(first, Paths{});
    first.reset();
    files.shell_ended();
    EXPECT_FALSE(first.has_value());

    // a request that never reached the shell is taken back, unless it was answered meanwhile
    const std::string ask3 = files.ask([](Paths) { ADD_FAILURE() << "withdrawn, not answered"; });
    EXPECT_TRUE(files.withdraw(ask3));
    EXPECT_FALSE(files.withdraw(ask3));
}

// The answer as the gui thread waits for it.
struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Paths> paths;

    std::function<void(Paths)> taker() {
        return [this](Paths p) {
            const std::lock_guard lock(mutex);
            paths = std::move(p);
            cv.notify_all();
        };
    }
    std::optional<Paths> wait() {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 10s, [this] { return paths.has_value(); });
        return paths;
    }
};

TEST(ShellFilesTest, TheWindowAsksItsShellAndHearsItsDrops) {
    test::TempDir dir;
    // a stand-in shell: chooses two files, reports a drop, and ends at a second request with
    // its dialog still open
    const auto program = dir / "fake-shell";
    std::ofstream(program)
        << "#!/bin/sh\n"
        << "echo 'dropped [\"/my files/d.torrent\"]' >&3\n"
        << "while IFS= read -r line <&3; do\n"
        << "  case \"$line\" in\n"
        << "    'choose-torrents 1') echo 'chosen 1 [\"/a.torrent\",\"/b c.torrent\"]' >&3 ;;\n"
        << "    choose-torrents*) exit 0 ;;\n"
        << "  esac\n"
        << "done\n";
    ::chmod(program.c_str(), 0700);
    Answer drop;
    ShellWindow window(program, [] {});
    window.on_files_dropped(drop.taker());
    ASSERT_FALSE(window.choose_torrent_files([](Paths) {}));  // no shell yet: nobody to ask
    ASSERT_TRUE(window.show("http://127.0.0.1:1/t/app/main.htm"));
    EXPECT_EQ(drop.wait(), Paths{"/my files/d.torrent"});

    Answer chosen;
    ASSERT_TRUE(window.choose_torrent_files(chosen.taker()));
    EXPECT_EQ(chosen.wait(), (Paths{"/a.torrent", "/b c.torrent"}));

    Answer ended;
    ASSERT_TRUE(window.choose_torrent_files(ended.taker()));
    EXPECT_EQ(ended.wait(), Paths{});
}

}  // namespace
}  // namespace velmora::platform
