// The shell's "chosen" and "dropped" lines.
#include "velmora/platform/linux/web/shell_files.h"

#include <charconv>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace velmora::platform {
namespace {

// kAsk prefixes the requests sent to the shell; kChosen and kDropped prefix the lines the shell
// sends back.
constexpr std::string_view kAsk = "choose-torrents ";
constexpr std::string_view kChosen = "chosen ";
constexpr std::string_view kDropped = "dropped ";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "<id> <rest>" -> id, with rest after it; 0 when the line starts with no number.
unsigned read_id(std::string_view text, std::string_view& rest) {
    unsigned id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Zero is refused as well, and ask's ids start at 1.
    if (error != std::errc() || id == 0) {
        return 0;
    }
    // For "7 [...]" the result is 7, with rest "[...]" after one space is dropped.
    rest = text.substr(static_cast<std::size_t>(end - text.data()));
    if (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    return id;
}

}  // namespace

ShellFiles::ShellFiles(std::function<void(ShellPaths)> dropped) : dropped_(std::move(dropped)) {}

std::string ShellFiles::ask(std::function<void(ShellPaths)> answered) {
    const std::lock_guard lock(mutex_);
    const unsigned id = next_id_++;
    // The callback is stored before its line is returned, so an answer cannot arrive for an id not
    // yet known.
    open_.emplace(id, std::move(answered));
    return std::string(kAsk) + std::to_string(id);
}

std::function<void(ShellPaths)> ShellFiles::take(unsigned id) {
    const std::lock_guard lock(mutex_);
    const auto found = open_.find(id);
    if (found == open_.end()) {
        return {};
    }
    // The callback is moved out and erased under the lock, so each one is handed out at most once;
    // a second take for the same id gets an empty function.
    auto answered = std::move(found->second);
    open_.erase(found);
    return answered;
}

bool ShellFiles::withdraw(const std::string& line) {
    std::string_view rest;
    return starts_with(line, kAsk) &&
           static_cast<bool>(take(read_id(std::string_view(line).substr(kAsk.size()), rest)));
}

bool ShellFiles::take_line(const std::string& line) {
    const std::string_view text = line;
    if (starts_with(text, kChosen)) {
        std::string_view rest;
        // A chosen line for an unknown or already taken id still counts as consumed, but nothing
        // runs.
        if (auto answered = take(read_id(text.substr(kChosen.size()), rest))) {
            answered(parse_paths(std::string(rest)));
        }
        return true;
    }
    if (starts_with(text, kDropped)) {
        ShellPaths paths = parse_paths(line.substr(kDropped.size()));
        // A drop that parses to no paths is not reported.
        if (dropped_ && !paths.empty()) {
            dropped_(std::move(paths));
        }
        return true;
    }
    return false;
}

void ShellFiles::shell_ended() {
    std::map<unsigned, std::function<void(ShellPaths)>> open;
    {
        const std::lock_guard lock(mutex_);
        // The map is swapped out under the lock and answered after the lock is released, so a
        // callback may call ask again without blocking on mutex_.
        open.swap(open_);
    }
    for (auto& [id, answered] : open) {
        answered({});
    }
}

ShellPaths ShellFiles::parse_paths(const std::string& json) {
    const auto array = nlohmann::json::parse(json, nullptr, false);
    ShellPaths paths;
    if (!array.is_array()) {
        return paths;
    }
    // One element that is not a string empties the whole result, while empty strings are only
    // skipped. ["a","","b"] gives {"a","b"}, and ["a",1] gives nothing.
    for (const auto& each : array) {
        if (!each.is_string()) {
            return {};
        }
        if (!each.get_ref<const std::string&>().empty()) {
            paths.push_back(each.get<std::string>());
        }
    }
    return paths;
}

}  // namespace velmora::platform
