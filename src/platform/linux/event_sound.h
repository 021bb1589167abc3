// The desktop's event sounds (the freedesktop sound theme), played off the gui thread.
#pragma once

#include <memory>

namespace velmora::platform {

// Plays the sound theme's "complete" event through libcanberra. A worker thread, started at the
// first request, owns the library's context: finding the theme's file and opening the sound
// device (or a sound server that does not answer) never hold up the caller. Requests that come
// while one is being handed over are merged into it. Without libcanberra, a sound server or a
// sound theme nothing is heard and nothing fails.
class EventSound {
public:
    EventSound();
    // Waits a moment for a request under way; a worker stuck in the sound system is left to
    // end with the process.
    ~EventSound();
    EventSound(const EventSound&) = delete;
    EventSound& operator=(const EventSound&) = delete;

    // Thread: any. Returns at once.
    void play();

private:
    struct Worker;
    std::shared_ptr<Worker> worker_;
};

}  // namespace velmora::platform
