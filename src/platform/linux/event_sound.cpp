// libcanberra on a worker thread of its own.
#include "velmora/platform/linux/event_sound.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(VELMORA_HAVE_CANBERRA)
#include <canberra.h>
#endif

namespace velmora::platform {
namespace {

// How long the end of the client waits for a sound request under way.
constexpr auto kEndWait = std::chrono::seconds(1);

}  // namespace

struct EventSound::Worker {
    std::mutex lock;
    std::condition_variable wake;
    bool started = false;
    bool wanted = false;  // a request waits
    bool ending = false;
    bool ended = false;

    // Thread: the worker's. Returns when `ending` is set.
    void run() {
#if defined(VELMORA_HAVE_CANBERRA)
        ca_context* context = nullptr;
        // the theme's sound for a finished task; the desktop's own theme when it has one
        if (ca_context_create(&context) == CA_SUCCESS) {
            ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Velmora",
                                    CA_PROP_APPLICATION_ID, "velmora", nullptr);
        }
#endif
        std::unique_lock hold(lock);
        while (true) {
            wake.wait(hold, [this] { return wanted || ending; });
            if (ending) {
                break;
            }
            wanted = false;
            hold.unlock();
#if defined(VELMORA_HAVE_CANBERRA)
            if (context != nullptr) {
                // asynchronous in the library too: it returns once the sound has started
                ca_context_play(context, 0, CA_PROP_EVENT_ID, "complete", CA_PROP_EVENT_DESCRIPTION,
                                "Velmora", CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
            }
#endif
            hold.lock();
        }
        hold.unlock();
#if defined(VELMORA_HAVE_CANBERRA)
        if (context != nullptr) {
            ca_context_destroy(context);
        }
#endif
        hold.lock();
        ended = true;
        wake.notify_all();
    }
};

EventSound::EventSound() : worker_(std::make_shared<Worker>()) {}

EventSound::~EventSound() {
    std::unique_lock hold(worker_->lock);
    if (!worker_->started) {
        return;
    }
    worker_->ending = true;
    worker_->wake.notify_all();
    worker_->wake.wait_for(hold, kEndWait, [this] { return worker_->ended; });
}

void EventSound::play() {
    const std::lock_guard hold(worker_->lock);
    worker_->wanted = true;
    if (!worker_->started) {
        worker_->started = true;
        // detached: it holds its own share of the state, and a sound system that hangs must
        // not hold up the end of the client
        std::thread([worker = worker_] { worker->run(); }).detach();
    }
    worker_->wake.notify_all();
}

}  // namespace velmora::platform
