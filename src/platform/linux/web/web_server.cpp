// The listener on 127.0.0.1 and the io thread that serves every connection.
#include "velmora/platform/linux/web/web_server.h"

#include <algorithm>
#include <atomic>
#include <iostream>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <unistd.h>

#include "velmora/platform/linux/web/peer_owner.h"
#include "velmora/platform/linux/web/server_context.h"

namespace velmora::platform {
namespace {

// Another user of the machine gets nothing, not even a refusal to read: only the user who runs
// the client may drive it, whatever token they hold.
bool is_own_user(tcp::socket& socket) {
    // A connection is kept only when the peer's uid is known and equals this process's effective
    // uid; an unknown uid is refused exactly like a foreign one.
    const auto uid = loopback_peer_uid(socket.native_handle());
    if (uid && *uid == geteuid()) {
        return true;
    }
    // The static flag prints the warning once per process, not once per refused connection;
    // relaxed order is enough because only the exchange itself has to be atomic.
    static std::atomic<bool> told{false};
    if (!uid && !told.exchange(true, std::memory_order_relaxed)) {
        std::cerr << "velmora: the kernel does not tell who opened a page connection; "
                     "such connections are refused\n";
    }
    // The close error is ignored because the socket is discarded whether or not the close
    // succeeds.
    beast::error_code ignored;
    socket.close(ignored);
    return false;
}

// Each finished accept queues the next one, so one accept stays pending while the acceptor is
// open; the chain ends only with operation_aborted or a closed acceptor, which stop() brings
// about.
void accept_next(WebServer::Context& context) {
    context.acceptor.async_accept([&context](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !context.acceptor.is_open()) {
            return;  // the server is stopping
        }
        if (!ec && is_own_user(socket)) {
            serve_http(context, std::move(socket));
        }
        // other accept errors (out of descriptors, a reset peer) concern one socket only
        accept_next(context);
    });
}

// run() returns when the context is stopped or out of work; an exception thrown by a handler
// unwinds run(), and the loop calls it again so the other connections and the pending accept are
// still served.
void run_io(WebServer::Context& context) {
    while (true) {
        try {
            context.io.run();
            return;
        } catch (const std::exception& e) {
            // a handler failed (out of memory): that connection is lost, the others go on
            std::cerr << "velmora: web UI connection failed: " << e.what() << '\n';
        }
    }
}

}  // namespace

// The concurrency hint 1 matches the single io thread that runs this context.
WebServer::Context::Context(WebServerConfig config, std::shared_ptr<PageRegistry> page_registry)
    : io(1),
      token(std::move(config.token)),
      archive_lookup(std::move(config.archive_lookup)),
      stores(std::move(config.store_folder)),
      dropped_files(std::move(config.dropped_files)),
      language_folder(std::move(config.language_folder)),
      pages(std::move(page_registry)) {}

// Expired entries go first; if the list is still full, the first idle entry in insertion order is
// erased and shut, else the newcomer is refused. For example, a full list [A busy, B idle] becomes
// [A, newcomer], with B shut.
bool WebServer::Context::admit_unproven(const std::shared_ptr<Connection>& connection) {
    std::erase_if(unproven, [](const auto& weak) { return weak.expired(); });
    if (unproven.size() >= kMaxUnprovenConnections) {
        const auto oldest_idle = std::find_if(unproven.begin(), unproven.end(), [](auto& weak) {
            const auto other = weak.lock();
            return other && other->is_idle();
        });
        if (oldest_idle == unproven.end()) {
            return false;
        }
        const auto evicted = oldest_idle->lock();
        unproven.erase(oldest_idle);
        evicted->shut();
    }
    unproven.push_back(connection);
    return true;
}

// The connection's own unproven entry is removed even when promotion fails; proven connections are
// never evicted here, so a full list refuses the newcomer.
bool WebServer::Context::admit_proven(const std::shared_ptr<Connection>& connection) {
    std::erase_if(unproven, [&](const auto& weak) {
        const auto other = weak.lock();
        return !other || other == connection;
    });
    std::erase_if(proven, [](const auto& weak) { return weak.expired(); });
    if (proven.size() >= kMaxProvenConnections) {
        return false;
    }
    proven.push_back(connection);
    return true;
}

WebServer::WebServer(std::unique_ptr<Context> context, std::uint16_t port)
    : context_(std::move(context)), port_(port) {}

WebServer::~WebServer() {
    stop();
}

std::unique_ptr<WebServer> WebServer::start(WebServerConfig config,
                                            std::shared_ptr<PageRegistry> pages,
                                            std::string& error) {
    // Read before `config` is moved into the Context.
    const std::uint16_t wanted_port = config.port;
    auto context = std::make_unique<Context>(std::move(config), std::move(pages));
    beast::error_code ec;
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), wanted_port);
    auto& acceptor = context->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // Each later step runs only while `ec` is clear, so `ec` keeps the first failure for the
        // message below.
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(wanted_port) + ": " + ec.message();
        return nullptr;
    }
    // With port 0 the kernel picks the port; local_endpoint gives the real one, which the page URL
    // uses.
    context->port = acceptor.local_endpoint(ec).port();
    if (ec) {
        error = "cannot read the listening port: " + ec.message();
        return nullptr;
    }
    // The accept is queued before the thread starts, so io.run() has work and does not return at
    // once.
    accept_next(*context);
    // The raw pointer stays valid because stop() joins this thread before the Context is
    // destroyed.
    context->thread = std::thread([ctx = context.get()] { run_io(*ctx); });
    const std::uint16_t port = context->port;
    return std::unique_ptr<WebServer>(new WebServer(std::move(context), port));
}

void WebServer::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    if (!context_) {
        return;
    }
    // The timer is created on the io thread; the shared_ptr captured in its own handler keeps it
    // alive until it fires. If io.stop() comes first, the handler never runs and `fn` is destroyed
    // unrun.
    net::post(context_->io, [&io = context_->io, delay, fn = std::move(fn)]() mutable {
        auto timer = std::make_shared<net::steady_timer>(io, delay);
        timer->async_wait([timer, fn = std::move(fn)](beast::error_code ec) {
            if (!ec) {
                fn();
            }
        });
    });
}

void WebServer::stop() {
    if (!context_) {
        return;
    }
    Context& context = *context_;
    // The acceptor and connections are touched only on the io thread, so they are closed from a
    // posted handler; closing the acceptor ends accept_next's chain, and io.stop() makes run()
    // return.
    net::post(context.io, [&context] {
        beast::error_code ignored;
        context.acceptor.close(ignored);
        const auto shut_all = [](const auto& connections) {
            for (const auto& weak : connections) {
                if (auto connection = weak.lock()) {
                    connection->shut();
                }
            }
        };
        shut_all(context.proven);
        shut_all(context.unproven);
        context.io.stop();
    });
    if (context.thread.joinable()) {
        context.thread.join();
    }
    // handlers that never ran die here, on the caller's thread, with their connections
    context_.reset();
}

}  // namespace velmora::platform
