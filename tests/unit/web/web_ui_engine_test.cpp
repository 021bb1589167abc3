// The web UI engine against a small Beast client: access rules, archive paths, the page
// protocol over WebSocket, window input, uploads of dropped files, the page stores and the
// folder listing.
#include "velmora/platform/linux/web/web_ui_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "velmora/bridge/gui_marshal.h"
#include "velmora/bridge/wire_protocol.h"
#include "velmora/platform/linux/web/language_files.h"
#include "velmora/platform/linux/web/peer_owner.h"

namespace velmora::platform {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Json = nlohmann::json;
using bridge::UiValue;

using Headers = std::map<std::string, std::string>;

struct Reply {
    unsigned status = 0;
    std::string body;
    Headers headers;

    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Every blocking client read or write gives up after this, so a server fault fails the test
// instead of hanging it.
void limit_blocking(tcp::socket& socket) {
    // Five seconds and no microseconds, set on the native descriptor as both its receive and its
    // send timeout, below Asio, so they apply to every synchronous read and write made on this
    // socket.
    const timeval limit{5, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Connects over IPv4 loopback only, the address the engine's page URL names. A refused connection
// throws, so a stopped server fails the caller. The returned socket belongs to the caller's
// io_context, which must outlive it.
tcp::socket connect_to(net::io_context& io, std::uint16_t port) {
    tcp::socket socket(io);
    socket.connect({net::ip::address_v4::loopback(), port});
    limit_blocking(socket);
    return socket;
}

// One request on a fresh connection; "Host" defaults to the right one, "-" drops a header.
Reply request(std::uint16_t port,
              http::verb method,
              const std::string& target,
              Headers headers = {},
              std::string body = {}) {
    // A private io_context whose only job is to own the socket: nothing runs asynchronously here.
    // Both are destroyed on return, so every call opens and drops its own connection.
    net::io_context io;
    tcp::socket socket = connect_to(io, port);
    // Beast numbers HTTP versions as major times ten plus minor, so 11 is HTTP/1.1.
    http::request<http::string_body> req{method, target, 11};
    // emplace does not replace a key that is already present, so a Host the caller passed wins
    // over this default. That is how a test sends a foreign host, another port, or "-".
    headers.emplace("Host", "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : headers) {
        // A value of "-" keeps the header off the request altogether. This is the only way to send
        // a request with no Host, since one was defaulted just above.
        if (value != "-") {
            req.set(name, value);
        }
    }
    req.body() = std::move(body);
    // Sets the length header from the body, so the server knows where the request ends even when
    // the body is empty.
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    // Reads exactly one response. The connection is then closed along with the socket when the
    // function returns.
    http::read(socket, buffer, res);
    Reply reply{res.result_int(), res.body(), {}};
    // Header names and values are copied into plain strings, so the Reply outlives Beast's
    // response and buffer. A header sent twice keeps only its last value, and lookups match the
    // name exactly as the server spelled it.
    for (const auto& field : res) {
        reply.headers[std::string(field.name_string())] = std::string(field.value());
    }
    return reply;
}

Reply get(std::uint16_t port, const std::string& target, Headers headers = {}) {
    return request(port, http::verb::get, target, std::move(headers));
}

// The status of a request written as is, e.g. one that announces a body it never sends.
unsigned raw_request_status(std::uint16_t port, const std::string& text) {
    net::io_context io;
    tcp::socket socket = connect_to(io, port);
    // The text goes out byte for byte, without Beast's framing. A request can therefore announce a
    // body it never writes, and any answer it gets must have been decided from the header alone.
    net::write(socket, net::buffer(text));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res.result_int();
}

// A page over WebSocket; the handshake throws when it is refused.
class PageClient {
public:
    // The socket is already connected and has its timeouts before the stream wraps it. io_ is
    // declared before ws_, so it is constructed first and exists when connect_to uses it.
    PageClient(std::uint16_t port, const std::string& target, Headers headers = {})
        : ws_(connect_to(io_, port)) {
        // The decorator copies the map and sets each header on the upgrade request. This is how
        // tests send Origin, Host or Cookie with a handshake.
        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            for (const auto& [name, value] : headers) {
                req.set(name, value);
            }
        }));
        // Raised to 64 MiB so that large batch frames of page events can be read. A message above
        // the stream's limit would fail the read.
        ws_.read_message_max(64U * 1024U * 1024U);
        // handshake throws unless the server answers 101, so a refused upgrade leaves the
        // constructor as an exception.
        ws_.handshake("127.0.0.1:" + std::to_string(port), target);
    }

    void send(const std::string& text) {
        // Every message goes as a text frame, because the page protocol is JSON text.
        ws_.text(true);
        ws_.write(net::buffer(text));
    }
    Json receive() {
        beast::flat_buffer buffer;
        // Reads one whole message per call. A frame that is not JSON makes Json::parse throw.
        ws_.read(buffer);
        return Json::parse(beast::buffers_to_string(buffer.data()));
    }
    // The error that ends the next read; success when a message came instead.
    beast::error_code read_failure() {
        beast::flat_buffer buffer;
        beast::error_code ec;
        // The overload taking an error_code does not throw, so a closed or reset connection comes
        // back as a value the test can compare against.
        ws_.read(buffer, ec);
        return ec;
    }
    void close() { ws_.close(websocket::close_code::normal); }
    // Meaningful only after a read ended with websocket::error::closed. It then holds the code
    // carried by the server's close frame.
    websocket::close_reason close_reason() const { return ws_.reason(); }
    // The client's own port, which is the peer port the server sees.
    // PageConnectionsSendWithoutWaitingForAcks uses it to find the server's descriptor for this
    // connection.
    tcp::endpoint local_endpoint() const { return ws_.next_layer().local_endpoint(); }

private:
    net::io_context io_;
    websocket::stream<tcp::socket> ws_;
};

// The status of a WebSocket handshake: 101 when the upgrade was accepted.
unsigned upgrade_status(std::uint16_t port, const std::string& target, Headers headers) {
    // emplace keeps any value the caller set. These are the fields an upgrade needs, sent as a
    // plain request, so the status is read back instead of a refused handshake throwing. The key
    // is a fixed value.
    headers.emplace("Connection", "Upgrade");
    headers.emplace("Upgrade", "websocket");
    headers.emplace("Sec-WebSocket-Version", "13");
    headers.emplace("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
    return request(port, http::verb::get, target, std::move(headers)).status;
}

std::string command(int id, const std::string& name, const Json& args) {
    // The page protocol's command message. t names the kind of message, id pairs the answer with
    // its request, and args is a JSON array that the host receives as values.
    return Json{{"t", "cmd"}, {"id", id}, {"name", name}, {"args", args}}.dump();
}

// The most memory this process has held since the last reset_peak_memory(), from the kernel.
std::size_t peak_memory_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // VmHWM is reported in kB. substr(6) drops the label, and stoull skips the blanks and
        // stops at the unit. A line "VmHWM:   2048 kB" gives 2048 * 1024 = 2097152 bytes; 0 is
        // returned when no such line exists.
        if (line.starts_with("VmHWM:")) {
            return std::stoull(line.substr(6)) * 1024U;
        }
    }
    return 0;
}

