// The window's files as the shell reports them: the answers of its torrent file dialog and the
// files dropped on it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::platform {

using ShellPaths = std::vector<std::string>;

// Thread: any; the shell's reader takes the lines, the gui thread asks.
class ShellFiles {
public:
    // `dropped` runs on the shell's reader thread with the paths of files dropped on the window.
    explicit ShellFiles(std::function<void(ShellPaths)> dropped = {});

    // A new dialog request: its line for the shell. `answered` runs once, on the reader thread
    // (or in shell_ended/withdraw's caller), with the chosen paths.
    std::string ask(std::function<void(ShellPaths)> answered);
    // The request of `line` could not be sent: forgotten, and true when it had not been
    // answered meanwhile (its answer then never comes).
    bool withdraw(const std::string& line);
    // A line of the shell; false when it is none of the files' lines.
    bool take_line(const std::string& line);
    // The shell has ended: every open request is answered with nothing.
    void shell_ended();

    // ["a", "b"] -> {"a", "b"}; an array of anything else, or no array, gives nothing.
    static ShellPaths parse_paths(const std::string& json);

private:
    std::function<void(ShellPaths)> take(unsigned id);

    std::function<void(ShellPaths)> dropped_;
    std::mutex mutex_;
    unsigned next_id_ = 1;
    std::map<unsigned, std::function<void(ShellPaths)>> open_;
};

}  // namespace velmora::platform
