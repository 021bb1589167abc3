// The stores' thread: statements queue here and run one at a time.
#include "velmora/platform/linux/web/page_stores.h"

#include <iostream>

#include <nlohmann/json.hpp>

namespace velmora::platform {
namespace {

// What may wait for the stores' thread: a few pages' worth of requests, a connection having at
// most one in flight. Past it a statement is refused at once rather than held in memory.
constexpr std::size_t kMaxWaitingStatements = 32;
constexpr std::size_t kMaxWaitingBytes = 64U * 1024U * 1024U;

StoreAnswer refusal(std::string_view message) {
    return {false, nlohmann::json{{"error", std::string(message)}}.dump()};
}

}  // namespace

PageStores::PageStores(std::filesystem::path folder)
    : files_(std::move(folder)), thread_([this] { serve(); }) {}

PageStores::~PageStores() {
    std::deque<Job> dropped;
    {
        const std::lock_guard lock(mutex_);
        is_stopping_ = true;
        dropped.swap(jobs_);
    }
    files_.interrupt();
    wake_.notify_all();
    thread_.join();
    // the dropped jobs' connections go with them, here
}

bool PageStores::is_store_name(std::string_view name) {
    return StoreFiles::index_of(name).has_value();
}

void PageStores::run(std::string_view store, std::string request_json, Done done) {
    const auto index = StoreFiles::index_of(store);
    if (!index) {
        return done(refusal("no such store"));
    }
    {
        const std::lock_guard lock(mutex_);
        if (!is_stopping_ && jobs_.size() < kMaxWaitingStatements &&
            queued_bytes_ + request_json.size() <= kMaxWaitingBytes) {
            queued_bytes_ += request_json.size();
            jobs_.push_back({*index, std::move(request_json), std::move(done)});
            wake_.notify_one();
            return;
        }
    }
    done(refusal("the page stores are busy; try again"));
}

void PageStores::serve() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return is_stopping_ || !jobs_.empty(); });
            if (is_stopping_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            queued_bytes_ -= job.request_json.size();
        }
        try {
            StoreAnswer answer = files_.run(job.store, job.request_json);
            job.request_json = {};
            job.done(std::move(answer));
        } catch (const std::exception& e) {
            // out of memory building the answer: its connection closes unanswered, the others
            // go on
            std::cerr << "velmora: a page store statement failed: " << e.what() << '\n';
        }
    }
}

}  // namespace velmora::platform
