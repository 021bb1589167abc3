// Port reports and changes and the adapter selection, on a real engine held to loopback.
#include "velmora/host/port_commands.h"

#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libtorrent/extensions.hpp>
#include <libtorrent/session.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client_rig.h"
#include "support/recording_desktop.h"
#include "support/recording_keep_awake.h"
#include "support/temp_dir.h"
#include "velmora/bridge/headless_ui_engine.h"
#include "velmora/engine/engine_session.h"
#include "velmora/host/client.h"

namespace velmora::host {
namespace {

using bridge::UiArray;
using bridge::UiMap;
using bridge::UiValue;
using sp = lt::settings_pack;

// A TCP socket on 127.0.0.1, bound to a port of the system's choosing or connected to one.
class LoopbackSocket {
public:
    // The descriptor is used as returned, so if socket() fails fd_ holds -1; bind_any then returns
    // 0 and connect_to returns false, which the tests assert against.
    LoopbackSocket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
    ~LoopbackSocket() { ::close(fd_); }
    // Copying is deleted so each descriptor has exactly one owner that closes it.
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // Binding to port 0 makes the kernel choose a free port, and getsockname reads it back,
    // converted to host order. The port stays reserved until this object is destroyed. A failed
    // bind returns 0, which callers treat as no port.
    std::int32_t bind_any() {
        sockaddr_in address = loopback(0);
        if (::bind(fd_, as_sockaddr(address), sizeof address) != 0) {
            return 0;
        }
        socklen_t size = sizeof address;
        ::getsockname(fd_, as_sockaddr(address), &size);
        return ntohs(address.sin_port);
    }
    // Succeeds only if something is listening on that loopback port, so the test can prove the
    // engine really opened its listen socket.
    bool connect_to(std::int32_t port) {
        sockaddr_in address = loopback(port);
        return ::connect(fd_, as_sockaddr(address), sizeof address) == 0;
    }

private:
    // The port is narrowed to 16 bits and stored in network order. For example, 6881 is 0x1AE1,
    // which is stored as the bytes 1A E1.
    static sockaddr_in loopback(std::int32_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    static sockaddr* as_sockaddr(sockaddr_in& address) {
        return reinterpret_cast<sockaddr*>(&address);
    }

    int fd_;
};

// Two ports nobody listens on; both are held while the second is drawn, so they differ.
std::pair<std::int32_t, std::int32_t> free_port_pair() {
    // Both sockets stay alive until the return, so the second bind cannot be given the first one's
    // port. Once this returns both sockets close, so the ports are free again, though nothing
    // keeps them reserved.
    LoopbackSocket first;
    LoopbackSocket second;
    return {first.bind_any(), second.bind_any()};
}

std::string loopback_listen(std::int32_t port, std::int32_t ssl_port) {
    const std::string p = std::to_string(port);
    const std::string s = std::to_string(ssl_port);
    return "127.0.0.1:" + p + ",[::1]:" + p + ",127.0.0.1:" + s + "s,[::1]:" + s + "s";
}

// Holds the engine's network thread inside a plugin callback until released, so a settings
// change queued behind it cannot finish.
class NetworkThreadStall final : public lt::plugin {
public:
    // Tells the waiting test that the callback has started, then blocks until release(). Any work
    // queued on the same thread waits behind it.
    void added(const lt::session_handle&) override {
        entered_.set_value();
        release_future_.wait();
    }
    // The ten-second bound makes the test fail, instead of hanging, if the callback is never run.
    bool wait_entered() {
        return entered_future_.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    // A promise can be set only once, and a second set_value throws. The flag makes release safe
    // to call more than once.
    void release() {
        if (!released_) {
            released_ = true;
            release_.set_value();
        }
    }

private:
    std::promise<void> entered_;
    // The future is initialised from entered_, so entered_ must stay declared above it.
    std::future<void> entered_future_ = entered_.get_future();
    std::promise<void> release_;
    std::shared_future<void> release_future_ = release_.get_future().share();
    bool released_ = false;
};

class PortCommandsTest : public ClientRig {
protected:
    // A command that yields nothing becomes an empty UiValue, so a comparison with true or false
    // fails cleanly instead of throwing.
    UiValue command(std::string_view name, const UiArray& args = {}) {
        return ui.command(name, args).value_or(UiValue());
    }