void reset_peak_memory() {
    // Resets the high-water mark that VmHWM reports, so a later peak_memory_bytes measures only
    // the growth since this call.
    std::ofstream("/proc/self/clear_refs") << "5";
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The sanitizers run code several times slower and keep memory of their own beside the program's.
constexpr int kSanitizerFactor = 4;
#else
// Multiplies the time and memory limits of the bounded-statement test: 1 in a plain build, 4 when
// ThreadSanitizer or AddressSanitizer is compiled in.
constexpr int kSanitizerFactor = 1;
#endif

// A statement that never ends by itself.
constexpr std::string_view kEndlessStatement =
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT count(*) FROM r";

// Records what the engine hands the host: main page connections, window input in arrival order,
// and dropped paths. It answers commands from on_command first, then the built-in echo. Tests read
// its fields on their own thread after the loop has run.
class FakeHost final : public bridge::UiEngineHost {
public:
    // on_command is tried first. When it returns nullopt the name falls through to echo, so a test
    // can override just one command. Anything still unhandled returns nullopt, which the page sees
    // as handled false.
    std::optional<UiValue> dispatch_command(std::string_view name,
                                            std::span<const UiValue> args) override {
        if (on_command) {
            if (auto handled = on_command(name, args)) {
                return handled;
            }
        }
        // echo needs exactly one argument and returns it unchanged. With zero or two arguments it
        // is unhandled.
        if (name == "echo" && args.size() == 1) {
            return args[0];
        }
        return std::nullopt;
    }
    // Counted so that a test can wait until the engine has told the host about a second main page.
    void on_main_page_connected() override { ++main_page_connections; }
    void on_main_window_closed() override {}
    // Key n is recorded as "Fn", for example 5 as "F5", so its order against closes and drops can
    // be compared.
    void on_function_key(int number) override { input.push_back("F" + std::to_string(number)); }
    // A "drop" marker keeps the drop's place among keys and closes in input. The paths themselves
    // go to drops.
    void on_files_dropped(const std::vector<std::string>& paths) override {
        input.push_back("drop");
        drops.push_back(paths);
    }
    void on_close_requested() override { input.push_back("close"); }

    // Set by a test before its pages connect. Read on every command, ahead of the built-in echo.
    std::function<std::optional<UiValue>(std::string_view, std::span<const UiValue>)> on_command;
    int main_page_connections = 0;
    std::vector<std::string> input;  // window input in arrival order: "F5", "close", "drop"
    std::vector<std::vector<std::string>> drops;
};

// Each test gets a fresh engine on a port of its own, with its own temporary folders and a
// three-entry archive. The token is read back out of the page URL.
class WebUiEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        WebUiOptions options;
        // No native window is started: the tests connect as the page themselves.
        options.open_window = false;
        options.url_file = dir_ / "ui-url";
        // Page stores are made as files named after the store in this folder, such as settings.db,
        // which PageStoreRoundTrip checks.
        options.store_folder = dir_.path();
        std::filesystem::create_directory(dir_ / "tmp");
        // Uploads go into a private folder that the engine makes inside tmp. private_folder()
        // finds it as the one entry there.
        options.temp_folder = dir_ / "tmp";
        std::filesystem::create_directory(dir_ / "ISO-639-1");
        options.language_folder = dir_ / "ISO-639-1";
        // Stands in for the packed archive. A known path maps to its content, and any other path
        // maps to nullopt, which the server answers with 404.
        options.archive_lookup = [](std::string_view path) -> std::optional<std::string> {
            static const std::map<std::string, std::string, std::less<>> kEntries = {
                {"main.htm", "<!doctype html><title>fake</title>"},
                {"bridge/bridge.js", "export const velmora = {};"},
                {"a/b.css", "body{}"},
            };
            // std::less<> is transparent, so the string_view path is looked up without building a
            // std::string.
            const auto it = kEntries.find(path);
            return it == kEntries.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        engine_ = std::make_unique<WebUiEngine>(std::move(options));
        // The engine is given the host and the gui loop. Commands and window input reach the host
        // through loop_, so a test must keep the loop running while a client waits for answers;
        // run_client does this.
        ASSERT_TRUE(engine_->start(host_, loop_));
        port_ = engine_->port();
        const std::string url = engine_->page_url();
        const std::size_t token_at = url.find('/', url.find("//") + 2) + 1;
        token_ = url.substr(token_at, url.find('/', token_at) - token_at);
    }

    void TearDown() override {
        // Some tests stop the engine themselves, so stop may run a second time here.
        if (engine_) {
            engine_->stop();
        }
    }

    // `path` ("/app/main.htm") behind this run's token, as the pages address it.
    std::string at(const std::string& path) const { return "/" + token_ + path; }
    // One statement on a page store: the status and the JSON answered.
    std::pair<unsigned, Json> run_sql(const std::string& store, const Json& body) const {
        // The statement travels as the POST body. With exceptions turned off, a reply body that is
        // not JSON parses into a discarded value instead of throwing, so the status can still be
        // checked.
        const Reply reply =
            request(port_, http::verb::post, at("/api/store/" + store), {}, body.dump());
        return {reply.status, Json::parse(reply.body, nullptr, false)};
    }
    // POST /drop?name=<encoded_name>; `encoded_name` goes into the query as given.
    Reply upload(const std::string& encoded_name, std::string bytes, Headers headers = {}) {
        // encoded_name is put into the query unescaped, so a test can send %2F, %00 or a raw ../
        // and see what the server makes of it.
        return request(port_, http::verb::post, at("/drop?name=" + encoded_name),
                       std::move(headers), std::move(bytes));
    }
    // The name an upload was answered with; fails the test when it was refused.
    std::string uploaded(const std::string& encoded_name, std::string bytes) {
        const Reply reply = upload(encoded_name, std::move(bytes));
        EXPECT_EQ(reply.status, 200U) << reply.body;
        // The file field of the answer is the name that a later drop message uses to refer to this
        // upload.
        return Json::parse(reply.body, nullptr, false).value("file", std::string());
    }
    // The one folder the engine made for uploads, inside the temporary folder it was given.
    std::filesystem::path private_folder() const {
        // Only the first entry is looked at. UploadsAreStoredByBaseNameOnly checks that tmp holds
        // exactly one entry. When tmp is empty an empty path is returned.
        const std::filesystem::directory_iterator first(dir_ / "tmp");
        return first == std::filesystem::directory_iterator() ? std::filesystem::path()
                                                              : first->path();
    }
    // role=main makes the connection a main page. Calls, window requests and window input go
    // through the newest main page only.
    std::string main_page_target() const { return at("/ws?role=main"); }

    // Runs `work` on a client thread while this (the gui) thread runs the loop.
    void run_client(const std::function<void()>& work) {
        // The client blocks on sockets, and their answers need the gui loop to dispatch commands
        // to the host. Running both on one thread would deadlock, so the loop runs here until the
        // client has finished.
        std::atomic<bool> done{false};
        std::exception_ptr failure;
        std::thread client([&] {
            try {
                work();
            } catch (...) {
                // An exception such as a refused handshake is kept and rethrown after join, on the
                // test's own thread, instead of leaving the client thread uncaught.
                failure = std::current_exception();
            }
            done = true;
            // The wake after done is what makes run_until check its predicate again promptly
            // instead of sleeping until the next event.
            loop_.wake();
        });
        loop_.run_until([&] { return done.load(); });
        client.join();
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    test::TempDir dir_;
    bridge::GuiLoop loop_;
    FakeHost host_;
    // engine_ is declared after loop_ and host_, so it is destroyed before the objects it was
    // started with. dir_, declared first, goes last.
    std::unique_ptr<WebUiEngine> engine_;
    std::uint16_t port_ = 0;
    std::string token_;
};

TEST_F(WebUiEngineTest, PageUrlIsWrittenPrivately) {
    EXPECT_EQ(engine_->page_url(),
              "http://127.0.0.1:" + std::to_string(port_) + "/" + token_ + "/app/main.htm");
    // The token is 64 characters long, and the file holding the URL may be read by its owner only
    // (0600).
    EXPECT_EQ(token_.size(), 64U);
    std::ifstream file(dir_ / "ui-url");
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, engine_->page_url());
    struct stat info {};
    ASSERT_EQ(stat((dir_ / "ui-url").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777U, 0600U);
}

TEST_F(WebUiEngineTest, AccessRules) {
    const std::string port = std::to_string(port_);
    struct Case {
        std::string what;
        std::string target;
        Headers headers;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"no token", "/app/main.htm", {}, 403},
        {"root", "/", {}, 403},
        {"wrong token", "/" + std::string(64, '0') + "/app/main.htm", {}, 403},
        {"short token", "/" + token_.substr(1) + "/app/main.htm", {}, 403},
        {"token without its slash", "/" + token_, {}, 403},
        {"token in the query", "/app/main.htm?token=" + token_, {}, 403},
        {"token cookie", "/app/main.htm", {{"Cookie", "velmora_token=" + token_}}, 403},
        {"token in the path", at("/app/main.htm"), {}, 200},
        {"localhost host", at("/app/main.htm"), {{"Host", "localhost:" + port}}, 200},
        {"foreign host", at("/app/main.htm"), {{"Host", "evil.example:" + port}}, 421},
        {"other port", at("/app/main.htm"), {{"Host", "127.0.0.1:1"}}, 421},
        {"no host", at("/app/main.htm"), {{"Host", "-"}}, 421},
        {"own origin", at("/app/main.htm"), {{"Origin", "http://127.0.0.1:" + port}}, 200},
        {"foreign origin", at("/app/main.htm"), {{"Origin", "http://evil.example"}}, 403},
        {"null origin", at("/app/main.htm"), {{"Origin", "null"}}, 403},
        {"api without token", "/api/fs/list?path=/", {}, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply reply = get(port_, c.target, c.headers);
        EXPECT_EQ(reply.status, c.status);
        // the token travels in no cookie, whatever the answer
        EXPECT_EQ(reply.headers.count("Set-Cookie"), 0U);
        // A refusal's body is shorter than 64 bytes, so it cannot contain the 64-character token.
        if (c.status != 200) {
            EXPECT_LT(reply.body.size(), 64U);
        }
    }
}

TEST_F(WebUiEngineTest, ServesArchiveEntriesOnly) {
    struct Case {
        std::string target;
        unsigned status;
        std::string content_type;
    };
    // /app/ maps onto archive paths, and %2F decodes to a slash that finds a/b.css. Any . or ..
    // segment is 400, also when encoded in either case or double-encoded, as are a backslash, NUL,
    // an empty segment and a bad escape. Unknown paths are 404.
    const std::vector<Case> cases = {
        {"/app/main.htm", 200, "text/html; charset=utf-8"},
        {"/app/bridge/bridge.js", 200, "text/javascript; charset=utf-8"},
        {"/app/a/b.css", 200, "text/css; charset=utf-8"},
        {"/app/a%2Fb.css", 200, "text/css; charset=utf-8"},
        {"/app/missing.htm", 404, ""},
        {"/elsewhere", 404, ""},
        {"/app/../x", 400, ""},
        {"/app/a/../main.htm", 400, ""},
        {"/app/%2e%2e/x", 400, ""},
        {"/app/%2E%2E/x", 400, ""},
        {"/app/%252e%252e/x", 400, ""},
        {"/app/a\\b", 400, ""},
        {"/app/a%5cb", 400, ""},
        {"/app/%00", 400, ""},
        {"/app/main.htm%00.js", 400, ""},
        {"/app//etc/passwd", 400, ""},
        {"/app/./main.htm", 400, ""},
        {"/app/%zz", 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Reply reply = get(port_, at(c.target));
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply.header("Content-Type"), c.content_type);
            EXPECT_EQ(reply.header("Cache-Control"), "no-store");
        }
    }
    const Reply root = get(port_, at("/"));
    // The redirect is relative: resolved against /TOKEN/ it becomes /TOKEN/app/main.htm, so the
    // browser keeps the token segment.
    EXPECT_EQ(root.status, 302U);
    EXPECT_EQ(root.header("Location"), "app/main.htm");
}

