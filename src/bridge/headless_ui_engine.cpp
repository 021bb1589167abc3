// The headless UI engine used by tests.
#include "velmora/bridge/headless_ui_engine.h"

namespace velmora::bridge {

// The map compares with std::less<>, which lets call_page look names up by string_view without
// building a string.
void HeadlessUiEngine::set_page_function(const std::string& name, PageFunction fn) {
    std::lock_guard lock(mutex_);
    functions_[name] = std::move(fn);
}

// Reads host_ without the lock and ignores stopped_, so commands still reach the host after stop
// or close; before start it returns nullopt.
std::optional<UiValue> HeadlessUiEngine::command(std::string_view name, const UiArray& args) {
    if (host_ == nullptr) {
        return std::nullopt;
    }
    return host_->dispatch_command(name, args);
}

// Returns a copy taken under the lock, so callers can read it while other threads go on recording.
std::vector<RecordedEvent> HeadlessUiEngine::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Exact name match, keeping the recorded order.
std::vector<RecordedEvent> HeadlessUiEngine::events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_) {
        if (e.name == name) {
            out.push_back(e);
        }
    }
    return out;
}

void HeadlessUiEngine::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

// stopped_ is set under the lock, but the host is told outside it; host_ itself is kept, so
// command() still works afterwards.
void HeadlessUiEngine::close_main_window() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    if (host_ != nullptr) {
        host_->on_main_window_closed();
    }
}

UiEngineHost* HeadlessUiEngine::live_host() const {
    std::lock_guard lock(mutex_);
    return stopped_ ? nullptr : host_;
}

// Keys that is_function_key rejects are dropped, as is every key once the page is gone.
void HeadlessUiEngine::press_function_key(int number) {
    if (auto* host = live_host(); host != nullptr && is_function_key(number)) {
        host->on_function_key(number);
    }
}

void HeadlessUiEngine::drop_files(const std::vector<std::string>& paths) {
    if (auto* host = live_host(); host != nullptr && !paths.empty()) {
        host->on_files_dropped(paths);
    }
}

void HeadlessUiEngine::request_close() {
    if (auto* host = live_host()) {
        host->on_close_requested();
    }
}

// Only records the host; the loop is unused and start always succeeds.
bool HeadlessUiEngine::start(UiEngineHost& host, GuiLoop& /*loop*/) {
    host_ = &host;
    return true;
}

// Returns true at once whatever the timeout.
bool HeadlessUiEngine::wait_for_main_page(std::chrono::milliseconds /*timeout*/) {
    return true;
}

// After stop nothing is recorded and an empty UiValue is returned; otherwise the call is recorded
// even when no function is set. The function is copied under the lock, so a replacement set during
// the call does not affect it.
UiValue HeadlessUiEngine::call_page(std::string_view fn, const UiValue& arg) {
    PageFunction function;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return UiValue();
        }
        events_.push_back({std::string(fn), arg});
        const auto it = functions_.find(fn);
        if (it == functions_.end()) {
            return UiValue();  // the page defines no such function
        }
        function = it->second;
    }
    // run outside the lock: the function may call commands that raise further events
    return function(arg);
}

// Only show is counted as well as recorded; hide and minimize are just recorded.
void HeadlessUiEngine::show_main_window() {
    std::lock_guard lock(mutex_);
    ++show_requests_;
    window_requests_.emplace_back("show");
}

void HeadlessUiEngine::hide_main_window() {
    std::lock_guard lock(mutex_);
    window_requests_.emplace_back("hide");
}

void HeadlessUiEngine::minimize_main_window() {
    std::lock_guard lock(mutex_);
    window_requests_.emplace_back("minimize");
}

void HeadlessUiEngine::place_main_window(const WindowPlacement& p) {
    std::lock_guard lock(mutex_);
    // left 10, top 20, width 800, height 600, maximized gives "place 10 20 800 600 1".
    window_requests_.push_back("place " + std::to_string(p.left) + " " + std::to_string(p.top) +
                               " " + std::to_string(p.width) + " " + std::to_string(p.height) +
                               (p.maximized ? " 1" : " 0"));
}

void HeadlessUiEngine::report_placement(const WindowPlacement& placement) {
    if (UiEngineHost* host = live_host()) {
        host->on_window_placement(placement);
    }
}

std::vector<std::string> HeadlessUiEngine::window_requests() const {
    std::lock_guard lock(mutex_);
    return window_requests_;
}

int HeadlessUiEngine::show_requests() const {
    std::lock_guard lock(mutex_);
    return show_requests_;
}

// Appends without the lock, unlike the other recorders.
bool HeadlessUiEngine::open_window(std::string_view url) {
    opened_.emplace_back(url);
    return true;
}

void HeadlessUiEngine::toggle_maximized() {
    std::lock_guard lock(mutex_);
    ++maximize_toggles_;
}

int HeadlessUiEngine::maximize_toggles() const {
    std::lock_guard lock(mutex_);
    return maximize_toggles_;
}

// Does not clear host_, so command() still reaches the host afterwards.
void HeadlessUiEngine::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

}  // namespace velmora::bridge
