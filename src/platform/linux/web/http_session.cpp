// HTTP on one connection: the request checks, the archive, the page stores, the listing and
// the uploads of dropped files.
#include <iostream>
#include <limits>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>

#include "velmora/bridge/wire_protocol.h"
#include "velmora/platform/linux/web/dropped_files.h"
#include "velmora/platform/linux/web/folder_listing.h"
#include "velmora/platform/linux/web/language_files.h"
#include "velmora/platform/linux/web/request_rules.h"
#include "velmora/platform/linux/web/server_context.h"

namespace velmora::platform {
namespace {

using Response = http::response<http::string_body>;

// A store request's body may be as large as one page message on the bridge.
constexpr std::size_t kMaxStoreBodyBytes = bridge::kMaxPageMessageBytes;
// Every other body, including that of any request that is not a POST, is capped at 64 × 1024 =
// 65536 bytes.
constexpr std::size_t kMaxOtherBodyBytes = 64U * 1024U;

// Views into the request's target string; they are valid only while that string lives.
struct Target {
    std::string_view path;
    std::string_view query;
};

// Splits at the first '?': "/api/fs/list?path=/tmp" gives path "/api/fs/list" and query
// "path=/tmp". With no '?' the query is empty, and a later '?' stays inside the query.
Target split_target(std::string_view target) {
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) {
        return {target, {}};
    }
    return {target.substr(0, mark), target.substr(mark + 1)};
}

// Whether the request may be served and, when it may, its path behind the token.
struct Admission {
    // ok means admitted; any other status is the answer to write before the connection closes.
    http::status refusal = http::status::ok;
    std::string_view path;
};

// Checks run in order. A missing or disallowed Host gets 421. An Origin, when one is sent, must be
// allowed, else 403, so a request without Origin passes. The path must also have something behind
// the session token, else 403.
Admission admit_request(const WebServer::Context& context, const Request& request) {
    const auto host = request.find(http::field::host);
    if (host == request.end() || !is_allowed_host(to_std(host->value()), context.port)) {
        return {http::status::misdirected_request, {}};
    }
    const auto origin = request.find(http::field::origin);
    if (origin != request.end() && !is_allowed_origin(to_std(origin->value()), context.port)) {
        return {http::status::forbidden, {}};
    }
    // Only the path part goes to the token check, so the admitted path never holds the query.
    const auto path = path_behind_token(split_target(to_std(request.target())).path, context.token);
    if (!path) {
        return {http::status::forbidden, {}};
    }
    return {http::status::ok, *path};
}

// Every response gets the same guarding headers (no caching, no sniffing, no referrer) and takes
// keep-alive from the request; prepare_payload sets the length from the body.
Response make_response(const Request& request,
                       http::status status,
                       std::string body,
                       std::string_view content_type) {
    Response response{status, request.version()};
    response.set(http::field::server, "Velmora");
    response.set(http::field::content_type,
                 beast::string_view(content_type.data(), content_type.size()));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

// The body is the status's standard reason, e.g. 404 gives "Not Found\n".
Response plain(const Request& request, http::status status) {
    return make_response(request, status, std::string(http::obsolete_reason(status)) + "\n",
                         "text/plain; charset=utf-8");
}

// ok picks 200 or 400; the body is sent exactly as given.
Response json(const Request& request, bool ok, std::string body) {
    return make_response(request, ok ? http::status::ok : http::status::bad_request,
                         std::move(body), "application/json");
}

// encoded_path is what follows "/app/". A path that archive_entry_path rejects gets 400. A missing
// entry, or a context without archive_lookup, gets 404.
Response serve_archive(const WebServer::Context& context,
                       const Request& request,
                       std::string_view encoded_path) {
    const auto path = archive_entry_path(encoded_path);
    if (!path) {
        return plain(request, http::status::bad_request);
    }
    auto entry = context.archive_lookup ? context.archive_lookup(*path) : std::nullopt;
    if (!entry) {
        return plain(request, http::status::not_found);
    }
    Response response =
        make_response(request, http::status::ok, std::move(*entry), content_type_for(*path));
    const std::string port = std::to_string(context.port);
    // pages load nothing from elsewhere and talk only to this server
    response.set("Content-Security-Policy",
                 "default-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                 "connect-src 'self' ws://127.0.0.1:" +
                     port + " ws://localhost:" + port + "; frame-ancestors 'none'");
    return response;
}

// GET /api/lng/: the codes of the user's language files; GET /api/lng/<code>.lng: one of them.
Response serve_language(const WebServer::Context& context,
                        const Request& request,
                        std::string_view name) {
    // An empty name, the target "/api/lng/" itself, lists the files; any other name is read as one
    // file, and a failed read answers 404.
    if (name.empty()) {
        return json(request, true, list_language_files(context.language_folder));
    }
    auto text = read_language_file(context.language_folder, name);
    return text ? make_response(request, http::status::ok, std::move(*text),
                                "text/plain; charset=utf-8")
                : plain(request, http::status::not_found);
}

// POST /drop?name=<file name>: answers {"file": <the name to drop it by>}.
Response store_dropped_file(WebServer::Context& context,
                            const Request& request,
                            std::string_view query) {
    if (request.method() != http::verb::post) {
        return plain(request, http::status::method_not_allowed);
    }
    const auto name = query_value(query, "name");
    // An empty name, one that upload_base_name rejects, or a context without a dropped-file store
    // all get the same 400 JSON answer.
    if (!name || !upload_base_name(*name) || !context.dropped_files) {
        return json(request, false, R"({"error":"not a file name"})");
    }
    // store fills error when it returns nothing; the error goes only to stderr, and the client
    // gets a generic 500.
    std::string error;
    const auto stored = context.dropped_files->store(*name, request.body(), error);
    if (!stored) {
        std::cerr << "velmora: a dropped file was not kept: " << error << '\n';
        return make_response(request, http::status::internal_server_error,
                             R"({"error":"the file could not be stored"})", "application/json");
    }
    // nlohmann::json escapes the stored name, e.g. {"file":"a.txt"}.
    return json(request, true, nlohmann::json{{"file", *stored}}.dump());
}

// `behind_token` is the request's path after the token; nullopt: a page store answers later,
// through `store_done`.
std::optional<Response> route(WebServer::Context& context,
                              const Request& request,
                              std::string_view behind_token,
                              PageStores::Done store_done) {
    // The path is the admitted view behind the token, but the query is split again from the raw
    // target, because admission kept only the path.
    const Target target{behind_token, split_target(to_std(request.target())).query};
    const bool is_get = request.method() == http::verb::get;
    // The location is relative, so the browser resolves it against the requested URL rather than
    // the server root.
    if (target.path == "/") {
        Response response = plain(request, http::status::found);
        response.set(http::field::location, "app/main.htm");
        return response;
    }
    if (target.path.starts_with("/app/")) {
        return is_get ? serve_archive(context, request, target.path.substr(5))
                      : plain(request, http::status::method_not_allowed);
    }
    // substr(11) drops "/api/store/". The name is checked before the method, so an unknown store
    // gets 404 even for a GET.
    if (target.path.starts_with("/api/store/")) {
        const std::string_view store = target.path.substr(11);
        if (!PageStores::is_store_name(store)) {
            return plain(request, http::status::not_found);
        }
        if (request.method() != http::verb::post) {
            return plain(request, http::status::method_not_allowed);
        }
        // No response is written and no next read starts until store_done runs; the session simply
        // waits.
        context.stores.run(store, request.body(), std::move(store_done));
        return std::nullopt;
    }
    if (target.path == "/api/fs/list") {
        const auto path = query_value(target.query, "path");
        // A GET without path gets 400; any other method gets 405, even when path is present.
        if (!is_get || !path) {
            return plain(request,
                         is_get ? http::status::bad_request : http::status::method_not_allowed);
        }
        auto listing = list_folder(*path);
        return json(request, listing.ok, std::move(listing.json));
    }
    if (target.path.starts_with("/api/lng/")) {
        return is_get ? serve_language(context, request, target.path.substr(9))
                      : plain(request, http::status::method_not_allowed);
    }
    // Every method reaches store_dropped_file, which itself refuses all but POST.
    if (target.path == "/drop") {
        return store_dropped_file(context, request, target.query);
    }
    return plain(request, http::status::not_found);
}

// The largest body the request's route takes; `path` is behind the token.
std::uint64_t body_limit_for(const Request& request, std::string_view path) {
    // A POST to /drop may carry kMaxDroppedFileBytes, but a PUT to /drop is held to 65536 bytes.
    if (request.method() != http::verb::post) {
        return kMaxOtherBodyBytes;
    }
    if (path.starts_with("/api/store/")) {
        return kMaxStoreBodyBytes;
    }
    if (path == "/drop") {
        return kMaxDroppedFileBytes;
    }
    return kMaxOtherBodyBytes;
}

// One connection's loop: read a header, admit, set the body limit, read the body, route, write,
// then read_next again while keep-alive holds. An upgrade hands the stream away and ends the loop.
// Each pending handler holds shared_from_this, which keeps the session alive.
class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession> {
public:
    // The context is held by reference and must outlive the session.
    HttpSession(WebServer::Context& context, tcp::socket socket)
        : context_(context), stream_(std::move(socket)) {}

    void read_next() {
        // A parser is fresh for each request, since a Beast parser reads a single message.
        parser_.emplace();
        parser_->header_limit(kMaxHeaderBytes);
        // the route's limit is known only with the header: it is applied in on_header, so a
        // declared length above it still gets its 413 instead of a dropped connection
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        // Until the context accepts the connection as proven it gets kUnprovenTimeout; after that
        // it gets kHttpTimeout.
        stream_.expires_after(is_proven_ ? kHttpTimeout : kUnprovenTimeout);
        // is_waiting_ marks the gap between requests that is_idle reports on.
        is_waiting_ = true;
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    self->on_header(ec);
                                });
    }

