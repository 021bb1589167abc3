// libcurl follows no redirect itself: each hop's address is checked here before libcurl sees it,
// so that a redirect can neither change the scheme nor, in loopback-only runs, make the client
// resolve or reach another host. The socket hook is the second guard for the same rule.
#include "velmora/services/http_fetch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "velmora/config/client_settings.h"

namespace velmora::services {
namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init must run once per process before any handle; call_once keeps that true when the
// constructor and fetch race on different threads.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-hop state shared by the socket, write and progress callbacks through their data pointers; it
// lives on fetch's stack for one curl_easy_perform.
struct Hop {
    bool loopback_only = false;
    std::size_t max_bytes = 0;
    const std::atomic<bool>* cancel = nullptr;
    std::string body;
    bool too_big = false;
    bool refused = false;
};

bool is_loopback_sockaddr(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
            return true;
        }
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

curl_socket_t open_socket(void* clientp, curlsocktype, curl_sockaddr* address) {
    auto* hop = static_cast<Hop*>(clientp);
    // Runs after name resolution, on the real address, so a loopback-only run cannot connect
    // elsewhere even when a name resolves there; the flag lets fetch report the refusal instead of
    // libcurl's connect error.
    if (hop->loopback_only && !is_loopback_sockaddr(&address->addr)) {
        hop->refused = true;
        return CURL_SOCKET_BAD;
    }
    // close-on-exec: the client starts other programs (xdg-open), which must not inherit it
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t take_bytes(char* data, std::size_t size, std::size_t count, void* userp) {
    auto* hop = static_cast<Hop*>(userp);
    const std::size_t bytes = size * count;
    // Checked before appending, so the body never grows past max_bytes. With 1,048,576 allowed, a
    // body of 1,048,000 bytes plus a 1,000-byte chunk gives 1,049,000 and ends the transfer.
    if (hop->body.size() + bytes > hop->max_bytes) {
        hop->too_big = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    hop->body.append(data, bytes);
    return bytes;
}

int on_progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* hop = static_cast<const Hop*>(clientp);
    // A non-zero answer makes libcurl abort the transfer, which fetch then reports through its
    // generic error branch; without a cancel flag it never aborts.
    return hop->cancel != nullptr && hop->cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

// Empty scheme when the text is no absolute URL.
UrlParts parts_of(const std::string& url) {
    UrlParts parts;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    // With flags 0 nothing is guessed or defaulted, so text libcurl's parser rejects leaves both
    // parts empty and refusal_of refuses it.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return parts;
    }
    char* text = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &text, 0) == CURLUE_OK) {
        parts.scheme = text;
        curl_free(text);
    }
    if (curl_url_get(handle.get(), CURLUPART_HOST, &text, 0) == CURLUE_OK) {
        parts.host = text;
        curl_free(text);
    }
    return parts;
}

