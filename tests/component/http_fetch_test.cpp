// Requests to the outside world against a stand-in HTTP server on 127.0.0.1: answers, limits,
// redirects, refused schemes and the loopback-only guard.
#include "velmora/services/http_fetch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "velmora/host/outside_commands.h"

namespace velmora::services {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One thread per connection; each answer is chosen by the request's path.
class StandInServer {
public:
    StandInServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed bind is recorded as a test failure, but construction goes on and the server is
        // left with a listener that accepts nothing.
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The backlog of 16 leaves room for connections that arrive while the acceptor thread is
        // still starting the previous connection's thread.
        EXPECT_EQ(::listen(listener_, 16), 0);
        // The port was zero in the value-initialized address, so the kernel chose a free one;
        // getsockname reads back that port for url().
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The acceptor starts only after port_ is set, and url() reads port_ from other threads
        // without a lock.
        acceptor_ = std::thread([this] { accept_all(); });
    }
    // The steps run in this order for a reason. stopping_ cuts short the /slow handlers within one
    // 20 ms sleep. shutdown makes the blocked accept fail, so accept_all returns. The acceptor is
    // joined before connections_ is walked because it is the only thread that appends to that
    // vector.
    ~StandInServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        for (auto& t : connections_) {
            t.join();
        }
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // operator[] inserts a zero count for a path never requested, so the answer for such a path is
    // 0, not an error.
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }

private:
    // Any accept failure ends the loop. The destructor relies on this when it shuts the listener
    // down.
    void accept_all() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            // Each connection gets its own thread, with no cap. These threads are joined only in
            // the destructor.
            connections_.emplace_back([this, client] { answer(client); });
        }
    }
    // send_all loops because send may take only part of the text. MSG_NOSIGNAL turns writing to a
    // closed peer into an error return instead of SIGPIPE. Any error or zero return gives up
    // silently.
    static void send_all(int fd, const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    // The reason phrase is always "X" and every reply asks for the connection to be closed. With
    // sized false there is no Content-Length, so only the close marks where the body ends. Each
    // header in extra must bring its own "\r\n".
    static std::string reply(int status,
                             const std::string& extra,
                             const std::string& body,
                             bool sized = true) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
        if (sized) {
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        return head + extra + "\r\n" + body;
    }
    // Reads only up to the end of the headers, because no handled request has a body. The path is
    // the request-line text between the first and second space, query included. The hit is counted
    // before answering, so requests the client gave up on still count.
    void answer(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // For "GET /feed HTTP/1.1", start is 4 and the next space is at 9, so path is "/feed".
        const std::size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        {
            std::lock_guard lock(mutex_);
            ++hits_[path];
        }
        // 2 << 20 is 2097152 bytes, twice the 1048576-byte limit named in the expected errors. It
        // is built for every request, whichever path asked.
        const std::string big(2 << 20, 'x');
        // rfind with position 0 is a prefix test, so /report with any query string takes this
        // branch.
        if (path.rfind("/report?", 0) == 0) {
            send_all(fd, reply(200, "", R"({"response_code":0})"));
        } else if (path == "/feed") {
            send_all(fd, reply(200, "", R"({"version":"9.9.9"})"));
        } else if (path == "/missing") {
            send_all(fd, reply(404, "", "no such thing"));
        } else if (path == "/slow") {
            // Waits up to 100 × 20 ms = 2 s before answering, and checks stopping_ each step so
            // that destroying the server does not wait the full time.
            for (int i = 0; i < 100 && !stopping_; ++i) {
                std::this_thread::sleep_for(20ms);
            }
            send_all(fd, reply(200, "", "late"));
        } else if (path == "/big") {
            send_all(fd, reply(200, "", big));
        } else if (path == "/big-unsized") {
            send_all(fd, reply(200, "", big, false));
        } else if (path == "/loop") {
            // Redirects to itself without end, so only the client's redirect limit stops the
            // chain.
            send_all(fd, reply(302, "Location: /loop\r\n", ""));
        } else if (path == "/hop") {
            // A relative redirect to /hop2, which then sends an absolute 307 to /feed: two
            // redirects in all.
            send_all(fd, reply(301, "Location: /hop2\r\n", ""));
        } else if (path == "/hop2") {
            send_all(fd, reply(307, "Location: " + url("/feed") + "\r\n", ""));
        } else if (path == "/to-file") {
            send_all(fd, reply(302, "Location: file:///etc/passwd\r\n", ""));
        } else if (path == "/to-ftp") {
            send_all(fd, reply(302, "Location: ftp://127.0.0.1/x\r\n", ""));
        } else if (path == "/to-outside") {
            send_all(fd, reply(302, "Location: http://192.0.2.1/feed\r\n", ""));
        } else {
            // Any unknown path gets a 500 with an empty body.
            send_all(fd, reply(500, "", ""));
        }
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Read by connection threads while the destructor sets it, hence atomic.
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // acceptor thread only, until joined
    std::mutex mutex_;
    // Guarded by mutex_: connection threads write it while the test thread reads it through
    // hits().
    std::map<std::string, int> hits_;
};

struct Case {
    const char* path;
    // The status expected in the result, including on failure; 0 means no HTTP answer arrived.
    long status;
    const char* body;   // expected on success
    const char* error;  // a part of the expected error; null on success
};

// Each case goes through fetch with a 400 ms limit. The 1500 ms bound shows that no case waits out
// the server, for example /slow's 2 s delay. Failures still report the last HTTP status seen: 302
// for a refused redirect and 200 for an oversized answer.
TEST(HttpFetch, AnswersLimitsAndRedirectsOfTheStandIn) {
    StandInServer server;
    FetchLimits limits;
    limits.time_limit = 400ms;
    const Case cases[] = {
        {"/feed", 200, R"({"version":"9.9.9"})", nullptr},
        {"/hop", 200, R"({"version":"9.9.9"})", nullptr},  // two redirects are within bounds
        {"/missing", 404, "", "HTTP status 404"},
        {"/slow", 0, "", "timed out"},
        {"/big", 200, "", "answer larger than 1048576 bytes"},
        {"/big-unsized", 200, "", "answer larger than 1048576 bytes"},
        {"/loop", 302, "", "more than 3 redirects"},
        {"/to-file", 302, "", "only http and https"},
        {"/to-ftp", 302, "", "only http and https"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto began = Clock::now();
        const FetchResult result = fetch(server.url(c.path), limits, true);
        EXPECT_LT(Clock::now() - began, 1500ms);
        EXPECT_EQ(result.status, c.status);
        if (c.error == nullptr) {
            EXPECT_TRUE(result.ok()) << result.error;
            EXPECT_EQ(result.body, c.body);
        } else {
            // The expected error is matched as a substring of the result's error text.
            EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
            // A failed fetch hands back no body, even when bytes arrived, as with /big.
            EXPECT_TRUE(result.body.empty());
        }
    }
    // the first request and exactly three redirects, no more
    EXPECT_EQ(server.hits("/loop"), 4);
}

TEST(HttpFetch, LoopbackOnlyRefusesOtherHostsBeforeResolvingOrConnecting) {
    StandInServer server;
    FetchLimits limits;
    // A limit of 5 s against a required finish under 200 ms: only a refusal made before any
    // connect or name lookup can pass.
    limits.time_limit = 5s;
    // TEST-NET and a name: either would take seconds to fail if anything were tried
    for (const char* url : {"http://192.0.2.1/feed", "https://example.com/feed",
                            "http://[2001:db8::1]/feed", "http://10.0.0.1:80/",
                            // a loopback look-alike in the user part or the fragment
                            "http://127.0.0.1@192.0.2.1/", "http://192.0.2.1#@127.0.0.1/",
                            "http://[::ffff:192.0.2.1]/"}) {
        SCOPED_TRACE(url);
        const auto began = Clock::now();
        const FetchResult result = fetch(url, limits, true);
        EXPECT_LT(Clock::now() - began, 200ms);
        EXPECT_NE(result.error.find("not a loopback address"), std::string::npos) << result.error;
        // Status 0 shows that no request was sent.
        EXPECT_EQ(result.status, 0);
    }
    const FetchResult redirected = fetch(server.url("/to-outside"), limits, true);
    EXPECT_NE(redirected.error.find("not a loopback address"), std::string::npos);
    EXPECT_EQ(server.hits("/to-outside"), 1);

    const FetchResult local =
        fetch("http://localhost:" + server.url("").substr(server.url("").rfind(':') + 1) + "/feed",
              limits, true);
    EXPECT_TRUE(local.ok()) << local.error;
    // Even with the third argument false, a file: URL is not fetched.
    EXPECT_FALSE(fetch("file:///etc/passwd", limits, false).ok());
}

// The accepted hosts cover the whole 127/8 range, ::1 with or without brackets, the name in any
// case, and an IPv4-mapped loopback address. Suffixed look-alikes and mapped non-loopback
// addresses are refused.
TEST(HttpFetch, LoopbackHosts) {
    for (const char* host :
         {"127.0.0.1", "127.1.2.3", "[::1]", "::1", "LocalHost", "[::ffff:127.0.0.1]"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char* host : {"", "128.0.0.1", "192.0.2.1", "[::2]", "localhost.example",
                             "127.0.0.1.example", "[::ffff:10.0.0.1]"}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

TEST(HttpFetcher, AnswersOnAWorkerBoundsWorkAndCancelsWhenDestroyed) {
    StandInServer server;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FetchResult> results;
    const auto gui = std::this_thread::get_id();
    // Starts true and is and-ed with each callback's check, so one callback on the test thread
    // leaves it false for good.
    std::atomic<bool> on_worker{true};
    // The callback stores each result under the mutex and wakes the waiter below.
    auto keep = [&](FetchResult r) {
        on_worker = on_worker && std::this_thread::get_id() != gui;
        std::lock_guard lock(mutex);
        results.push_back(std::move(r));
        changed.notify_all();
    };
    const auto began = Clock::now();
    {
        HttpFetcher fetcher(true);
        ASSERT_TRUE(fetcher.start(server.url("/feed"), {}, keep));
        {
            std::unique_lock lock(mutex);
            // The first answer must arrive within 5 s before the fetcher is filled with slow
            // requests.
            ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return results.size() == 1; }));
        }
        EXPECT_TRUE(results[0].ok());
        // bounded_limits(0, 30'000) gives the default byte limit and 30 s (its second argument is
        // in milliseconds, as in LimitsAreBounded). That outlasts /slow's 2 s, so these requests
        // are still in flight when the fetcher is destroyed.
        for (std::size_t i = 0; i < HttpFetcher::kMostInFlight; ++i) {
            EXPECT_TRUE(fetcher.start(server.url("/slow"), bounded_limits(0, 30'000), keep));
        }
        // One request past kMostInFlight is refused at once.
        EXPECT_FALSE(fetcher.start(server.url("/feed"), {}, keep));
        // the slow answers are cancelled here, unanswered
    }
    // The block ended well before any /slow answer could come, and only the first result was ever
    // delivered. So destroying the fetcher neither waited for the requests nor called their
    // callbacks.
    EXPECT_LT(Clock::now() - began, 1500ms);
    EXPECT_EQ(results.size(), 1U);
    EXPECT_TRUE(on_worker);
}

// Zero means the default, oversized values are clamped to kMostFetchBytes and kLongestFetch, and
// values in range are kept. A negative byte count leaves the time limit untouched, here 200 ms.
TEST(HttpFetch, LimitsAreBounded) {
    EXPECT_EQ(bounded_limits(0, 0).max_bytes, FetchLimits{}.max_bytes);
    EXPECT_EQ(bounded_limits(1LL << 40, 1LL << 40).max_bytes, kMostFetchBytes);
    EXPECT_EQ(bounded_limits(1LL << 40, 1LL << 40).time_limit, kLongestFetch);
    EXPECT_EQ(bounded_limits(1000, 200).max_bytes, 1000U);
    EXPECT_EQ(bounded_limits(-5, 200).time_limit, 200ms);
}

TEST(OutsideAddresses, TheFileOverridesTheDefaultsAndEmptyMeansNone) {
    // The folder name carries the process id so that concurrent test runs do not share an
    // addresses file.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("velmora-addresses-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // With no addresses file, update_feed_url has no default, tracker_list_url has an https
    // default, and unknown keys have nothing.
    EXPECT_FALSE(host::outside_address(folder, "update_feed_url"));
    EXPECT_EQ(host::outside_address(folder, "tracker_list_url").value_or("").rfind("https://", 0),
              0U);
    EXPECT_FALSE(host::outside_address(folder, "anything_else"));
    // The temporary ofstream is flushed and closed at the end of this statement, so the next read
    // sees the whole text.
    std::ofstream(folder / host::kOutsideAddressesFile)
        << R"({"update_feed_url": "http://127.0.0.1:1/feed", "tracker_list_url": ""})";
    EXPECT_EQ(host::outside_address(folder, "update_feed_url"), "http://127.0.0.1:1/feed");
    // An empty string in the file removes the key's built-in default rather than falling back to
    // it.
    EXPECT_FALSE(host::outside_address(folder, "tracker_list_url"));
    // Rewriting the file truncates it, so it now holds only the non-JSON text. After that,
    // update_feed_url reads as absent.
    std::ofstream(folder / host::kOutsideAddressesFile) << "not json";
    EXPECT_FALSE(host::outside_address(folder, "update_feed_url"));
    std::filesystem::remove_all(folder);
}

TEST(OutsideAddresses, AQueryIsEncodedOntoTheConfiguredAddressAndReachesOnlyItsHost) {
    StandInServer server;
    const auto folder =
        std::filesystem::temp_directory_path() / ("velmora-query-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / host::kOutsideAddressesFile)
        << R"({"threat_report": ")" << server.url("/report") << R"("})";
    using bridge::UiMap;
    using bridge::UiValue;
    // Builds the options map: a byte limit of 1000 and the given query map.
    const auto options = [](UiMap query) {
        return UiValue(UiMap{{"max_bytes", UiValue(1000)}, {"query", UiValue(std::move(query))}});
    };
    // values that would end the query, start a fragment or name another host if sent raw
    const UiValue tricky = options({{"apikey", UiValue("k&resource=x y")},
                                    {"resource", UiValue("@192.0.2.1/#frag?é")},
                                    {"n", UiValue(42)}});
    // Reserved characters are percent-escaped, a space becomes %20 (not +), and é becomes its
    // UTF-8 bytes %C3%A9. The integer is written as 42, and the keys keep the order given.
    const std::string expected_path =
        "/report?apikey=k%26resource%3Dx%20y&resource=%40192.0.2.1%2F%23frag%3F%C3%A9&n=42";
    const auto url = host::outside_request_address(folder, "threat_report", tricky);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, server.url(expected_path));
    const FetchResult result = fetch(*url, FetchLimits{}, true);
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.body, R"({"response_code":0})");
    EXPECT_EQ(server.hits(expected_path), 1);

    // without a query the address is the configured one; a malformed query is no request
    EXPECT_EQ(host::outside_request_address(folder, "threat_report", UiValue(false)),
              server.url("/report"));
    // The query is refused when it holds a nested map, when it is given as a string instead of a
    // map, when a value is 5000 characters long, or when the key is not configured. Each of these
    // gives no address at all.
    EXPECT_FALSE(
        host::outside_request_address(folder, "threat_report", options({{"a", UiValue(UiMap{})}})));
    EXPECT_FALSE(host::outside_request_address(folder, "threat_report",
                                               UiValue(UiMap{{"query", UiValue("apikey=x")}})));
    EXPECT_FALSE(host::outside_request_address(folder, "threat_report",
                                               options({{"a", UiValue(std::string(5000, 'x'))}})));
    EXPECT_FALSE(host::outside_request_address(folder, "no_such_key", tricky));
    // the built-in report address, and one that has a query and a fragment of its own
    std::filesystem::remove(folder / host::kOutsideAddressesFile);
    EXPECT_EQ(host::outside_address(folder, "threat_report").value_or("").rfind("https://", 0), 0U);
    // The new pairs join the existing query after an "&", and the fragment stays last.
    EXPECT_EQ(with_query("http://127.0.0.1/r?v=2#top", {{"a b", "c"}}),
              "http://127.0.0.1/r?v=2&a%20b=c#top");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmora::services
