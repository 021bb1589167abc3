// Thousands of torrents added at once, through the real client process and its console page:
// every one reaches the page exactly once, and a restart brings every one back.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>

#include "support/loopback_swarm.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

constexpr int kDropped = 2000;
constexpr int kAutoLoaded = 2000;
constexpr std::int64_t kFileSize = 16384;

// A torrent file of one small file that exists nowhere, no tracker: the torrent checks, finds
// nothing and waits for peers that never come. Its hash.
std::string write_torrent(const fs::path& file, int number) {
    lt::file_storage files;
    const std::string name = "bulk-" + std::to_string(number);
    files.add_file(name + "/" + name + ".bin", kFileSize);
    lt::create_torrent maker(files, static_cast<int>(kFileSize), lt::create_torrent::v1_only);
    lt::sha1_hash piece;
    std::fill(piece.begin(), piece.end(), '\x5a');  // all zeros would read as no hash at all
    maker.set_hash(lt::piece_index_t(0), piece);
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), maker.generate());
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return lt::aux::to_hex(lt::torrent_info(bytes, lt::from_span).info_hashes().v1);
}

// The add events the page heard, counted by torrent, read as they arrive.
class AddCounter {
public:
    explicit AddCounter(const ConsolePage& page) : page_(page) {}

    const std::map<std::string, int>& counts() {
        const auto& calls = page_.calls();
        for (; seen_ < calls.size(); ++seen_) {
            const PageCall& call = calls[seen_];
            if (call.fn == "add_torrent_alert") {
                const json& added = call.arg.is_array() ? call.arg[0] : call.arg;
                ++counts_[added["hash"].get<std::string>()];
                sizes_[added["hash"].get<std::string>()] = added["total_size"].get<std::int64_t>();
            } else if (call.fn == "do_error_adding_torrent" || call.fn == "do_dupe_torrent") {
                refused_.push_back(call.fn + " " + call.arg.dump());
            }
        }
        return counts_;
    }
    bool has_all(const std::set<std::string>& hashes) {
        const auto& heard = counts();
        return std::all_of(hashes.begin(), hashes.end(),
                           [&](const std::string& h) { return heard.count(h) > 0; });
    }
    // What is wrong with the events heard: a torrent missing, one heard twice, a stranger,
    // a refusal, a torrent announced without its metadata.
    std::vector<std::string> faults(const std::set<std::string>& hashes) {
        std::vector<std::string> out = refused_;
        for (const auto& h : hashes) {
            const auto it = counts().find(h);
            if (it == counts().end()) {
                out.push_back("missing " + h);
            } else if (it->second != 1) {
                out.push_back("heard " + std::to_string(it->second) + " times " + h);
            } else if (sizes_[h] != kFileSize) {
                out.push_back("without its metadata " + h);
            }
        }
        for (const auto& [h, n] : counts()) {
            if (hashes.count(h) == 0) {
                out.push_back("stranger " + h);
            }
        }
        return out;
    }

private:
    const ConsolePage& page_;
    std::size_t seen_ = 0;
    std::map<std::string, int> counts_;
    std::map<std::string, std::int64_t> sizes_;
    std::vector<std::string> refused_;
};

// The engine's alert queue starts small, as if for a client ten times as busy: where nothing
// made room for a burst, the engine would drop answers to most of these adds.
const std::vector<std::string> kSmallQueueEnv = {"VELMORA_LOOPBACK_ONLY=1",
                                                 "VELMORA_ALERT_QUEUE=300"};

std::string listing(const std::vector<std::string>& faults) {
    std::string out = std::to_string(faults.size()) + " faults:";
    for (std::size_t i = 0; i < faults.size() && i < 20; ++i) {
        out += "\n" + faults[i];
    }
    return out;
}