TEST_F(WebUiEngineTest, WebSocketUpgradeFollowsTheAccessRules) {
    struct Case {
        std::string what;
        std::string target;
        Headers headers;
        unsigned status;
    };
    // The upgrade follows the same rules as plain requests. It adds 400 for an unknown role or a
    // path other than /ws; role=other is accepted as a second kind of page.
    const std::vector<Case> cases = {
        {"no token", "/ws?role=main", {}, 403},
        {"token in the query", "/ws?role=main&token=" + token_, {}, 403},
        {"token cookie", "/ws?role=other", {{"Cookie", "velmora_token=" + token_}}, 403},
        {"foreign origin", main_page_target(), {{"Origin", "http://evil.example"}}, 403},
        {"foreign host", main_page_target(), {{"Host", "evil.example"}}, 421},
        {"unknown role", at("/ws?role=boss"), {}, 400},
        {"wrong path", at("/app/main.htm"), {}, 400},
        {"other page", at("/ws?role=other"), {}, 101},
        {"own origin",
         main_page_target(),
         {{"Origin", "http://localhost:" + std::to_string(port_)}},
         101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(upgrade_status(port_, c.target, c.headers), c.status);
    }
}

TEST_F(WebUiEngineTest, CommandRoundTrip) {
    run_client([&] {
        PageClient page(port_, main_page_target());
        page.send(command(1, "echo", Json::array({"hi"})));
        // The reply repeats the id, says whether the host handled the command, and carries its
        // value. An unknown name gives handled false, not an error.
        EXPECT_EQ(page.receive(),
                  (Json{{"t", "ret"}, {"id", 1}, {"handled", true}, {"value", "hi"}}));
        page.send(command(2, "no_such_command", Json::array()));
        const Json reply = page.receive();
        EXPECT_EQ(reply["id"], 2);
        EXPECT_EQ(reply["handled"], false);
        page.close();
    });
    // Checked after run_client has returned, once the loop has delivered the connection to the
    // host.
    EXPECT_EQ(host_.main_page_connections, 1);
}

// Nagle's rule would hold the last short frame of a burst back until the page acknowledged
// the one before it, and a page with nothing to send acknowledges only after its delayed-ack
// timer: some 40 ms at the end of every tick.
TEST_F(WebUiEngineTest, PageConnectionsSendWithoutWaitingForAcks) {
    std::optional<int> no_delay;
    run_client([&] {
        PageClient page(port_, main_page_target());
        page.send(command(1, "echo", Json::array({"hi"})));
        page.receive();  // the connection is set up on the server's side by now
        const std::uint16_t page_port = page.local_endpoint().port();
        // the server's end of that connection, found among this process's descriptors
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::stoi(entry.path().filename().string());
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            // Files, the listener and other unconnected descriptors fail getpeername and are
            // skipped. The client's own socket is skipped too, because its peer port is the
            // server's.
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
                peer.sin_family != AF_INET || ntohs(peer.sin_port) != page_port) {
                continue;
            }
            int value = 0;
            length = sizeof value;
            if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0) {
                no_delay = value;
            }
        }
        page.close();
    });
    ASSERT_TRUE(no_delay.has_value()) << "the server's end of the page was not found";
    EXPECT_NE(*no_delay, 0);
}

