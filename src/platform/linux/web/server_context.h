// What the server's connections share on the io thread; included by the Beast sources only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "velmora/platform/linux/web/dropped_files.h"
#include "velmora/platform/linux/web/page_stores.h"
#include "velmora/platform/linux/web/web_server.h"

namespace velmora::platform {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;

// Only a connection that proved the token may stay long. The others share a small budget of
// their own and a short deadline, so idle sockets of anyone who can reach the port never keep
// the page out: when the budget is full, the oldest of them that is still waiting for its
// first request, with none of it arrived, goes.
inline constexpr std::size_t kMaxProvenConnections = 256;
inline constexpr std::size_t kMaxUnprovenConnections = 64;
// How long one HTTP request may take to arrive, and its answer to leave; and how long a
// connection that has not shown the token may wait for its request.
inline constexpr std::chrono::seconds kHttpTimeout{30};
inline constexpr std::chrono::seconds kUnprovenTimeout{5};
inline constexpr std::uint32_t kMaxHeaderBytes = 16U * 1024U;

inline std::string_view to_std(beast::string_view text) {
    return {text.data(), text.size()};
}

// One live connection, as the server's stop sees it.
class Connection {
public:
    virtual ~Connection() = default;
    // Thread: io. Closes the socket at once.
    virtual void shut() = 0;
    // Thread: io. True while it waits for a request of which no byte has arrived: dropping it
    // then costs nobody an answer. A request already in the socket but not yet read (the io
    // thread busy accepting a flood) makes it busy, or a flood would push out real pages.
    virtual bool is_idle() const = 0;
};

struct WebServer::Context {
    explicit Context(WebServerConfig config, std::shared_ptr<PageRegistry> page_registry);

    // Thread: io. Tracks a new connection until it is gone, among those that have not proven
    // the token; makes room by shutting the oldest waiting one. False when there is no room.
    bool admit_unproven(const std::shared_ptr<Connection>& connection);
    // Thread: io. Moves `connection` (admitted before or not) among those that proved the
    // token; false when they are at their limit.
    bool admit_proven(const std::shared_ptr<Connection>& connection);

    // First member: destroyed last, after everything its pending handlers refer to.
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::string token;
    ArchiveLookup archive_lookup;
    PageStores stores;
    std::shared_ptr<DroppedFiles> dropped_files;
    std::filesystem::path language_folder;
    std::shared_ptr<PageRegistry> pages;
    // io thread only; unproven in order of arrival
    std::deque<std::weak_ptr<Connection>> unproven;
    std::vector<std::weak_ptr<Connection>> proven;
    std::thread thread;
    // Decodes the frames of pages other than the main one, so that a flood of large frames
    // costs the io thread, which carries the main page, nothing. Declared after `io`: its
    // jobs may post there until it is gone.
    net::thread_pool frame_decoder{1};
};

// Thread: io. Serves HTTP requests on an accepted socket until it closes.
void serve_http(WebServer::Context& context, tcp::socket socket);
// How a page takes the client's messages: one per frame, or, for a page that asked for them
// ("batch=1"), the messages that queued up behind a write together in one frame.
enum class Framing { Single, Batches };

// Thread: io. Completes the WebSocket handshake of `upgrade` and carries one page.
void serve_page_socket(WebServer::Context& context,
                       beast::tcp_stream stream,
                       Request upgrade,
                       bool is_main,
                       Framing framing);

}  // namespace velmora::platform
