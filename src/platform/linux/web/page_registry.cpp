// Main-page tracking and the safe release of closed pages.
#include "velmora/platform/linux/web/page_registry.h"

#include <algorithm>

#include "velmora/bridge/gui_marshal.h"

namespace velmora::platform {

// Counts the command in `running` for as long as the host runs it: the guard adds one on entry and
// takes it off on return, and on an exception too, through its destructor, so forget_closed_links
// can tell a closed link that still has a command inside the host.
std::optional<bridge::UiValue> PageLink::LinkHost::dispatch_command(
    std::string_view name, std::span<const bridge::UiValue> args) {
    struct Running {
        int& count;
        explicit Running(int& c) : count(c) { ++count; }
        ~Running() { --count; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running_now(running);
    return host_.dispatch_command(name, args);
}

// Window input (function keys, dropped files, close requests) reaches the host only through the
// link that is main at the moment; the same input from any other page is dropped here.
void PageLink::LinkHost::on_function_key(int number) {
    if (is_main) {
        host_.on_function_key(number);
    }
}

void PageLink::LinkHost::on_files_dropped(const std::vector<std::string>& paths) {
    if (is_main) {
        host_.on_files_dropped(paths);
    }
}

void PageLink::LinkHost::on_close_requested() {
    if (is_main) {
        host_.on_close_requested();
    }
}

// The channel is built with link_host_ as the host it dispatches to, so every command a page sends
// passes through LinkHost and is counted; members initialise in their declaration order, so
// link_host_ has to be declared before channel_.
PageLink::PageLink(bridge::GuiLoop& loop,
                   bridge::UiEngineHost& host,
                   bridge::PageChannel::SendText send,
                   bridge::PageChannel::DropResolver resolve_drop,
                   PageRegistry::HoldWrites hold)
    : link_host_(host),
      channel_(loop, link_host_, std::move(send), std::move(resolve_drop)),
      hold_(std::move(hold)) {}

PageRegistry::PageRegistry(bridge::GuiLoop& loop,
                           bridge::UiEngineHost& host,
                           bridge::PageChannel::DropResolver resolve_drop)
    : loop_(loop), host_(host), resolve_drop_(std::move(resolve_drop)) {}

PageRegistry::~PageRegistry() = default;

// Registers the link at once under the mutex, from whatever thread calls this; making it main
// waits for the gui loop, because main_ is only read and written there.
std::shared_ptr<PageLink> PageRegistry::open_page(bool is_main,
                                                  bridge::PageChannel::SendText send,
                                                  HoldWrites hold) {
    auto link =
        std::make_shared<PageLink>(loop_, host_, std::move(send), resolve_drop_, std::move(hold));
    {
        std::lock_guard lock(mutex_);
        links_.push_back(link);
    }
    if (is_main) {
        // The page may close, or the registry stop, before the loop runs this, so both are checked
        // first; the new main takes window input from the old one before the host is told a main
        // page connected.
        loop_.post([self = shared_from_this(), link] {
            if (self->stopped_ || link->is_closed()) {
                return;
            }
            self->make_main(link);
            self->forget_closed_links();
            self->host_.on_main_page_connected();
        });
    }
    return link;
}

// The link is marked closed and its channel shut on the calling thread; dropping main_ and pruning
// links_ happen later on the gui thread, and the posted copy of the link keeps it alive until
// then.
void PageRegistry::close_page(const std::shared_ptr<PageLink>& link) {
    link->mark_closed();
    // a closed page reads no answers: what it sent and the loop has not run yet is dropped
    link->channel().discard_waiting();
    link->channel().on_closed();
    loop_.post([self = shared_from_this(), link] {
        // With its main page closed the registry has no main at all until another main page opens.
        if (self->main_ == link) {
            self->make_main(nullptr);
        }
        self->forget_closed_links();
    });
}

// A main link whose channel is no longer open counts as no main page.
bool PageRegistry::has_main_page() const {
    loop_.assert_gui_thread();
    return main_ != nullptr && main_->channel().is_open();
}

bridge::UiValue PageRegistry::call_main_page(std::string_view fn, const bridge::UiValue& arg) {
    loop_.assert_gui_thread();
    // the copy keeps the page alive while the call waits, even if it closes meanwhile
    const std::shared_ptr<PageLink> page = main_;
    if (page == nullptr || stopped_) {
        return bridge::UiValue();
    }
    // the page answers only what reached it
    const std::shared_ptr<PageLink> held = held_;
    if (held) {
        held->hold_writes(false);
    }
    bridge::UiValue answer = page->channel().call(fn, arg);
    // The hold returns once the answer is in, so the rest of the burst still leaves as few frames.
    if (held) {
        held->hold_writes(true);
    }
    return answer;
}

// Bursts nest: only the outermost begin holds writes, and only the end that brings the count back
// to zero releases them; begin, begin, end, end holds at the first call and releases at the
// fourth. held_ remembers the link that was held, so the release reaches that link even when main_
// has changed since.
void PageRegistry::begin_burst() {
    loop_.assert_gui_thread();
    if (bursts_++ == 0 && main_ != nullptr && !stopped_) {
        held_ = main_;
        held_->hold_writes(true);
    }
}

void PageRegistry::end_burst() {
    loop_.assert_gui_thread();
    if (--bursts_ == 0 && held_ != nullptr) {
        held_->hold_writes(false);
        held_.reset();
    }
}

void PageRegistry::post_to_main_page(std::string_view fn, const bridge::UiValue& arg) {
    loop_.assert_gui_thread();
    if (main_ != nullptr && !stopped_) {
        main_->channel().post(fn, arg);
    }
}

// With no main page, or after stop, `answered` runs at once on this thread with an empty value.
void PageRegistry::call_main_page_then(std::string_view fn,
                                       const bridge::UiValue& arg,
                                       std::function<void(bridge::UiValue)> answered) {
    loop_.assert_gui_thread();
    if (main_ == nullptr || stopped_) {
        answered(bridge::UiValue());
        return;
    }
    main_->channel().call_then(fn, arg, std::move(answered));
}

// False tells the caller nothing was sent.
bool PageRegistry::send_window_to_main_page(std::string_view op, std::string_view url) {
    loop_.assert_gui_thread();
    if (main_ == nullptr || stopped_) {
        return false;
    }
    main_->channel().send_window(op, url);
    return true;
}

// After this no page becomes main again, as open_page's posted task checks stopped_, and every
// call to the main page returns empty.
void PageRegistry::stop() {
    loop_.assert_gui_thread();
    stopped_ = true;
    make_main(nullptr);
}

// The old main is demoted before the new one is promoted, so at no point do two links forward
// window input; passing the current main demotes and promotes it again.
void PageRegistry::make_main(const std::shared_ptr<PageLink>& link) {
    if (main_ != nullptr) {
        main_->set_main(false);  // its window input goes nowhere from now on
    }
    main_ = link;
    if (main_ != nullptr) {
        main_->set_main(true);
    }
}

void PageRegistry::forget_closed_links() {
    std::vector<std::shared_ptr<PageLink>> released;
    {
        std::lock_guard lock(mutex_);
        // Open links, and closed ones whose commands still run, stay in front in their order; the
        // rest move into `released`.
        const auto keep_end = std::stable_partition(
            links_.begin(), links_.end(),
            [](const auto& l) { return !l->is_closed() || l->has_running_commands(); });
        released.assign(std::make_move_iterator(keep_end), std::make_move_iterator(links_.end()));
        links_.erase(keep_end, links_.end());
    }
    // destroyed here, outside the lock and on the gui thread
}

}  // namespace velmora::platform