    // Serves the gui loop (the engine's events arrive through it) until `done` holds.
    bool serve_until(const std::function<bool()>& done) {
        // The overall limit makes run_until give up after twenty seconds if the condition never
        // holds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::atomic<bool> stop{false};
        // Wakes the loop every 20 ms so the predicate is checked again even when no event arrives.
        std::thread waker([&] {
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                loop.wake();
            }
        });
        bool met = false;
        // `done` is asked once per turn: it may be a command with effects
        loop.run_until([&] {
            met = done();
            return met || std::chrono::steady_clock::now() > deadline;
        });
        // The waker captures stop and the loop by reference, so it must be stopped and joined
        // before they go out of scope.
        stop = true;
        waker.join();
        return met;
    }

    // The event argument must equal [port, ssl_port] exactly and in that order. A change with the
    // ports swapped would therefore not match.
    bool port_variable_seen(std::int32_t port, std::int32_t ssl_port) const {
        const UiValue wanted(UiArray{UiValue(port), UiValue(ssl_port)});
        for (const auto& event : ui.events_named("set_port_variable")) {
            if (event.arg == wanted) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(PortCommandsTest, PortChangeReopensOnLoopbackAndRefusesAnotherMeanwhile) {
    // named variables, not a structured binding: clang 14 cannot capture bindings in lambdas
    const auto ports = free_port_pair();
    const std::int32_t port = ports.first;
    const std::int32_t ssl_port = ports.second;
    ASSERT_NE(port, 0);
    ASSERT_NE(ssl_port, 0);
    with_client([&](Client& client) {
        lt::session& session = client.engine_session().session();
        command("start_timer");
        // Adding the stall blocks the network thread, so the first port change stays pending while
        // the second request arrives.
        auto stall = std::make_shared<NetworkThreadStall>();
        session.add_extension(stall);
        ASSERT_TRUE(stall->wait_entered());

        EXPECT_EQ(command("set_current_port", {UiValue(port), UiValue(ssl_port)}), UiValue(true));
        // The ports are swapped here so this request would be detectable had it been applied. It
        // must be refused because a change is already in flight.
        EXPECT_EQ(command("set_current_port", {UiValue(ssl_port), UiValue(port)}), UiValue(false));
        // Releasing the stall lets the queued change reach the engine and report back through the
        // gui loop.
        stall->release();

        ASSERT_TRUE(serve_until([&] { return port_variable_seen(port, ssl_port); }));
        const lt::settings_pack applied = session.get_settings();
        EXPECT_EQ(applied.get_str(sp::listen_interfaces), loopback_listen(port, ssl_port));
        // Confined to loopback, the engine gets no outgoing interfaces even though the client
        // stores its own.
        EXPECT_EQ(applied.get_str(sp::outgoing_interfaces), "");
        EXPECT_EQ(session.listen_port(), port);
        EXPECT_EQ(client.settings().port, port);
        EXPECT_EQ(client.settings().ssl_port, ssl_port);
        // The ports drawn earlier are free again by now, so a successful connect can only reach
        // the engine's new listen socket.
        LoopbackSocket peer;
        EXPECT_TRUE(peer.connect_to(port));
        // once the change is over the next one is taken again
        EXPECT_TRUE(serve_until([&] {
            return command("set_current_port", {UiValue(port), UiValue(ssl_port)}) == UiValue(true);
        }));
    });
}

TEST_F(PortCommandsTest, CurrentPortIsReadFromTheSessionAndStored) {
    with_client([&](Client& client) {
        lt::session& session = client.engine_session().session();
        // The values 1 and 2 are planted so the later equality checks show that get_current_port
        // wrote the session's real ports back into the settings.
        client.settings().port = 1;
        client.settings().ssl_port = 2;
        const UiValue reported = command("get_current_port");
        // A nonzero port shows the engine is actually listening, so the comparison below is not
        // trivially true on zeros.
        EXPECT_NE(session.listen_port(), 0);
        EXPECT_EQ(reported, UiValue(UiArray{UiValue(std::int32_t{session.listen_port()}),
                                            UiValue(std::int32_t{session.ssl_listen_port()})}));
        EXPECT_EQ(client.settings().port, session.listen_port());
        EXPECT_EQ(client.settings().ssl_port, session.ssl_listen_port());
    });
}

TEST_F(PortCommandsTest, RandomPortIsTheSameWithinOneSecondAndInTheDynamicRange) {
    with_client([&](Client&) {
        // The two draws are compared only when the wall-clock second did not change between them.
        // After five failed tries the test fails.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::time_t before = std::time(nullptr);
            const UiValue first = command("get_random_port");
            const UiValue second = command("get_random_port");
            if (std::time(nullptr) != before) {
                continue;  // the second turned between the draws
            }
            ASSERT_TRUE(first.is_int());
            EXPECT_EQ(first, second);
            // 49152 to 65535 is the dynamic or private port range.
            EXPECT_GE(first.as_int(), 49152);
            EXPECT_LE(first.as_int(), 65535);
            return;
        }
        FAIL() << "no two draws within one second";
    });
}

TEST_F(PortCommandsTest, AdapterSelectionIsStoredAndTheEngineStaysOnLoopback) {
    with_client([&](Client& client) {
        lt::session& session = client.engine_session().session();
        EXPECT_EQ(command("set_lock_adapter", {UiValue(true)}), UiValue(true));
        EXPECT_EQ(command("get_lock_adapter"), UiValue(true));
        // Only "a" and "b" are selected, so the stored text joins them in list order and skips
        // "x".
        const UiArray chosen = {
            UiValue(UiMap{{"adaptername", UiValue("a")}, {"selected", UiValue(true)}}),
            UiValue(UiMap{{"adaptername", UiValue("x")}, {"selected", UiValue(false)}}),
            UiValue(UiMap{{"adaptername", UiValue("b")}, {"selected", UiValue(true)}}),
        };
        EXPECT_EQ(command("do_set_network_adapters", {UiValue(chosen)}), UiValue(true));
        EXPECT_EQ(client.settings().listen_interfaces, "a,b");
        EXPECT_EQ(client.settings().outgoing_interfaces, "a,b");
        // The stored adapters do not reach the engine. Its listen text stays on loopback with the
        // stored ports, and outgoing stays empty.
        const lt::settings_pack applied = session.get_settings();
        EXPECT_EQ(applied.get_str(sp::listen_interfaces),
                  loopback_listen(client.settings().port, client.settings().ssl_port));
        EXPECT_EQ(applied.get_str(sp::outgoing_interfaces), "");

        // Every listed adapter must be a map with exactly these three keys in this order. An empty
        // list passes without any checks.
        const UiValue listed = command("do_get_network_adapters");
        ASSERT_TRUE(listed.is_array());
        for (const UiValue& adapter : listed.as_array()) {
            ASSERT_TRUE(adapter.is_map());
            ASSERT_EQ(adapter.as_map().size(), 3U);
            EXPECT_EQ(adapter.as_map()[0].first, "type");
            EXPECT_EQ(adapter.as_map()[1].first, "friendlyname");
            EXPECT_EQ(adapter.as_map()[2].first, "adaptername");
        }
    });
}

// The interface texts of the open network are only composed here, never applied.
TEST(RebindInterfacesTest, ComposesTheOpenNetworkAndLoopbackForms) {
    struct Case {
        const char* label;
        bool lock;
        int port_type;
        const char* adapters;
        bool loopback_only;
        const char* listen;
        const char* outgoing;
    };
    // Without the lock every address is used and the port type has no effect. With the lock each
    // adapter gets both ports and becomes the outgoing list, and an empty adapter list yields
    // empty texts. Loopback overrides both.
    const Case cases[] = {
        {"every address", false, 1, "", false, "0.0.0.0:6881,[::]:6881,0.0.0.0:4433s,[::]:4433s",
         ""},
        {"random port type plays no part", false, 3, "eth0", false,
         "0.0.0.0:6881,[::]:6881,0.0.0.0:4433s,[::]:4433s", ""},
        {"system port type plays no part", false, 2, "", false,
         "0.0.0.0:6881,[::]:6881,0.0.0.0:4433s,[::]:4433s", ""},
        {"through the adapters", true, 3, "eth0,wlan0", false,
         "eth0:6881,eth0:4433s,wlan0:6881,wlan0:4433s", "eth0,wlan0"},
        {"no adapter chosen", true, 1, "", false, "", ""},
        {"loopback ignores the lock", true, 1, "eth0", true,
         "127.0.0.1:6881,[::1]:6881,127.0.0.1:4433s,[::1]:4433s", ""},
        {"loopback without the lock", false, 3, "", true,
         "127.0.0.1:6881,[::1]:6881,127.0.0.1:4433s,[::1]:4433s", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        config::ClientSettings settings;
        settings.port = 7000;  // the stored ports give way to the ones asked for
        settings.ssl_port = 7001;
        settings.lock_adapter = c.lock;
        settings.port_type = c.port_type;
        settings.listen_interfaces = c.adapters;
        // The asked-for ports 6881 and 4433 are expected in every text, never the stored 7000 and
        // 7001.
        const engine::Interfaces got = rebind_interfaces(settings, 6881, 4433, c.loopback_only);
        EXPECT_EQ(got.listen, c.listen);
        EXPECT_EQ(got.outgoing, c.outgoing);
    }
}

TEST(PortChangePackTest, SwitchesTheServicesOffInTheEngineOnly) {
    config::ClientSettings settings;
    // All four services are switched on in the client settings so the pack has to override each of
    // them.
    settings.use_upnp = settings.use_natpmp = settings.use_lsd = settings.use_dht = true;
    const lt::settings_pack pack = port_change_pack(settings, 6881, 4433, true);
    for (const int key : {sp::enable_upnp, sp::enable_natpmp, sp::enable_lsd, sp::enable_dht}) {
        SCOPED_TRACE(lt::name_for_setting(key));
        // Each key must be set in the pack explicitly, not just left at a default false.
        EXPECT_TRUE(pack.has_val(key));
        EXPECT_FALSE(pack.get_bool(key));
    }
    // With the final argument true, the pack carries the loopback listen text for the asked-for
    // ports.
    EXPECT_EQ(pack.get_str(sp::listen_interfaces), loopback_listen(6881, 4433));
    // Only the pack is changed; the client's stored choice stays on.
    EXPECT_TRUE(settings.use_upnp);
}

TEST(SelectedAdapterListTest, JoinsTheSelectedNamesInOrder) {
    // The "type" key comes first and "selected" last, so the function must find keys by name
    // rather than by position.
    const auto entry = [](const char* name, UiValue selected) {
        return UiValue(UiMap{{"type", UiValue(3)},
                             {"adaptername", UiValue(name)},
                             {"selected", std::move(selected)}});
    };
    struct Case {
        UiArray adapters;
        const char* expected;
    };
    // The cases cover an empty list, false or empty selections being skipped, a non-boolean 1
    // counting as selected, and a non-map entry being ignored.
    const Case cases[] = {
        {{}, ""},
        {{entry("a", false), entry("b", UiValue())}, ""},
        {{entry("a", true)}, "a"},
        {{entry("a", true), entry("x", false), entry("b", 1)}, "a,b"},
        {{UiValue("not a map"), entry("c", true)}, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(selected_adapter_list(c.adapters), c.expected);
    }
}

}  // namespace
}  // namespace velmora::host
