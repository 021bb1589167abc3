// GET requests to the outside world (the update feed, the live-tracker list): libcurl on worker
// threads, certificates verified, only http and https, redirects followed by hand so that every
// hop is checked, and each answer bounded in size and time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::services {

struct FetchLimits {
    std::size_t max_bytes = std::size_t{1} << 20;
    std::chrono::milliseconds time_limit{15'000};  // the whole request, redirects included
    int max_redirects = 3;
};

// What a page may ask for at most, whatever it names.
inline constexpr std::size_t kMostFetchBytes = std::size_t{8} << 20;
inline constexpr std::chrono::milliseconds kLongestFetch{60'000};

// The limits a request asks for, each brought within its hard bound; 0 or less keeps the default.
FetchLimits bounded_limits(long long max_bytes, long long time_limit_ms);

struct FetchResult {
    long status = 0;    // the last answer's HTTP status; 0 when none came
    std::string body;   // a 2xx answer's body
    std::string error;  // empty when the request succeeded with a 2xx status
    bool ok() const { return error.empty(); }
};

// The address with each pair appended to its query as name=value. Names and values are
// percent-encoded (everything but the unreserved characters), so that no value can end the query
// or reach into the host, the path or a fragment; a fragment of the address stays last.
std::string with_query(std::string_view url,
                       const std::vector<std::pair<std::string, std::string>>& params);

// True for 127.0.0.0/8, ::1, ::ffff:127.x and "localhost" (which libcurl answers itself).
bool is_loopback_host(std::string_view host);

// Thread: any. One request, on the calling thread. With `loopback_only` every hop whose host is
// not a loopback address is refused before anything is resolved or sent, and a socket to a
// non-loopback address is never opened. `cancel`, when set, ends the transfer early.
FetchResult fetch(const std::string& url,
                  const FetchLimits& limits,
                  bool loopback_only,
                  const std::atomic<bool>* cancel = nullptr);

// Runs fetches on worker threads of its own and joins them when destroyed (cancelling the
// transfers), so that no answer outlives its owner.
class HttpFetcher {
public:
    static constexpr std::size_t kMostInFlight = 4;
    using Done = std::function<void(FetchResult)>;

    explicit HttpFetcher(bool loopback_only);
    ~HttpFetcher();
    HttpFetcher(const HttpFetcher&) = delete;
    HttpFetcher& operator=(const HttpFetcher&) = delete;

    // Thread: any. Starts the request; false (and `done` never called) when kMostInFlight are
    // already running. `done` runs on the worker, and not at all once the fetcher is stopping.
    bool start(std::string url, FetchLimits limits, Done done);

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    void reap_finished();  // with mutex_ held

    const bool loopback_only_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace velmora::services