// One drop of 2,000 files and an auto-load folder of 2,000 more, at the same time: each torrent
// is announced once, none is refused, each has its record, and a restart with the page's list
// brings all 4,000 back, again once each and with their metadata.
TEST(BulkAddTest, ThousandsAddedAtOnceAreEachAnnouncedOnceAndComeBack) {
    Road road;
    road.auto_start = true;
    road.adds_drops = true;
    const fs::path dropped = road.dir / "dropped";
    const fs::path watched = road.dir / "watched";
    fs::create_directories(dropped);
    fs::create_directories(watched);
    std::set<std::string> hashes;
    json drop = json::array();
    for (int i = 0; i < kDropped; ++i) {
        const fs::path file = dropped / ("d" + std::to_string(i) + ".torrent");
        hashes.insert(write_torrent(file, i));
        drop.push_back(file.string());
    }
    for (int i = 0; i < kAutoLoaded; ++i) {
        hashes.insert(
            write_torrent(watched / ("w" + std::to_string(i) + ".torrent"), kDropped + i));
    }
    ASSERT_EQ(hashes.size(), static_cast<std::size_t>(kDropped + kAutoLoaded));

    {
        RunningClient client(road, {}, kSmallQueueEnv);
        client.process.write_stdin(json{{"t", "drop"}, {"paths", drop}}.dump() + "\n");
        client.page.command("do_auto_load_folder", json::array({watched.string()}));
        AddCounter added(client.page);
        EXPECT_TRUE(client.page.serve_until([&] { return added.has_all(hashes); }, 60s));
        // a second announcement of any of them would come within the next ticks
        client.page.serve_until([] { return false; }, 2s);
        EXPECT_TRUE(added.faults(hashes).empty()) << listing(added.faults(hashes));
        ASSERT_EQ(client.close(60s), 0);  // its exit saves thousands of records
    }
    for (const auto& h : hashes) {
        ASSERT_TRUE(fs::exists(road.home / "VTR" / (h + ".vtr"))) << h;
    }

    for (const auto& h : hashes) {
        road.restore.push_back(restore_entry(h, ""));
    }
    {
        RunningClient client(road, {}, kSmallQueueEnv);
        AddCounter restored(client.page);
        EXPECT_TRUE(client.page.serve_until([&] { return restored.has_all(hashes); }, 60s));
        client.page.serve_until([] { return false; }, 2s);
        EXPECT_TRUE(restored.faults(hashes).empty()) << listing(restored.faults(hashes));
        ASSERT_EQ(client.close(60s), 0);  // its exit saves thousands of records
    }
}

// A drop is heard of as soon as the engine has taken it, not at the next tick: the answers to
// the tick's own requests wait in the engine's queue until the next one, so the engine's notice
// of the adds' answers never came and every drop waited for a tick. A slow tick shows it.
TEST(BulkAddTest, ADropIsAnnouncedBeforeTheNextTick) {
    Road road;
    road.auto_start = true;
    road.adds_drops = true;
    const fs::path dropped = road.dir / "dropped";
    fs::create_directories(dropped);
    std::set<std::string> hashes;
    json drop = json::array();
    // more than a drop the page's thread adds itself: these go through the batch worker
    for (int i = 0; i < 40; ++i) {
        const fs::path file = dropped / ("d" + std::to_string(i) + ".torrent");
        hashes.insert(write_torrent(file, i));
        drop.push_back(file.string());
    }
    std::vector<std::string> env = kSmallQueueEnv;
    env.push_back("VELMORA_TICK_MS=6000");
    RunningClient client(road, {}, env);
    // the first tick has asked for status and statistics, whose answers now wait in the queue
    ASSERT_TRUE(client.page.serve_until(
        [&] { return !client.page.calls_of("do_statusbar").empty(); }, 20s));
    client.process.write_stdin(json{{"t", "drop"}, {"paths", drop}}.dump() + "\n");
    AddCounter added(client.page);
    EXPECT_TRUE(client.page.serve_until([&] { return added.has_all(hashes); }, 4s))
        << added.counts().size() << " of 40 heard before the next tick";
    client.page.serve_until([&] { return added.has_all(hashes); }, 20s);
    EXPECT_TRUE(added.faults(hashes).empty()) << listing(added.faults(hashes));
    ASSERT_EQ(client.close(), 0);
}

}  // namespace
}  // namespace velmora::test