// Why the hop may not be made; empty when it may.
std::string refusal_of(const std::string& url, bool loopback_only) {
    const UrlParts parts = parts_of(url);
    // Checked on every hop, the first included, so neither the caller's address nor a redirect can
    // name another scheme or, in loopback-only runs, another host.
    if (parts.scheme != "http" && parts.scheme != "https") {
        return "refused: only http and https addresses are fetched";
    }
    if (loopback_only && !is_loopback_host(parts.host)) {
        return "refused: not a loopback address (loopback-only run)";
    }
    return {};
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

// Only size and time are bounded, and max_redirects keeps its default. Asking for 20 MiB gives 8
// MiB, -1 keeps 1 MiB, and 120000 ms gives 60000.
FetchLimits bounded_limits(long long max_bytes, long long time_limit_ms) {
    FetchLimits limits;
    if (max_bytes > 0) {
        limits.max_bytes =
            static_cast<std::size_t>(std::min<long long>(max_bytes, kMostFetchBytes));
    }
    if (time_limit_ms > 0) {
        limits.time_limit = std::chrono::milliseconds(
            std::min<long long>(time_limit_ms, static_cast<long long>(kLongestFetch.count())));
    }
    return limits;
}

namespace {

void append_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        // The cast to unsigned keeps c >> 4 within 0 to 15 for high bytes: é in UTF-8 (0xC3 0xA9)
        // becomes %C3%A9, and '&' becomes %26.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

}  // namespace

std::string with_query(std::string_view url,
                       const std::vector<std::pair<std::string, std::string>>& params) {
    const std::size_t hash = url.find('#');
    const std::string_view fragment =
        hash == std::string_view::npos ? std::string_view{} : url.substr(hash);
    std::string out(url.substr(0, hash));
    for (const auto& [name, value] : params) {
        if (out.find('?') == std::string::npos) {
            out += '?';
        } else if (out.back() != '?' && out.back() != '&') {
            out += '&';
        }
        append_encoded(out, name);
        out += '=';
        append_encoded(out, value);
    }
    out += fragment;
    return out;
}

bool is_loopback_host(std::string_view host) {
    std::string name(host);
    // The name is lowercased first, so "LocalHost" matches. Any other name is false even if it
    // resolves to loopback, and inet_pton takes only four dotted parts, so "127.1" is false.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "localhost") {
        return true;
    }
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

FetchResult fetch(const std::string& url,
                  const FetchLimits& limits,
                  bool loopback_only,
                  const std::atomic<bool>* cancel) {
    init_curl_once();
    FetchResult result;
    // One deadline covers every hop, so redirects share the request's time limit instead of each
    // getting a fresh one.
    const Clock::time_point deadline = Clock::now() + limits.time_limit;
    const std::string agent = "Velmora/" + std::string(config::kAppVersion);
    std::string current = url;
    for (int hops = 0;; ++hops) {
        result.error = refusal_of(current, loopback_only);
        if (!result.error.empty()) {
            return result;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.error = "timed out";
            return result;
        }
        std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
        if (!curl) {
            result.error = "cannot start a request";
            return result;
        }
        Hop hop;
        hop.loopback_only = loopback_only;
        hop.max_bytes = limits.max_bytes;
        hop.cancel = cancel;
        char message[CURL_ERROR_SIZE] = {};
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, current.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        // This loop follows redirects instead, so refusal_of sees each new address first; the
        // protocol lists are a second limit to http and https.
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // Each hop gets only the time still left, and at most 10 s of it for connecting.
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min<long long>(left.count(), 10'000)));
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
        curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_bytes);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &hop);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);
        if (loopback_only) {
            curl_easy_setopt(c, CURLOPT_NOPROXY,
                             "*");  // a proxy from the environment is no loopback
        }
        const CURLcode code = curl_easy_perform(c);
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
        // Checked before the result code, because a refused socket surfaces as an ordinary connect
        // error and a size refusal as a write error.
        if (hop.refused) {
            result.error = "refused: not a loopback address (loopback-only run)";
            return result;
        }
        if (hop.too_big || code == CURLE_FILESIZE_EXCEEDED) {
            result.error = "answer larger than " + std::to_string(limits.max_bytes) + " bytes";
            return result;
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            result.error = "timed out after " + std::to_string(limits.time_limit.count()) + " ms";
            return result;
        }
        if (code != CURLE_OK) {
            result.error = message[0] != '\0' ? message : curl_easy_strerror(code);
            return result;
        }
        if (result.status >= 300 && result.status < 400) {
            char* next = nullptr;
            // This is the Location target as libcurl resolved it against the current address; it
            // is null when the answer had none.
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
            if (next == nullptr) {
                result.error = "redirect without a location";
                return result;
            }
            // hops counts redirects already followed: with max_redirects 3, 3xx answers at hops 0,
            // 1 and 2 are followed, and one at hops 3 fails.
            if (hops >= limits.max_redirects) {
                result.error = "more than " + std::to_string(limits.max_redirects) + " redirects";
                return result;
            }
            // The address is copied before the handle that owns next is destroyed at the end of
            // this pass.
            current = next;
            continue;
        }
        if (result.status < 200 || result.status >= 300) {
            result.error = "HTTP status " + std::to_string(result.status);
            return result;
        }
        result.body = std::move(hop.body);
        return result;
    }
}

HttpFetcher::HttpFetcher(bool loopback_only) : loopback_only_(loopback_only) {
    init_curl_once();
}

HttpFetcher::~HttpFetcher() {
    // Set before joining, so running transfers abort through on_progress and workers not yet past
    // their check skip done; start checks stopping_ under the same mutex, so it adds no worker
    // during the joins.
    stopping_.store(true);
    std::lock_guard lock(mutex_);
    for (Worker& worker : workers_) {
        worker.thread.join();
    }
}

void HttpFetcher::reap_finished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        // finished is each worker's last write, released after done returns; erasing its list node
        // leaves other workers' references valid.
        if (it->finished.load(std::memory_order_acquire)) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

bool HttpFetcher::start(std::string url, FetchLimits limits, Done done) {
    std::lock_guard lock(mutex_);
    reap_finished();
    if (stopping_.load() || workers_.size() >= kMostInFlight) {
        return false;
    }
    // A std::list, so the reference the thread captures stays valid while other workers are added
    // or erased; this node is erased only after its thread sets finished.
    Worker& worker = workers_.emplace_back();
    worker.thread =
        std::thread([this, &worker, url = std::move(url), limits, done = std::move(done)] {
            // stopping_ doubles as the cancel flag, so destroying the fetcher ends this transfer
            // early.
            FetchResult result = fetch(url, limits, loopback_only_, &stopping_);
            if (!stopping_.load()) {
                done(std::move(result));
            }
            worker.finished.store(true, std::memory_order_release);
        });
    return true;
}

}  // namespace velmora::services
