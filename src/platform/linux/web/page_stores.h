// The pages' own persistent stores, settings.db, torrents.db and log.db, served on a thread of
// their own so that no statement holds up the pages' other requests and commands.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "velmora/platform/linux/web/store_files.h"

namespace velmora::platform {

class PageStores {
public:
    // Takes a statement's answer. It runs on the stores' thread, where the next statement waits
    // for it: it only hands the answer over (posts it to the connection's executor).
    using Done = std::function<void(StoreAnswer)>;

    // Starts the stores' thread; files open on first use and are created when missing.
    explicit PageStores(std::filesystem::path folder);
    // Interrupts the running statement and drops the waiting ones, whose `done` never runs,
    // then joins the stores' thread.
    ~PageStores();
    PageStores(const PageStores&) = delete;
    PageStores& operator=(const PageStores&) = delete;

    static bool is_store_name(std::string_view name);

    // Thread: any. Queues one statement, {"sql": "...", "params": [...]}, for the named store;
    // statements run one at a time in their order. A statement refused before it waits (an
    // unknown store, too much waiting already) is answered on the caller's thread.
    void run(std::string_view store, std::string request_json, Done done);

private:
    struct Job {
        std::size_t store = 0;
        std::string request_json;
        Done done;
    };

    void serve();  // the stores' thread

    StoreFiles files_;  // the stores' thread's, but for interrupt()
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;          // under mutex_
    std::size_t queued_bytes_ = 0;  // under mutex_
    bool is_stopping_ = false;      // under mutex_
    std::thread thread_;
};

}  // namespace velmora::platform