TEST_F(WebUiEngineTest, CallPageGoesToTheNewestMainPage) {
    // With no main page, call_page returns undefined at once instead of waiting, and
    // wait_for_main_page returns false when its timeout passes.
    EXPECT_TRUE(engine_->call_page("anything", 1).is_undefined());  // no page: at once
    EXPECT_FALSE(engine_->wait_for_main_page(std::chrono::milliseconds(50)));

    std::atomic<int> ready{0};
    std::atomic<bool> finished{false};
    // Each page stays open until finished is set, so the older one is still connected when the
    // call goes out. Only the page told to answer reads at all, so a call sent to the older page
    // would go unanswered.
    auto serve_page = [&](bool answers) {
        PageClient page(port_, main_page_target());
        ++ready;
        loop_.wake();
        if (answers) {
            const Json call = page.receive();
            EXPECT_EQ(call["t"], "call");
            EXPECT_EQ(call["fn"], "double_it");
            page.send(
                Json{{"t", "reply"}, {"id", call["id"]}, {"value", call["arg"].get<int>() * 2}}
                    .dump());
        }
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    std::thread older([&] { serve_page(false); });
    // The loop must run for the engine to register each connection with the host. Waiting for two
    // main page connections makes sure the newer page is known before the call.
    loop_.run_until([&] { return ready == 1; });
    ASSERT_TRUE(engine_->wait_for_main_page(std::chrono::seconds(5)));
    std::thread newer([&] { serve_page(true); });
    loop_.run_until([&] { return ready == 2 && host_.main_page_connections == 2; });

    // The newer page doubles 21. 42 comes back only if the call went to the newer connection.
    EXPECT_EQ(engine_->call_page("double_it", 21), UiValue(42));
    finished = true;
    older.join();
    newer.join();
}

// Events pile up behind a page that is slow to read. A page that asked for batches gets them
// in a few frames, a page that did not gets one frame each; both get all of them in order.
TEST_F(WebUiEngineTest, QueuedEventsReachABatchPageInFewerFrames) {
    // 400 events of 16 KiB each, about 6.5 MB in all, are more than the socket buffers hold while
    // the page sleeps. The rest pile up inside the engine.
    constexpr int kEvents = 400;
    const std::string bulk(16 * 1024, 'x');  // enough to fill the socket's buffers
    for (const bool batches : {true, false}) {
        SCOPED_TRACE(batches ? "batch=1" : "one per frame");
        std::atomic<bool> connected{false};
        std::atomic<bool> posted{false};
        std::atomic<bool> done{false};
        int frames = 0;
        int batch_frames = 0;
        std::vector<int> order;
        std::thread page_thread([&] {
            // &batch=1 in the upgrade target is the page's request for batched frames.
            PageClient page(port_, main_page_target() + (batches ? "&batch=1" : ""));
            connected = true;
            loop_.wake();
            // The page reads nothing until every event has been posted, so the backlog builds up
            // first.
            while (!posted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            while (order.size() < kEvents) {
                const Json frame = page.receive();
                ++frames;
                // A batch frame carries its messages in m. Each message's first argument is the
                // event number, as it is in a single frame.
                if (frame["t"] == "batch") {
                    ++batch_frames;
                    for (const Json& message : frame["m"]) {
                        order.push_back(message["arg"][0].get<int>());
                    }
                } else {
                    order.push_back(frame["arg"][0].get<int>());
                }
            }
            done = true;
            loop_.wake();
        });
        loop_.run_until([&] { return connected.load(); });
        ASSERT_TRUE(engine_->wait_for_main_page(std::chrono::seconds(5)));
        // All 400 events are posted from this gui thread before the page reads any of them.
        for (int i = 0; i < kEvents; ++i) {
            engine_->post_page("update_torrent", bridge::UiArray{UiValue(i), UiValue(bulk)});
        }
        posted = true;
        loop_.run_until([&] { return done.load(); });
        page_thread.join();

        std::vector<int> expected(kEvents);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(order, expected);
        // Batching is checked loosely: at least one batch frame and fewer frames than events.
        // Without batching it must be exactly one frame per event.
        if (batches) {
            EXPECT_GT(batch_frames, 0);
            EXPECT_LT(frames, kEvents);
        } else {
            EXPECT_EQ(batch_frames, 0);
            EXPECT_EQ(frames, kEvents);
        }
    }
}

// A burst's events wait and go out together as it ends, though the gui thread is slow between
// them; a call made inside the burst sends what waited before it and is answered.
TEST_F(WebUiEngineTest, ABurstReachesThePageInOneFrame) {
    std::atomic<bool> connected{false};
    std::vector<std::vector<std::string>> frames;  // each frame's function names
    std::thread page_thread([&] {
        PageClient page(port_, main_page_target() + "&batch=1");
        connected = true;
        loop_.wake();
        // Reads until a frame ends with "last". A frame that is not a batch counts as a batch of
        // one, so both kinds are handled alike.
        while (frames.empty() || frames.back().back() != "last") {
            const Json frame = page.receive();
            const Json messages = frame["t"] == "batch" ? frame["m"] : Json::array({frame});
            frames.emplace_back();
            for (const Json& message : messages) {
                frames.back().push_back(message["fn"]);
                // The call made inside the burst is answered with 7 from within this read loop.
                if (message["fn"] == "question") {
                    page.send(Json{{"t", "reply"}, {"id", message["id"]}, {"value", 7}}.dump());
                }
            }
        }
    });
    loop_.run_until([&] { return connected.load(); });
    ASSERT_TRUE(engine_->wait_for_main_page(std::chrono::seconds(5)));
    // Between begin and end, events wait although the io thread is idle for 50 ms. call_page has
    // to send what waited first, so first and second reach the page before question.
    engine_->begin_page_burst();
    engine_->post_page("first", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the io thread is idle
    engine_->post_page("second", 2);
    EXPECT_EQ(engine_->call_page("question", "?"), UiValue(7));
    engine_->post_page("third", 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    engine_->post_page("last", 4);
    engine_->end_page_burst();
    page_thread.join();
    // what waited went out together; the call with it, or right after it
    ASSERT_GE(frames.size(), 2U);
    // The first frame starts with first and second. question may travel with them or just after
    // them, and third and last go together at the end: two or three frames in all, in order.
    const std::size_t first_two = std::min<std::size_t>(2, frames.front().size());
    EXPECT_EQ(std::vector<std::string>(frames.front().begin(), frames.front().begin() + first_two),
              (std::vector<std::string>{"first", "second"}));
    EXPECT_LE(frames.size(), 3U);
    std::vector<std::string> all;
    for (const auto& frame : frames) {
        all.insert(all.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(all, (std::vector<std::string>{"first", "second", "question", "third", "last"}));
    EXPECT_EQ(frames.back(), (std::vector<std::string>{"third", "last"}));
}

TEST_F(WebUiEngineTest, PageAnswersACallMadeInsideItsCommand) {
    // The call is made from inside a command handler, on the gui thread, while the page is still
    // waiting for the command's own answer. The page must still be read so that its reply reaches
    // call_page.
    host_.on_command = [&](std::string_view name, auto) -> std::optional<UiValue> {
        if (name == "ask_page") {
            return engine_->call_page("question", "?");
        }
        return std::nullopt;
    };
    run_client([&] {
        PageClient page(port_, main_page_target());
        page.send(command(1, "ask_page", Json::array()));
        const Json call = page.receive();
        ASSERT_EQ(call["fn"], "question");
        page.send(Json{{"t", "reply"}, {"id", call["id"]}, {"value", 7}}.dump());
        EXPECT_EQ(page.receive()["value"], 7);
    });
}

TEST_F(WebUiEngineTest, PageMayCloseWhileItsCommandWaits) {
    std::optional<UiValue> answer;
    host_.on_command = [&](std::string_view name, auto) -> std::optional<UiValue> {
        if (name == "ask_page") {
            answer = engine_->call_page("question", "?");  // the page closes meanwhile
            return UiValue(true);
        }
        return std::nullopt;
    };
    run_client([&] {
        {
            PageClient page(port_, main_page_target());
            page.send(command(1, "ask_page", Json::array()));
            // The page sees the call and closes without replying. call_page then returns
            // undefined, and the command's own answer has no page left to go to.
            EXPECT_EQ(page.receive()["fn"], "question");
            page.close();
        }
        // A new main page is served at once, so the engine has recovered from the page that closed
        // mid-command.
        PageClient next(port_, main_page_target());
        next.send(command(2, "echo", Json::array({2})));
        EXPECT_EQ(next.receive()["value"], 2);
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_undefined());
}

TEST_F(WebUiEngineTest, ClosedOrOtherPagesAnswerUndefined) {
    std::atomic<bool> connected{false};
    std::atomic<bool> close_now{false};
    std::thread client([&] {
        // other connects first, so it is the role, not the order, that keeps it from being called.
        PageClient other(port_, at("/ws?role=other"));
        PageClient main(port_, main_page_target());
        connected = true;
        loop_.wake();
        const Json call = main.receive();  // the call that is left unanswered
        EXPECT_EQ(call["fn"], "never_answered");
        main.close();
        while (!close_now) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    loop_.run_until([&] { return connected.load(); });
    ASSERT_TRUE(engine_->wait_for_main_page(std::chrono::seconds(5)));
    // the page closes while the call waits: the wait ends with undefined
    EXPECT_TRUE(engine_->call_page("never_answered", 0).is_undefined());
    // the other page stays connected but is never called
    EXPECT_TRUE(engine_->call_page("again", 0).is_undefined());
    // Once the main page has closed, the open other page does not count as a main page.
    EXPECT_FALSE(engine_->wait_for_main_page(std::chrono::milliseconds(50)));
    close_now = true;
    client.join();
}

// Window input is posted to the gui loop in order with commands: once a later echo is
// answered, everything the page sent before it has reached the host.
void send_then_sync(PageClient& page, const std::vector<Json>& messages, int sync_id) {
    for (const Json& message : messages) {
        page.send(message.dump());
    }
    page.send(command(sync_id, "echo", Json::array({sync_id})));
    Json reply = page.receive();
    while (reply["t"] == "error") {  // answers to bad shapes come first
        reply = page.receive();
    }
    EXPECT_EQ(reply["value"], sync_id);
}

TEST_F(WebUiEngineTest, MainPageWindowInputReachesTheHost) {
    run_client([&] {
        PageClient page(port_, main_page_target());
        // Of the keys sent, only 5, 1 and 12 reach the host, with close in its place between them.
        // 0 and 13 reach nothing, so only keys in the range the engine takes are recorded.
        send_then_sync(page,
                       {{{"t", "key"}, {"key", 5}},
                        {{"t", "key"}, {"key", 13}},
                        {{"t", "key"}, {"key", 0}},
                        {{"t", "close"}},
                        {{"t", "key"}, {"key", 1}},
                        {{"t", "key"}, {"key", 12}}},
                       1);
        // A key given as text instead of a number is answered with an error. The connection keeps
        // serving: the next key, 2, arrives as F2.
        page.send(Json{{"t", "key"}, {"key", "F2"}}.dump());
        EXPECT_EQ(page.receive()["t"], "error");
        send_then_sync(page, {{{"t", "key"}, {"key", 2}}}, 2);  // still served
    });
    EXPECT_EQ(host_.input, (std::vector<std::string>{"F5", "close", "F1", "F12", "F2"}));
}

TEST_F(WebUiEngineTest, WindowInputOfOtherPagesIsIgnored) {
    // A real upload, so the drop below names a stored file and is ignored only because of the page
    // that sent it.
    const std::string stored = uploaded("a.torrent", "d4:infoe");
    const std::vector<Json> input = {{{"t", "key"}, {"key", 5}},
                                     {{"t", "close"}},
                                     {{"t", "drop"}, {"files", Json::array({stored})}}};
    run_client([&] {
        PageClient other(port_, at("/ws?role=other"));
        send_then_sync(other, input, 1);
        // replaced is the main page until newest's first command is answered, so its F3 is
        // recorded. After that, input from replaced or other is dropped, and only newest's 9
        // arrives.
        PageClient replaced(port_, main_page_target());
        send_then_sync(replaced, {{{"t", "key"}, {"key", 3}}}, 2);
        PageClient newest(port_, main_page_target());
        send_then_sync(newest, {}, 3);  // the newest is main once its first command is answered
        send_then_sync(replaced, input, 4);
        send_then_sync(other, input, 5);
        send_then_sync(newest, {{{"t", "key"}, {"key", 9}}}, 6);
    });
    EXPECT_EQ(host_.input, (std::vector<std::string>{"F3", "F9"}));
}

TEST_F(WebUiEngineTest, DroppedFilesArriveAsPathsOfTheirUploads) {
    // Two uploads with the same name get a file each. The %20 in the third name is decoded to a
    // space.
    const std::string first = uploaded("a.torrent", "first");
    const std::string second = uploaded("a.torrent", "second");  // same name, own file
    const std::string record = uploaded("record%20one.vtr", "");
    EXPECT_NE(first, second);
    run_client([&] {
        PageClient page(port_, main_page_target());
        send_then_sync(
            page,
            {{{"t", "drop"}, {"files", Json::array({record, "not/stored", second, "../a", first})}},
             // a browser knows no local path, so none is taken from it
             {{"t", "drop"}, {"paths", Json::array({(dir_ / "ui-url").string()})}},
             {{"t", "drop"}, {"files", Json::array({"nothing/stored"})}}},
            1);
    });
    ASSERT_EQ(host_.drops.size(), 1U);
    const auto& paths = host_.drops[0];
    ASSERT_EQ(paths.size(), 3U);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"record one.vtr", ""}, {"a.torrent", "second"}, {"a.torrent", "first"}};
    const std::filesystem::path folder = private_folder();
    // Each file sits one folder below the private folder, so its grandparent is that folder. The
    // folder is 0700 and every file is 0600.
    EXPECT_EQ(std::filesystem::path(paths[0]).parent_path().parent_path(), folder);
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777U, 0700U);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const std::filesystem::path path(paths[i]);
        EXPECT_EQ(path.filename(), expected[i].first);
        EXPECT_EQ(path.parent_path().parent_path(), folder);
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), expected[i].second);
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777U, 0600U);
    }
    // Stopping the engine removes the private folder along with everything uploaded into it.
    engine_->stop();
    EXPECT_FALSE(std::filesystem::exists(folder));  // removed when the engine stops
}

TEST_F(WebUiEngineTest, UploadsAreStoredByBaseNameOnly) {
    struct Case {
        std::string encoded_name;
        std::string stored_base;  // empty: refused with 400
    };
    // The name is decoded before its base name is taken: ..%2F..%2F and a raw ../../ both leave
    // escaped.torrent, and a backslash counts as a separator. Names that leave nothing usable are
    // 400: ., .., a trailing slash, empty, NUL, 256 characters, or a bad escape.
    const std::vector<Case> cases = {
        {"..%2F..%2Fescaped.torrent", "escaped.torrent"},
        {"../../escaped2.torrent", "escaped2.torrent"},
        {"%2Fetc%2Fpasswd", "passwd"},
        {"dir%5Cinner.vtr", "inner.vtr"},
        {"..", ""},
        {"%2E%2E", ""},
        {"a%2F..", ""},
        {".", ""},
        {"", ""},
        {"trailing%2F", ""},
        {"nul%00.torrent", ""},
        {std::string(256, 'n'), ""},
        {"%zz", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded_name.substr(0, 40));
        const Reply reply = upload(c.encoded_name, "bytes");
        if (c.stored_base.empty()) {
            EXPECT_EQ(reply.status, 400U);
            continue;
        }
        ASSERT_EQ(reply.status, 200U);
        const std::string name = Json::parse(reply.body)["file"];
        // The answered name ends in a slash and the base name. The part before it is the engine's
        // own.
        EXPECT_TRUE(name.ends_with("/" + c.stored_base)) << name;
    }
    // A POST with no name parameter at all is refused too.
    EXPECT_EQ(request(port_, http::verb::post, at("/drop"), {}, "x").status, 400U);
    // nothing landed beside or above the private folder
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "tmp"), {}), 1);
    EXPECT_TRUE(private_folder().filename().string().starts_with("velmora-drop-"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "escaped.torrent"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "escaped.torrent"));
}