    // Closing cancels pending operations; their handlers then see an error and call shut again,
    // which ignores the error.
    void shut() override {
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

    // Idle means waiting for a header with no bytes pending on the socket; an error from available
    // also counts as idle.
    bool is_idle() const override {
        if (!is_waiting_) {
            return false;
        }
        beast::error_code ec;
        const auto pending = stream_.socket().available(ec);
        return ec || pending == 0;
    }

private:
    void on_header(beast::error_code ec) {
        is_waiting_ = false;
        if (ec) {
            return shut();  // timed out, closed, or a header too large or malformed
        }
        // The request is borrowed from the parser and is valid until read_next or upgrade replaces
        // it.
        const Request& request = parser_->get();
        admission_ = admit_request(context_, request);
        if (admission_.refusal != http::status::ok) {
            // refused before its body is read: nothing it sends costs more than its header
            return write(plain(request, admission_.refusal), /*close=*/true);
        }
        // Only the first admitted request asks to promote the connection, and refusals come first,
        // so a refused request never promotes it. A promotion the context declines gets 503 and a
        // close.
        if (!is_proven_) {
            if (!context_.admit_proven(shared_from_this())) {
                return write(plain(request, http::status::service_unavailable), true);
            }
            is_proven_ = true;
        }
        // An upgrade skips the body-limit step and goes straight to the WebSocket checks.
        if (beast::websocket::is_upgrade(request)) {
            return upgrade();
        }
        const std::uint64_t limit = body_limit_for(request, admission_.path);
        const auto declared = parser_->content_length();
        // A POST to /api/store/<name> that declares more than kMaxStoreBodyBytes gets 413 and a
        // close, without its body being read.
        if (declared && *declared > limit) {
            return write(plain(request, http::status::payload_too_large), /*close=*/true);
        }
        parser_->body_limit(limit);  // what a chunked body may add up to
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code read_ec, std::size_t) {
                             self->on_body(read_ec);
                         });
    }

    void on_body(beast::error_code ec) {
        // A chunked body that grows past the limit ends here with 413; the connection closes,
        // since the rest of the body is unread.
        if (ec == http::error::body_limit) {
            return write(plain(parser_->get(), http::status::payload_too_large), true);
        }
        if (ec) {
            return shut();
        }
        auto response = route(
            context_, parser_->get(), admission_.path,
            [self = shared_from_this(), executor = stream_.get_executor()](StoreAnswer stored) {
                net::post(executor, [self, stored = std::move(stored)]() mutable {
                    self->respond(json(self->parser_->get(), stored.ok, std::move(stored.json)));
                });
            });
        if (response) {
            respond(std::move(*response));
        }
    }

    void respond(Response response) {
        // Keep-alive was copied from the request by make_response, so the request decides whether
        // the connection closes.
        const bool close = !response.keep_alive();
        write(std::move(response), close);
    }

    void upgrade() {
        const Target target{admission_.path, split_target(to_std(parser_->get().target())).query};
        const auto role = query_value(target.query, "role").value_or("other");
        // Only /ws, with the request fully read and a role of main or other, is upgraded; a
        // missing role counts as other. Anything else gets 400 and a close.
        if (target.path != "/ws" || !parser_->is_done() || (role != "main" && role != "other")) {
            return write(plain(parser_->get(), http::status::bad_request), true);
        }
        // From here the WebSocket code owns the timeouts, and the stream and the parser's request
        // are moved out, so this session must not use them again.
        stream_.expires_never();
        // batch=1 chooses Framing::Batches; any other value, or none, chooses Single.
        const Framing framing =
            query_value(target.query, "batch") == "1" ? Framing::Batches : Framing::Single;
        serve_page_socket(context_, std::move(stream_), parser_->release(), role == "main",
                          framing);
    }

    void write(Response response, bool close) {
        // The response is kept in a member because async_write needs the message to live until the
        // write completes.
        response_ = std::move(response);
        if (close) {
            response_.keep_alive(false);
        }
        // Each write gets kHttpTimeout, even on a connection that is not yet proven.
        stream_.expires_after(kHttpTimeout);
        http::async_write(stream_, response_,
                          [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
                              self->on_written(ec, close);
                          });
    }

    void on_written(beast::error_code ec, bool close) {
        if (ec || close) {
            beast::error_code ignored;
            // The send side is shut before the close, so the peer sees the end of the response
            // first.
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return shut();
        }
        read_next();
    }

    WebServer::Context& context_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    // Emptied and rebuilt by read_next for each request.
    std::optional<http::request_parser<http::string_body>> parser_;
    Admission admission_;  // its path points into the parser's request
    Response response_;
    // Set once, after admit_proven accepts this connection.
    bool is_proven_ = false;
    bool is_waiting_ = false;
};

}  // namespace

void serve_http(WebServer::Context& context, tcp::socket socket) {
    // The session is registered as unproven before its first read. If the context refuses it, the
    // socket closes and the session is released when this function returns.
    auto session = std::make_shared<HttpSession>(context, std::move(socket));
    if (!context.admit_unproven(session)) {
        session->shut();
        return;
    }
    session->read_next();
}

}  // namespace velmora::platform
