// The client's options and the texts it passes on.
#include "velmora/host/command_line.h"

#include <gtest/gtest.h>

namespace velmora::host {
namespace {

// Prepends a program name, because `parse_command_line` reads argv the way main receives it, with
// the first element skipped.
CommandLine parse(std::vector<const char*> argv) {
    argv.insert(argv.begin(), "velmora");
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// Options take their value wherever they stand, and everything else stays in args in its original
// order. "/m" after "--ui console" stays an argument, and "--no-window" clears `open_window`.
TEST(CommandLine, SeparatesOptionsFromArguments) {
    const auto line = parse({"a.torrent", "--home", "/h", "--ui", "console", "/m", "--no-window",
                             "--ui-port", "8080", "magnet:?xt=urn:btih:00"});
    EXPECT_EQ(line.home, "/h");
    EXPECT_EQ(line.ui, UiKind::Console);
    EXPECT_FALSE(line.open_window);
    EXPECT_EQ(line.ui_port, 8080);
    EXPECT_EQ(line.args, (std::vector<std::string>{"a.torrent", "/m", "magnet:?xt=urn:btih:00"}));
    EXPECT_FALSE(line.error);
}

// A quick action is never a text for the add flows, whatever it looks like.
TEST(CommandLine, TakesQuickActionsApartFromTheArguments) {
    // Both "--action=id" and "--action id" are accepted, actions keep their order, and "a.torrent"
    // placed between them still counts as an argument.
    const auto line = parse({"--action=pause-all", "a.torrent", "--action", "stop-all",
                             "--action=user-guide", "--action=resume-all"});
    EXPECT_EQ(line.actions,
              (std::vector<QuickAction>{QuickAction::PauseAll, QuickAction::StopAll,
                                        QuickAction::UserGuide, QuickAction::ResumeAll}));
    EXPECT_EQ(line.args, (std::vector<std::string>{"a.torrent"}));
    EXPECT_FALSE(line.error);
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"-h"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
    EXPECT_FALSE(parse({"--help"}).version);
    // every action the launcher may run is in the help
    for (const auto& entry : kQuickActions) {
        // Each id must appear with a space on both sides, so an id found only inside a longer word
        // does not pass.
        EXPECT_NE(usage_text().find(" " + std::string(entry.id) + " "), std::string::npos)
            << entry.id;
    }
}

TEST(CommandLine, RefusesMalformedOptions) {
    // Each argv fails for a different reason. It names an unknown ui kind, a port beyond the
    // 16-bit range, a port with trailing characters, an option with no value, an unknown or empty
    // action id, or "--action" at the end with nothing after it.
    for (const auto& argv : std::vector<std::vector<const char*>>{{"--ui", "gtk"},
                                                                  {"--ui-port", "70000"},
                                                                  {"--ui-port", "12x"},
                                                                  {"--home"},
                                                                  {"--action=pause"},
                                                                  {"--action=x.torrent"},
                                                                  {"--action="},
                                                                  {"--action"}}) {
        SCOPED_TRACE(argv[0]);
        EXPECT_TRUE(parse(argv).error);
    }
}

}  // namespace
}  // namespace velmora::host