TEST_F(WebUiEngineTest, UploadsFollowTheAccessRulesAndTheSizeLimit) {
    const std::string port = std::to_string(port_);
    struct Case {
        std::string what;
        std::string target;
        Headers headers;
        unsigned status;
    };
    // Uploads keep the page rules: the token only as the first path segment, a foreign origin gets
    // 403, a foreign host gets 421.
    const std::vector<Case> cases = {
        {"no token", "/drop?name=x.torrent", {}, 403},
        {"token in the query", "/drop?name=x.torrent&token=" + token_, {}, 403},
        {"wrong token", "/" + std::string(64, '0') + "/drop?name=x.torrent", {}, 403},
        {"foreign origin", at("/drop?name=x.torrent"), {{"Origin", "http://evil.example"}}, 403},
        {"foreign host", at("/drop?name=x.torrent"), {{"Host", "evil.example"}}, 421},
        {"own origin", at("/drop?name=x.torrent"), {{"Origin", "http://127.0.0.1:" + port}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(request(port_, http::verb::post, c.target, c.headers, "bytes").status, c.status);
    }
    // /drop takes only POST; a GET is 405.
    EXPECT_EQ(get(port_, at("/drop?name=x.torrent")).status, 405U);

    // Builds a request head only, never sent with a body, so any answer proves the server decided
    // from Content-Length. An empty token leaves out the token segment.
    auto announced = [&](std::uint64_t length, const std::string& token) {
        return "POST " + token + "/drop?name=big.torrent HTTP/1.1\r\nHost: 127.0.0.1:" + port +
               "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    const std::string auth = "/" + token_;
    constexpr std::uint64_t kLimit = 64U * 1024U * 1024U;
    // refused from the header alone: the body is never waited for
    EXPECT_EQ(raw_request_status(port_, announced(kLimit + 1, auth)), 413U);
    EXPECT_EQ(raw_request_status(port_, announced(std::uint64_t{1} << 40U, auth)), 413U);
    EXPECT_EQ(raw_request_status(port_, announced(kLimit + 1, "")), 403U);
    // Exactly 64 MiB, 67108864 bytes, is accepted and stored whole.
    const Reply at_limit = upload("big.torrent", std::string(kLimit, 'b'));
    ASSERT_EQ(at_limit.status, 200U);
    const std::string stored = Json::parse(at_limit.body)["file"];
    EXPECT_EQ(std::filesystem::file_size(private_folder() / stored), kLimit);
}

TEST_F(WebUiEngineTest, WindowRequestsAreSentToTheMainPage) {
    // With no main page, toggle_maximized does nothing and open_window returns false.
    engine_->toggle_maximized();  // no page: nothing to do
    EXPECT_FALSE(engine_->open_window("this://app/other.htm"));
    std::atomic<bool> connected{false};
    std::atomic<bool> asked{false};
    Json received;
    Json opened;
    std::thread client([&] {
        PageClient other(port_, at("/ws?role=other"));
        PageClient main(port_, main_page_target());
        connected = true;
        loop_.wake();
        // Both window messages go to the main page, never to other, and arrive in the order they
        // were made.
        received = main.receive();
        opened = main.receive();
        asked = true;
        loop_.wake();
    });
    loop_.run_until([&] { return connected.load(); });
    ASSERT_TRUE(engine_->wait_for_main_page(std::chrono::seconds(5)));
    engine_->toggle_maximized();
    EXPECT_FALSE(engine_->open_window("https://127.0.0.1/elsewhere"));  // not one of ours
    EXPECT_TRUE(engine_->open_window("this://app/dialogs/about.htm"));
    loop_.run_until([&] { return asked.load(); });
    client.join();
    EXPECT_EQ(received, (Json{{"t", "window"}, {"op", "toggle_maximized"}}));
    EXPECT_EQ(opened, (Json{{"t", "window"}, {"op", "open"}, {"url", "/app/dialogs/about.htm"}}));
}

TEST_F(WebUiEngineTest, BadMessagesHurtOnlyTheirConnection) {
    run_client([&] {
        PageClient healthy(port_, at("/ws?role=other"));
        PageClient faulty(port_, main_page_target());

        faulty.send("{not json");
        const Json error = faulty.receive();
        EXPECT_EQ(error["t"], "error");
        faulty.send(command(1, "echo", Json::array({1})));
        EXPECT_EQ(faulty.receive()["value"], 1);  // still open

        try {
            // One byte over the engine's per-message limit.
            faulty.send(std::string(bridge::kMaxPageMessageBytes + 1, ' '));
        } catch (const beast::system_error&) {
            // the server may drop the connection before the whole frame is written
        }
        // The server ends the connection. When the close handshake completed, its code is too_big;
        // a plain reset is accepted as well.
        const beast::error_code closed = faulty.read_failure();
        EXPECT_TRUE(closed);
        if (closed == websocket::error::closed) {
            EXPECT_EQ(faulty.close_reason().code, websocket::close_code::too_big);
        }

        // The other connection is still served after its neighbour was dropped.
        healthy.send(command(2, "echo", Json::array({"still here"})));
        EXPECT_EQ(healthy.receive()["value"], "still here");
    });
}

TEST_F(WebUiEngineTest, PageStoreRoundTrip) {
    EXPECT_EQ(run_sql("settings", {{"sql", "CREATE TABLE kv (k TEXT PRIMARY KEY, v)"}}).first,
              200U);
    // The parameters bind in order to the four ? marks, and changes counts the rows the statement
    // changed.
    const auto insert = run_sql("settings", {{"sql", "INSERT INTO kv VALUES (?, ?), (?, ?)"},
                                             {"params", Json::array({"a", 1, "b", 2.5})}});
    EXPECT_EQ(insert.first, 200U);
    EXPECT_EQ(insert.second["changes"], 2);
    const auto select = run_sql("settings", {{"sql", "SELECT k, v FROM kv ORDER BY k"}});
    // A SELECT reports 0 changes. 1 and 2.5 come back as JSON numbers, and the text values as
    // strings.
    EXPECT_EQ(select.second, Json::parse(R"({"rows": [["a", 1], ["b", 2.5]], "changes": 0})"));
    // the user's alone, whatever the umask: they tell what the user downloads
    struct stat info {};
    ASSERT_EQ(stat((dir_ / "settings.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777U, 0600U);
    // a statement larger than other requests may be still has its whole body read
    const auto large = run_sql("settings", {{"sql", "SELECT length(?)"},
                                            {"params", Json::array({std::string(200000, 'x')})}});
    EXPECT_EQ(large.first, 200U);
    EXPECT_EQ(large.second["rows"], Json::parse("[[200000]]"));
    // The log store has not been used yet, so log.db has not been made.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "log.db"));  // opened only when used

    struct Case {
        std::string what;
        std::string store;
        Json body;
        unsigned status;
    };
    // Syntax errors, two statements, a parameter that is not a scalar, a body without sql, and
    // ATTACH are each 400 with an error field. A store name that is not known gets 404.
    const std::vector<Case> refused = {
        {"bad sql", "log", {{"sql", "SELEC nothing"}}, 400},
        {"two statements", "settings", {{"sql", "SELECT 1; SELECT 2"}}, 400},
        {"nested param",
         "settings",
         {{"sql", "SELECT ?"}, {"params", Json::array({Json::object({{"a", 1}})})}},
         400},
        {"no sql", "settings", {{"params", Json::array()}}, 400},
        {"other files", "settings", {{"sql", "ATTACH DATABASE '/tmp/x.db' AS x"}}, 400},
        {"unknown store", "secrets", {{"sql", "SELECT 1"}}, 404},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const auto [status, json] = run_sql(c.store, c.body);
        EXPECT_EQ(status, c.status);
        if (status == 400) {
            EXPECT_TRUE(json.contains("error"));
        }
    }
}

TEST_F(WebUiEngineTest, PageStoresServeWhatPagesNeed) {
    struct Step {
        std::string sql;
        Json params;
        std::string rows;  // as JSON; empty: not compared
    };
    // BEGIN and COMMIT go in separate requests, so the store keeps one connection between them.
    // Traced: b, with at 1, is deleted as 1 < 2, leaving a (y, 3) and c (2.5, 2). The latest is
    // therefore a with y, and the count is 2.
    const std::vector<Step> steps = {
        {"CREATE TABLE t (k TEXT PRIMARY KEY, v, at INTEGER)", Json::array(), ""},
        {"CREATE INDEX t_at ON t (at)", Json::array(), ""},
        {"BEGIN", Json::array(), ""},
        {"INSERT INTO t VALUES (?, ?, ?), (?, ?, ?), (?, ?, ?)",
         {"a", "x", 3, "b", nullptr, 1, "c", 2.5, 2},
         ""},
        {"UPDATE t SET v = ? WHERE k = ?", {"y", "a"}, ""},
        {"DELETE FROM t WHERE at < ?", {2}, ""},
        {"COMMIT", Json::array(), ""},
        {"SELECT k, v FROM t ORDER BY at DESC LIMIT 1", Json::array(), R"([["a", "y"]])"},
        {"SELECT count(*) FROM t", Json::array(), "[[2]]"},
        {"PRAGMA user_version = 4", Json::array(), ""},
        {"PRAGMA user_version", Json::array(), "[[4]]"},
        {"SELECT name FROM pragma_table_info('t') ORDER BY cid", Json::array(),
         R"([["k"], ["v"], ["at"]])"},
        {"PRAGMA index_list(t)", Json::array(), ""},
        {"PRAGMA foreign_keys = ON", Json::array(), ""},
        {"PRAGMA quick_check", Json::array(), R"([["ok"]])"},
        {"PRAGMA optimize", Json::array(), ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sql);
        const auto [status, answer] =
            run_sql("torrents", {{"sql", step.sql}, {"params", step.params}});
        EXPECT_EQ(status, 200U) << answer.dump();
        if (!step.rows.empty()) {
            EXPECT_EQ(answer["rows"], Json::parse(step.rows));
        }
    }
}

// Nothing a page sends reaches past its store files, or settles anything for the whole process.
TEST_F(WebUiEngineTest, PageStoresReachNoFurther) {
    const test::TempDir elsewhere;
    const std::string folder = elsewhere.path().string();
    struct Case {
        std::string sql;
        std::string refused;  // named in the error
    };
    const std::vector<Case> cases = {
        {"PRAGMA temp_store_directory = '" + folder + "'", "temp_store_directory"},
        {"pragma Temp_Store_Directory('" + folder + "')", "Temp_Store_Directory"},
        {"PRAGMA data_store_directory = '" + folder + "'", "data_store_directory"},
        {"VACUUM INTO '" + folder + "/copy.db'", "attach"},
        {"VACUUM", "attach"},
        {"SELECT fts3_tokenizer('simple')", "fts3_tokenizer"},
        {"SELECT load_extension('" + folder + "/x.so')", "load_extension"},
        {"PRAGMA hard_heap_limit = 1000000000000", "hard_heap_limit"},
        {"PRAGMA cache_size = -100000000", "cache_size"},
        {"PRAGMA max_page_count = 2147483647", "max_page_count"},
        {"PRAGMA journal_mode = OFF", "journal_mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const auto [status, answer] = run_sql("settings", {{"sql", c.sql}});
        EXPECT_EQ(status, 400U);
        EXPECT_THAT(answer.value("error", ""), testing::HasSubstr(c.refused));
    }
    // The other folder stays empty: nothing was written there.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// Statements that would hold the process for ever or take gigabytes: each is answered with an
// error in time, memory stays bounded, and a page's commands are answered meanwhile.
TEST_F(WebUiEngineTest, PageStoreStatementsAreBoundedAndPagesGoOn) {
    // A statement holding the io thread would hold an answer for its whole 2 s; a loaded
    // machine's scheduling delays stay well under this.
    constexpr auto kQuickAnswer = std::chrono::milliseconds(500) * kSanitizerFactor;
    // 2 s and a margin; the memory is SQLite's limit and an answer's
    constexpr auto kStatementTimeLimit = std::chrono::seconds(3) * kSanitizerFactor;
    constexpr std::size_t kMemoryLimitBytes = 256U * 1024U * 1024U * kSanitizerFactor;
    host_.on_command = [](std::string_view name, auto) -> std::optional<UiValue> {
        return name == "get_version" ? std::optional<UiValue>("1.0") : std::nullopt;
    };
    // Twelve blobs of 16,000,000 bytes make one row of 192,000,000 bytes. The store refuses it as
    // out of memory.
    std::string wide_row = "SELECT randomblob(16000000)";
    for (int i = 1; i < 12; ++i) {
        wide_row += ", randomblob(16000000)";
    }
    struct Case {
        std::string what;
        std::string sql;
        std::string error;
    };
    // The answer past its limit is 40 rows of 1,000,000 characters, some 40 MB of text. The
    // over-long statement is 2 << 20 = 2,097,152 characters, twice the 1,048,576 that its error
    // names.
    const std::vector<Case> cases = {
        {"a gigabyte blob", "SELECT zeroblob(1000000000)", "too big"},
        {"an endless statement", std::string(kEndlessStatement), "longer than 2000 ms"},
        {"a row past the memory limit", wide_row, "out of memory"},
        {"an answer past its limit",
         "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT 40) "
         "SELECT printf('%.*c', 1000000, 'x') FROM r",
         "answer is larger than"},
        {"a statement past its length", "SELECT '" + std::string(2U << 20U, 'x') + "'",
         "longer than 1048576 bytes"},
    };
    using Clock = std::chrono::steady_clock;
    // The peak is reset before the baseline is read, so the later reading measures the growth over
    // this run only.
    reset_peak_memory();
    const std::size_t memory_before = peak_memory_bytes();
    Clock::duration slowest_answer{};
    int answers = 0;
    run_client([&] {
        PageClient page(port_, main_page_target());
        std::atomic<bool> statements_done{false};
        // The statements run on their own thread over fresh connections, while this client thread
        // keeps sending get_version over the page connection.
        std::thread statements([&] {
            for (const auto& c : cases) {
                SCOPED_TRACE(c.what);
                const auto sent = Clock::now();
                try {
                    const auto [status, answer] = run_sql("log", {{"sql", c.sql}});
                    EXPECT_EQ(status, 400U);
                    EXPECT_THAT(answer.value("error", ""), testing::HasSubstr(c.error));
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "no answer: " << e.what();
                }
                EXPECT_LT(Clock::now() - sent, kStatementTimeLimit);
            }
            statements_done = true;
        });
        // Loops until the statements are done, timing each round trip. More than 100 answers, none
        // slower than kQuickAnswer, show that the statements did not hold the page's commands
        // back.
        for (int id = 1; !statements_done; ++id) {
            const auto sent = Clock::now();
            page.send(command(id, "get_version", Json::array()));
            const Json reply = page.receive();
            slowest_answer = std::max(slowest_answer, Clock::now() - sent);
            ++answers;
            EXPECT_EQ(reply.value("id", 0), id);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        statements.join();
    });
    // The growth of the high-water mark over the whole run, statements and answers included.
    const std::size_t memory_growth = peak_memory_bytes() - memory_before;
    const auto slowest_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(slowest_answer).count();
    // RecordProperty adds these values to gtest's test report, next to the pass or fail.
    RecordProperty("peak_memory_growth_mib", std::to_string(memory_growth >> 20U));
    RecordProperty("slowest_get_version_ms", std::to_string(slowest_ms));
    RecordProperty("get_version_answers", std::to_string(answers));
    EXPECT_LT(memory_growth, kMemoryLimitBytes);
    EXPECT_GT(answers, 100) << "the page's commands waited for the statements";
    EXPECT_LE(slowest_answer, kQuickAnswer) << answers << " answers";
    // the stores still serve
    EXPECT_EQ(run_sql("log", {{"sql", "SELECT 1"}}).second["rows"], Json::parse("[[1]]"));
}

TEST_F(WebUiEngineTest, StopEndsARunningStatement) {
    std::atomic<bool> answered{false};
    std::thread statement([&] {
        try {
            run_sql("log", {{"sql", std::string(kEndlessStatement)}});
            answered = true;
        } catch (const beast::system_error&) {
            // the connection closed with the server, unanswered
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the statement runs
    const auto start = std::chrono::steady_clock::now();
    engine_->stop();
    const auto took = std::chrono::steady_clock::now() - start;
    statement.join();
    // stop returns within 500 ms, while the endless statement would otherwise run until its 2000
    // ms limit, and the statement is never answered.
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_FALSE(answered);
}

TEST_F(WebUiEngineTest, ListsFolders) {
    const test::TempDir folder;
    std::filesystem::create_directory(folder / "b_dir");
    std::filesystem::create_directory(folder / "z_dir");
    std::ofstream(folder / "a.txt") << "abc";
    std::ofstream(folder / "c.bin") << "";
    const Reply reply = get(port_, at("/api/fs/list?path=" + folder.path().string()));
    ASSERT_EQ(reply.status, 200U);
    const Json listing = Json::parse(reply.body);
    EXPECT_EQ(listing["path"], folder.path().string());
    EXPECT_EQ(listing["parent"], folder.path().parent_path().string());
    // Folders come first, then files, each group sorted by name. A folder's size is reported as 0.
    const Json expected = Json::parse(R"([{"name": "b_dir", "dir": true, "size": 0},
                                          {"name": "z_dir", "dir": true, "size": 0},
                                          {"name": "a.txt", "dir": false, "size": 3},
                                          {"name": "c.bin", "dir": false, "size": 0}])");
    EXPECT_EQ(listing["entries"], expected);

    // %2F decodes to the root, which has no parent, so parent is null.
    EXPECT_EQ(Json::parse(get(port_, at("/api/fs/list?path=%2F")).body)["parent"], nullptr);
    // A relative path, a missing path, and a file instead of a folder are each 400 with an error
    // field.
    for (const std::string& bad : std::vector<std::string>{
             "relative/path", (folder / "missing").string(), (folder / "a.txt").string()}) {
        SCOPED_TRACE(bad);
        const Reply refused = get(port_, at("/api/fs/list?path=" + bad));
        EXPECT_EQ(refused.status, 400U);
        EXPECT_TRUE(Json::parse(refused.body).contains("error"));
    }
}

// The pages read the user's language files and nothing else through /api/lng/.
TEST_F(WebUiEngineTest, ServesLanguageFilesOnly) {
    const auto folder = dir_ / "ISO-639-1";
    // Only lowercase two-letter codes naming regular .lng files in the folder are listed. es is
    // listed although it is too large to be read. Xy, big, the folder it.lng and settings.lng
    // outside are not listed, and the empty fr is served.
    std::ofstream(folder / "de.lng") << "1\tHallo\n";
    std::ofstream(folder / "fr.lng") << "";
    std::ofstream(folder / "Xy.lng") << "x";
    std::ofstream(folder / "big.lng") << "x";
    std::ofstream(folder / "es.lng") << std::string(kMaxLanguageFileBytes + 1, 'x');
    std::filesystem::create_directory(folder / "it.lng");
    std::ofstream(dir_ / "settings.lng") << "secret";

    const Reply listed = get(port_, at("/api/lng/"));
    ASSERT_EQ(listed.status, 200U);
    EXPECT_EQ(Json::parse(listed.body)["codes"], Json::parse(R"(["de", "es", "fr"])"));
    const Reply read = get(port_, at("/api/lng/de.lng"));
    EXPECT_EQ(read.status, 200U);
    EXPECT_EQ(read.body, "1\tHallo\n");
    EXPECT_EQ(get(port_, at("/api/lng/fr.lng")).status, 200U);

    // An escaped spelling of de.lng, other suffixes, and every climb out of the folder are never
    // served with 200.
    for (const std::string bad :
         {"es.lng", "it.lng", "nl.lng", "Xy.lng", "big.lng", "de.txt", "de.lng.bak",
          "..%2Fsettings.lng", "../settings.lng", "%2e%2e/settings.lng", "d%65.lng"}) {
        SCOPED_TRACE(bad);
        // refused before the route (a path that climbs) or by it: never served
        EXPECT_NE(get(port_, at("/api/lng/" + bad)).status, 200U);
    }
    // The route takes only GET (a POST is 405), and without the token it is 403.
    EXPECT_EQ(request(port_, http::verb::post, at("/api/lng/de.lng"), {}, "x").status, 405U);
    EXPECT_EQ(get(port_, "/api/lng/de.lng").status, 403U);
}

// Connections that never show the token share a small budget whose oldest waiting member goes
// for a new one, so anybody who can reach the port may hold sockets open without keeping the
// page out; a page connected with the token keeps its connection meanwhile.
TEST_F(WebUiEngineTest, ConnectionsWithoutTheTokenNeverKeepThePageOut) {
    std::atomic<bool> served{false};
    run_client([&] {
        PageClient page(port_, main_page_target());
        net::io_context io;
        std::vector<tcp::socket> idle;
        // one that never finishes its header, then hundreds that send nothing
        idle.push_back(connect_to(io, port_));
        net::write(idle.back(), net::buffer(std::string("GET /app/main.htm HTTP/1.1\r\nHost: ")));
        while (idle.size() < 300) {
            idle.push_back(connect_to(io, port_));
        }
        // served at once, on the first try: nothing has to time out first
        EXPECT_EQ(get(port_, at("/app/main.htm")).status, 200U);
        page.send(command(1, "echo", Json::array({"still here"})));
        EXPECT_EQ(page.receive()["value"], "still here");

        // the client's closes have arrived by the time the page's answers did
        std::size_t closed = 0;
        // A non-blocking one-byte read tells waiting from closed: would_block means the connection
        // is still open, while end of file or a reset means the server closed it.
        for (auto& socket : idle) {
            char byte = 0;
            beast::error_code ec;
            socket.non_blocking(true, ec);
            socket.read_some(net::buffer(&byte, 1), ec);
            closed += ec == net::error::would_block ? 0U : 1U;
        }
        // the oldest went, the dribbler first; the budget's worth of the newest still wait
        EXPECT_GE(closed, 300U - 64U);
        EXPECT_LT(closed, 300U);
        // The half-sent request got nothing back, not even an error page.
        EXPECT_EQ(idle.front().available(), 0U);
        served = true;
    });
    EXPECT_TRUE(served);
}

// The owner of a connection's other end, from the kernel's socket diagnostics and from the
// text table that kernels without them still have.
TEST(PeerOwner, IsReadFromTheKernel) {
    net::io_context io;
    tcp::acceptor acceptor(io, {net::ip::address_v4::loopback(), 0});
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();
    // Client and server are in one process, so the accepted socket's peer belongs to this
    // process's effective user.
    EXPECT_EQ(loopback_peer_uid(accepted.native_handle()), geteuid());

    const auto end_of = [](const tcp::endpoint& endpoint) {
        sockaddr_in address{};
        std::memcpy(&address, endpoint.data(), sizeof address);
        return address;
    };
    // own is the client's end, and other is the listener's address, which is also the accepted
    // socket's local end.
    const sockaddr_in own = end_of(client.local_endpoint());
    const sockaddr_in other = end_of(acceptor.local_endpoint());
    std::ifstream table("/proc/net/tcp");
    EXPECT_EQ(owner_in_tcp_table(table, own, other), geteuid());

    // A table row made in /proc/net/tcp's layout. The address word is printed as the raw
    // network-order value in hex, ports in host order, and uid 65534 stands in the last column.
    char line[256];
    std::snprintf(
        line, sizeof line,
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
        "   0: %08X:%04X %08X:%04X 01 00000000:00000000 00:00000000 00000000 65534",
        own.sin_addr.s_addr, ntohs(own.sin_port), other.sin_addr.s_addr, ntohs(other.sin_port));
    std::istringstream listed(line);
    EXPECT_EQ(owner_in_tcp_table(listed, own, other), 65534U);
    std::istringstream reversed(line);
    // With the ends swapped the row does not match: a row is read from local to remote.
    EXPECT_EQ(owner_in_tcp_table(reversed, other, own), std::nullopt);
    // A row cut short after its local address yields no owner.
    std::istringstream garbled("header\n   0: 0100007F:1F90");
    EXPECT_EQ(owner_in_tcp_table(garbled, own, other), std::nullopt);
}

// What another user gets from `port` for `request`: the bytes of the answer, 0 when the
// connection was closed without one, -1 when it could not even connect. Runs in a child that
// drops to the user nobody, with async-signal-safe calls only (the test has threads).
int answer_bytes_for_another_user(std::uint16_t port, const std::string& request) {
    const pid_t child = fork();
    if (child == 0) {
        // Groups go first, then the gid, then the uid: once the uid is dropped the process may no
        // longer change its groups or gid.
        constexpr uid_t kNobody = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0) {
            // 255 marks a failed drop and 254 a failed connect. Both stay above any answer count
            // and are turned into -1 below.
            _exit(255);
        }
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            _exit(254);
        }
        const timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // MSG_NOSIGNAL makes a send on a connection the server already closed return an error
        // instead of raising SIGPIPE in the child.
        [[maybe_unused]] const auto sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::array<char, 200> answer{};
        const ssize_t got = recv(fd, answer.data(), answer.size(), 0);
        // At most 200 bytes fit the buffer, so the count fits in the exit status below 254. End of
        // file, an error or the five-second timeout give 0.
        _exit(got > 0 ? static_cast<int>(got) : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that did not exit normally, or one that failed to drop its user or to connect,
    // counts as no connection.
    if (!WIFEXITED(status) || WEXITSTATUS(status) >= 254) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Only the user who runs the client may connect: another user's connection is closed before
// anything it sends is read, token or not.
TEST_F(WebUiEngineTest, ConnectionsOfAnotherUserAreClosedAtOnce) {
    // Only root may switch the child to another uid.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    const std::string request = "GET " + at("/app/main.htm") +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\n\r\n";
    int bytes = -1;
    // Run from a client thread so that this thread keeps the gui loop going while waitpid blocks.
    run_client([&] { bytes = answer_bytes_for_another_user(port_, request); });
    // 0 means the connection closed without a single byte of answer, while a request from this
    // user is still served.
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(get(port_, at("/app/main.htm")).status, 200U);  // its own user is served
}

TEST_F(WebUiEngineTest, StopClosesEverything) {
    std::atomic<bool> connected{false};
    beast::error_code after_stop;
    std::thread client([&] {
        PageClient page(port_, main_page_target());
        connected = true;
        loop_.wake();
        // Blocks until the stop ends the connection. The resulting error is kept for the check
        // after join.
        after_stop = page.read_failure();
    });
    loop_.run_until([&] { return connected.load(); });
    ASSERT_TRUE(engine_->wait_for_main_page(std::chrono::seconds(5)));
    engine_->stop();
    client.join();
    EXPECT_TRUE(after_stop);
    // After stop no main page remains: calls are undefined at once, and waiting fails.
    EXPECT_TRUE(engine_->call_page("anything", 1).is_undefined());
    EXPECT_FALSE(engine_->wait_for_main_page(std::chrono::milliseconds(10)));
    net::io_context io;
    tcp::socket socket(io);
    // after_stop is reused for the connect's error. A refused connection shows that the listening
    // socket is gone.
    socket.connect({net::ip::address_v4::loopback(), port_}, after_stop);
    EXPECT_EQ(after_stop, net::error::connection_refused);
}

}  // namespace
}  // namespace velmora::platform
