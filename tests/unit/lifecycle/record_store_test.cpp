// Torrent records on disk, the pending-hash lists and the bulk save against a loopback session.
#include "velmora/lifecycle/record_store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/engine_fixtures.h"
#include "support/temp_dir.h"
#include "velmora/bridge/event_names.h"
#include "velmora/engine/error_translation.h"
#include "velmora/engine/info_hash_hex.h"
#include "velmora/lifecycle/file_io.h"

namespace velmora::lifecycle {
namespace {

namespace fs = std::filesystem;
using bridge::UiArray;
using bridge::UiValue;

constexpr const char* kLoopbackTracker = "http://127.0.0.1:1/announce";

// Truncates any earlier content. The ASSERT_TRUE can only end this helper, not the calling test,
// so a failed write shows as a failure here and the test then goes on.
void write_bytes(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
}

// Yields an empty string when the file is missing or cannot be opened. The bulk and overlap tests
// treat that as "no record yet".
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists every entry, hidden temporaries included, so a test can prove that no temporary was left
// behind. The names are sorted so that comparisons with an expected vector do not depend on
// directory order.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string bencoded(const lt::entry& e) {
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

// Full metadata, a save path and the single loopback tracker: the smallest params that both write
// a record and load back with metadata.
lt::add_torrent_params params_for(const std::shared_ptr<lt::torrent_info>& ti,
                                  const fs::path& save_path) {
    lt::add_torrent_params params;
    params.ti = ti;
    params.info_hashes = ti->info_hashes();
    params.save_path = save_path.string();
    params.trackers = {kLoopbackTracker};
    return params;
}

// What the pages must receive for an engine error.
UiValue engine_error_arg(const lt::error_code& error, std::string_view shown_name) {
    // Message, shown name, kind and text id, all taken from translate_error, in the slot order
    // that every raised record error uses.
    const engine::ErrorReport report = engine::translate_error(error);
    return UiArray{report.message, shown_name, report.kind, report.text_id};
}

// A record that could not be read at all: the system's text for the cause, never that of no
// error ("Success").
UiValue unreadable_arg(std::string_view shown_name, int cause) {
    // Unlike engine errors, every unreadable record carries the same fixed kind and text id. Only
    // the message and the shown name vary.
    const lt::error_code error(cause, boost::system::system_category());
    return UiArray{error.message(), shown_name, std::int32_t{-1}, std::int32_t{193}};
}

// The resume data of `params` with a padding string that brings it to exactly `total` bytes.
std::string record_of_size(const lt::add_torrent_params& params, std::size_t total) {
    // A bencoded dictionary with an empty "zz-padding" value is encoded first. Its "0:" is then
    // replaced by a length prefix, a colon and that many 'p' bytes.
    lt::entry record = lt::write_resume_data(params);
    const std::string key = "10:zz-padding";
    record["zz-padding"] = std::string();
    // spliced in by hand: encoding a 40 MB entry takes seconds in a debug build
    const std::string empty = bencoded(record);
    // Offset of the "0:" that directly follows the padding key.
    const std::size_t value_at = empty.find(key + "0:") + key.size();
    // Size of the encoded record without the two bytes of "0:".
    const std::size_t rest = empty.size() - 2;
    // The prefix width is unknown until the length is known. So each width from 1 to 11 is tried
    // until the length it leaves has exactly that many digits.
    for (std::size_t digits = 1; digits < 12; ++digits) {
        // Example: with rest = 300 and total = 1000, one digit leaves 698 (three digits,
        // rejected), two digits leave 697 (rejected), and three digits leave 696, which matches:
        // 300 + 3 + 1 + 696 = 1000.
        const std::size_t length = total - rest - digits - 1;
        if (std::to_string(length).size() == digits) {
            return empty.substr(0, value_at) + std::to_string(length) + ':' +
                   std::string(length, 'p') + empty.substr(value_at + 2);
        }
    }
    // No width fits. The empty result then fails the caller's size assertion.
    return {};
}

// Members are built in declaration order, so temp and sink already exist when store is constructed
// on the folder under temp and reports its events to sink. Each test gets its own temporary
// folder.
class RecordFolder : public testing::Test {
protected:
    void SetUp() override {
        // The record folder is created here, after the store's construction.
        fs::create_directories(folder());
        // a one-file torrent over a real file, so that a session can check it and seed it
        torrent =
            test::make_test_torrent(temp / "data", "payload.bin", {{"payload.bin", 40'000}}).info;
        // The key names the record file as key + ".vtr".
        key = engine::torrent_key(torrent->info_hashes());
    }
    fs::path folder() const { return temp / "VTR"; }
    std::vector<std::pair<std::string, UiValue>> events() const { return sink.events(); }

    test::TempDir temp;
    test::RecordingPage sink;
    RecordStore store{temp / "VTR", sink};
    std::shared_ptr<lt::torrent_info> torrent;
    std::string key;
};

TEST_F(RecordFolder, RecordPathExistenceAndDeletion) {
    // The record path is the key plus ".vtr", directly inside the store's folder.
    EXPECT_EQ(store.record_path(key), folder() / (key + ".vtr"));
    EXPECT_FALSE(store.record_exists(key));
    store.write_record(key, params_for(torrent, temp / "data"));
    EXPECT_TRUE(store.record_exists(key));
    store.delete_record(key);
    EXPECT_FALSE(store.record_exists(key));
    store.delete_record(key);  // deleting what is gone is harmless

    // any kind of file system entry counts, not only a regular file
    fs::create_directory(store.record_path(key));
    EXPECT_TRUE(store.record_exists(key));
    // None of these existence checks, writes or deletions raises an event.
    EXPECT_TRUE(events().empty());
}

TEST_F(RecordFolder, WrittenRecordLoadsBackInEitherOrder) {
    lt::add_torrent_params written = params_for(torrent, temp / "data");
    // A web seed is added so the test can check that it survives the round trip into both the
    // params and the metadata.
    written.url_seeds = {"http://127.0.0.1:3/seed"};
    store.write_record(key, written);
    const auto expect_same_torrent = [&](const lt::torrent_info& metadata,
                                         const lt::add_torrent_params& params) {
        EXPECT_EQ(metadata.info_hashes(), torrent->info_hashes());
        EXPECT_EQ(metadata.name(), "payload.bin");
        EXPECT_EQ(metadata.total_size(), 40'000);
        // the record's web seeds reach the metadata too, where the add event reads them
        ASSERT_EQ(metadata.web_seeds().size(), 1U);
        EXPECT_EQ(metadata.web_seeds()[0].url, "http://127.0.0.1:3/seed");
        EXPECT_EQ(params.info_hashes, torrent->info_hashes());
        EXPECT_EQ(params.save_path, (temp / "data").string());
        EXPECT_EQ(params.trackers, std::vector<std::string>{kLoopbackTracker});
        EXPECT_EQ(params.url_seeds, written.url_seeds);
    };
    // Both orders of the two load steps must give the same torrent back.
    for (const LoadOrder order : {LoadOrder::MetadataFirst, LoadOrder::ResumeDataFirst}) {
        const std::optional<RecordLoad> load =
            store.load_record(store.record_path(key), key + ".vtr", order);
        ASSERT_TRUE(load.has_value()) << static_cast<int>(order);
        ASSERT_NE(load->metadata, nullptr);
        expect_same_torrent(*load->metadata, load->params);
    }
    // load_own_record finds the file by key alone and reports whether one was present apart from
    // whether it loaded.
    const RecordStore::OwnRecord own = store.load_own_record(key);
    EXPECT_TRUE(own.present);
    ASSERT_TRUE(own.load.has_value());
    expect_same_torrent(*own.load->metadata, own.load->params);

    // The two steps that load_record combines, called one at a time: decoding with metadata first,
    // then reading the resume params from the same decoded buffer.
    std::optional<RecordStore::Decoded> decoded =
        store.load_metadata(store.record_path(key), key + ".vtr");
    ASSERT_TRUE(decoded.has_value());
    // the decoded nodes must survive the move of the buffer they point into
    const RecordStore::Decoded moved = std::move(*decoded);
    const std::optional<lt::add_torrent_params> params =
        store.read_resume_params(moved, key + ".vtr");
    ASSERT_TRUE(params.has_value());
    expect_same_torrent(*moved.metadata, *params);
    EXPECT_TRUE(events().empty());
}

// One way to make a load fail, with the single error event it must raise.
struct FailureCase {
    const char* label;
    // puts the file (or no file) at the path that is then loaded
    std::function<void(const fs::path& file, const lt::torrent_info& torrent)> make;
    LoadOrder order;
    // nullopt: the file counts as unreadable, for the system error `cause`
    std::optional<lt::error_code> error;
    // errno value used only when error is nullopt.
    int cause = 0;
};

// Every failure must give exactly one kVtrError event, never one per step, and nothing loaded.
TEST_F(RecordFolder, FailedLoadRaisesOneRecordErrorForTheFailingStep) {
    // A record with info hashes but no info dictionary, as written for a magnet that has no
    // metadata yet.
    const auto no_info_record = [](const fs::path& file, const lt::torrent_info& t) {
        lt::add_torrent_params magnet;
        magnet.info_hashes = t.info_hashes();
        magnet.save_path = "downloads";
        write_bytes(file, bencoded(lt::write_resume_data(magnet)));
    };
    // A plain torrent file holding only the info dictionary: its metadata decodes, but it is no
    // record.
    const auto torrent_file = [](const fs::path& file, const lt::torrent_info& t) {
        lt::entry plain;
        plain["info"] = lt::bdecode(t.info_section());
        write_bytes(file, bencoded(plain));
    };
    // Valid bencoding that neither step accepts.
    const auto neither = [](const fs::path& file, const lt::torrent_info&) {
        write_bytes(file, "d3:fooi1ee");
    };
    const lt::error_code missing_info = lt::errors::torrent_missing_info;
    const lt::error_code not_a_record = lt::errors::invalid_file_tag;
    // The two "both steps fail" cases show that only the step run first is reported. Metadata
    // first gives missing_info, and resume data first gives invalid_file_tag.
    const FailureCase cases[] = {
        {"missing file", [](const fs::path&, const lt::torrent_info&) {}, LoadOrder::MetadataFirst,
         std::nullopt, ENOENT},
        {"folder in place of the file",
         [](const fs::path& file, const lt::torrent_info&) { fs::create_directory(file); },
         LoadOrder::MetadataFirst, std::nullopt, EISDIR},
        {"broken bencoding",
         [](const fs::path& file, const lt::torrent_info&) { write_bytes(file, "d4:spam"); },
         LoadOrder::MetadataFirst,
         lt::bdecode_errors::make_error_code(lt::bdecode_errors::unexpected_eof)},
        {"no info dictionary", no_info_record, LoadOrder::MetadataFirst, missing_info},
        {"no info dictionary, resume data first", no_info_record, LoadOrder::ResumeDataFirst,
         missing_info},
        {"torrent file, not a record", torrent_file, LoadOrder::MetadataFirst, not_a_record},
        {"both steps fail", neither, LoadOrder::MetadataFirst, missing_info},
        {"both steps fail, resume data first", neither, LoadOrder::ResumeDataFirst, not_a_record},
    };
    int n = 0;
    for (const FailureCase& c : cases) {
        sink.clear();
        // A fresh file per case, so a file or folder from an earlier case cannot affect a later
        // one.
        const fs::path file = folder() / ("case" + std::to_string(n++) + ".vtr");
        c.make(file, *torrent);
        // Here the full path is the name shown in the error, checked in slot 1.
        const std::string shown = file.string();

        EXPECT_FALSE(store.load_record(file, shown, c.order).has_value()) << c.label;
        ASSERT_EQ(events().size(), 1U) << c.label;
        EXPECT_EQ(events()[0].first, bridge::event::kVtrError) << c.label;
        const UiValue expected =
            c.error ? engine_error_arg(*c.error, shown) : unreadable_arg(shown, c.cause);
        EXPECT_EQ(events()[0].second, expected) << c.label;
    }
}

// A record may come from anyone, and the engine writes a renamed file wherever its path leads:
// every file a record renames stays inside the save folder, whichever way the record is loaded.
TEST_F(RecordFolder, RenamedFilesThatLeaveTheSaveFolderAreRefused) {
    // The first two stay under the save folder. The rest leave it as an absolute path or through
    // "..", even when, as in the last case, the ".." only comes back inside.
    const struct {
        std::string renamed;
        bool loads;
    } cases[] = {
        {"payload/renamed.bin", true},
        {"./renamed.bin", true},
        {(temp / "outside.bin").string(), false},
        {"../up.bin", false},
        {"R/../../../x.bin", false},
        {"R/../inside-only-by-spelling.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renamed);
        sink.clear();
        lt::add_torrent_params params = params_for(torrent, temp / "data");
        // The test torrent has one file, so index 0 is its only file.
        params.renamed_files[lt::file_index_t{0}] = c.renamed;
        // Writing accepts any rename. The refusal happens only when the record is loaded.
        store.write_record(key, params);
        const fs::path file = store.record_path(key);

        for (const LoadOrder order : {LoadOrder::MetadataFirst, LoadOrder::ResumeDataFirst}) {
            const std::optional<RecordLoad> load = store.load_record(file, key + ".vtr", order);
            ASSERT_EQ(load.has_value(), c.loads);
            if (load) {
                EXPECT_EQ(load->params.renamed_files.at(lt::file_index_t{0}), c.renamed);
            }
        }
        // Decoding the metadata ignores renames, so it succeeds in every case. Only reading the
        // resume params refuses.
        const std::optional<RecordStore::Decoded> decoded = store.load_metadata(file, key + ".vtr");
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(store.read_resume_params(*decoded, key + ".vtr").has_value(), c.loads);
        EXPECT_EQ(store.load_own_record(key).load.has_value(), c.loads);

        // one error for each of the four loads, naming the record
        const auto raised = events();
        // Four loads: load_record in two orders, read_resume_params and load_own_record. Each
        // refused load raises one torrent_invalid_name error.
        ASSERT_EQ(raised.size(), c.loads ? 0U : 4U);
        for (const auto& [name, arg] : raised) {
            EXPECT_EQ(name, bridge::event::kVtrError);
            EXPECT_EQ(arg, engine_error_arg(lt::errors::torrent_invalid_name, key + ".vtr"));
        }
    }
}

TEST_F(RecordFolder, ARecordSetAsideKeepsItsBytes) {
    // The content need not be a valid record: setting aside moves the bytes unchanged.
    write_bytes(store.record_path(key), "d4:spam");
    EXPECT_TRUE(store.set_aside_record(key));
    EXPECT_FALSE(store.record_exists(key));
    // The set-aside copy is the record's name with ".bad" appended.
    const fs::path aside = folder() / (key + ".vtr.bad");
    EXPECT_EQ(read_bytes(aside), "d4:spam");
    write_bytes(store.record_path(key), "d4:eggs");  // the newer one replaces the older
    EXPECT_TRUE(store.set_aside_record(key));
    EXPECT_EQ(read_bytes(aside), "d4:eggs");
    // With no record present, set_aside_record returns false and leaves the earlier .bad file as
    // it was.
    EXPECT_FALSE(store.set_aside_record(key));  // nothing left to set aside
    EXPECT_EQ(read_bytes(aside), "d4:eggs");
}

// A restore reads each torrent's own record with one open: no file there is no record and no
// error; anything else that cannot be loaded is reported as load_record reports it.
TEST_F(RecordFolder, OwnRecordTellsAbsentFromUnloadable) {
    // No file at all: not present, and no event raised.
    EXPECT_FALSE(store.load_own_record(key).present);
    EXPECT_TRUE(events().empty());

    // Valid metadata with the stored info-hash replaced by 20 bytes of 'x', so the hashes disagree
    // with the metadata.
    const auto mismatched = [&](const fs::path& file) {
        lt::add_torrent_params params = params_for(torrent, temp / "data");
        lt::entry record = lt::write_resume_data(params);
        record["info-hash"] = std::string(20, 'x');
        write_bytes(file, bencoded(record));
    };
    const struct {
        const char* label;
        std::function<void(const fs::path&)> make;
        UiValue expected;
        bool unread;  // not read at all: it may read another time
    } cases[] = {
        {"folder in place of the file", [](const fs::path& file) { fs::create_directory(file); },
         unreadable_arg(key + ".vtr", EISDIR), true},
        {"larger than the limit",
         [](const fs::path& file) {
             write_bytes(file, "d4:infod");
             fs::resize_file(file, kLargestRecordBytes + 1);  // sparse: costs no disk
         },
         unreadable_arg(key + ".vtr", EFBIG), true},
        {"broken bencoding", [](const fs::path& file) { write_bytes(file, "d4:spam"); },
         engine_error_arg(lt::bdecode_errors::make_error_code(lt::bdecode_errors::unexpected_eof),
                          key + ".vtr"),
         false},
        {"hashes that are not its metadata's", mismatched,
         engine_error_arg(lt::errors::mismatching_info_hash, key + ".vtr"), false},
    };
    for (const auto& c : cases) {
        sink.clear();
        // remove_all clears a file or a folder left by the previous case.
        fs::remove_all(store.record_path(key));
        c.make(store.record_path(key));

        const RecordStore::OwnRecord own = store.load_own_record(key);
        EXPECT_TRUE(own.present) << c.label;
        EXPECT_FALSE(own.load.has_value()) << c.label;
        // Only the folder and the oversized file were never read. The decoding and hash failures
        // were read and rejected.
        EXPECT_EQ(own.unread, c.unread) << c.label;
        ASSERT_EQ(events().size(), 1U) << c.label;
        EXPECT_EQ(events()[0].second, c.expected) << c.label;
    }
}

// The broken bencoding is reported with the shown name in slot 1 and the decoder's kind, 2, in
// slot 2. The message text is not checked.
TEST_F(RecordFolder, BrokenBencodingCarriesTheDecoderKind) {
    write_bytes(folder() / "broken.vtr", "d4:spam");
    EXPECT_FALSE(store.load_metadata(folder() / "broken.vtr", "broken.vtr").has_value());
    ASSERT_EQ(events().size(), 1U);
    const auto recorded = events();
    const UiArray& arg = recorded[0].second.as_array();
    ASSERT_EQ(arg.size(), 4U);
    EXPECT_EQ(arg[1], UiValue("broken.vtr"));
    EXPECT_EQ(arg[2], UiValue(std::int32_t{2}));
}

TEST_F(RecordFolder, MetadataAloneAcceptsATorrentFileThatIsNoRecord) {
    lt::entry plain;
    // Only the info dictionary, with no resume fields around it.
    plain["info"] = lt::bdecode(torrent->info_section());
    write_bytes(folder() / "plain.vtr", bencoded(plain));

    const std::optional<RecordStore::Decoded> decoded =
        store.load_metadata(folder() / "plain.vtr", "plain.vtr");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->metadata->info_hashes(), torrent->info_hashes());
    EXPECT_TRUE(events().empty());

    // The same decoded buffer then fails the resume step, which is the one that raises the error.
    EXPECT_FALSE(store.read_resume_params(*decoded, "plain.vtr").has_value());
    ASSERT_EQ(events().size(), 1U);
    EXPECT_EQ(events()[0].second, engine_error_arg(lt::errors::invalid_file_tag, "plain.vtr"));
}

// The limit holds a record of every torrent file the client accepts.
TEST_F(RecordFolder, SizeLimitIsTwiceTheLargestTorrentFile) {
    // Checked at compile time, so a change of either constant that breaks the ratio stops the
    // build.
    static_assert(kLargestRecordBytes == 2 * kLargestTorrentFileBytes);
    const struct {
        std::size_t size;
        bool loads;
    } cases[] = {{kLargestRecordBytes, true}, {kLargestRecordBytes + 1, false}};
    for (const auto& c : cases) {
        sink.clear();
        const std::string record = record_of_size(params_for(torrent, temp / "data"), c.size);
        ASSERT_EQ(record.size(), c.size);
        write_bytes(store.record_path(key), record);

        // No order given, so load_record's default order is used. The shown name "big" comes back
        // in the error.
        const std::optional<RecordLoad> load = store.load_record(store.record_path(key), "big");
        EXPECT_EQ(load.has_value(), c.loads) << c.size;
        if (c.loads) {
            EXPECT_TRUE(events().empty()) << c.size;
        } else {
            ASSERT_EQ(events().size(), 1U) << c.size;
            EXPECT_EQ(events()[0].second, unreadable_arg("big", EFBIG)) << c.size;
        }
    }
}

// Lowers the file size limit of the whole process, which stops writes even for root.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first, so a write past the limit fails with EFBIG instead of ending the
    // process. Only the soft limit is lowered, leaving the hard limit as saved.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        // The limit is restored before the handler, so no write can pass the lowered limit while
        // the signal is handled by default.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    // Not copyable: a copy's destructor would restore the limit and handler a second time.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST_F(RecordFolder, FailedWriteLeavesThePreviousRecord) {
    lt::add_torrent_params params = params_for(torrent, temp / "data");
    store.write_record(key, params);
    const std::string before = read_bytes(store.record_path(key));
    ASSERT_FALSE(before.empty());

    // A hundred extra trackers make the new record larger than the old one, so the limit of the
    // old size stops it.
    for (int i = 0; i < 100; ++i) {
        params.trackers.push_back("http://127.0.0.1:" + std::to_string(1000 + i) + "/announce");
    }
    {
        // Scoped, so the limit is lifted again before the checks read files.
        const FileSizeLimit limit(before.size());
        store.write_record(key, params);  // larger than the limit allows
    }
    EXPECT_EQ(read_bytes(store.record_path(key)), before);
    // The failed write leaves no temporary beside the old record.
    EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{key + ".vtr"});
    // A failed write raises no event.
    EXPECT_TRUE(events().empty());
}

// A new torrent's first record is written behind its add; a deletion in between (the page then
// removes the record) must not find it landing afterwards, and a newer record stays.
TEST_F(RecordFolder, FirstRecordsLandOnlyWhileExpected) {
    // The same store serves every case below. Each case therefore starts from the expectation for
    // key being used up: landed, withdrawn or overtaken by a newer write.
    const std::vector<RecordStore::NewRecord> first{{key, params_for(torrent, temp / "data")}};
    lt::add_torrent_params newer = params_for(torrent, temp / "data");
    newer.trackers = {"http://127.0.0.1:2/announce"};
    struct Case {
        const char* what;
        bool expected;
        bool withdrawn;
        bool newer_written;
        bool lands;
    };
    const Case cases[] = {
        {"expected", true, false, false, true},
        {"withdrawn by a deletion", true, true, false, false},
        {"never expected", false, false, false, false},
        {"a newer record written meanwhile", true, false, true, false},
    };
    for (const Case& c : cases) {
        // A fresh folder, while the store's expectations carry over.
        fs::remove_all(folder());
        fs::create_directories(folder());
        if (c.expected) {
            store.expect_new_records(first);
        }
        if (c.withdrawn) {
            store.withdraw_new_record(key);
        }
        if (c.newer_written) {
            store.write_record(key, newer);
        }
        // Empty when no record exists yet, since read_bytes returns nothing for a missing file.
        const std::string before = read_bytes(store.record_path(key));
        store.write_new_records(first);
        const std::vector<std::string> left = folder_entries(folder());
        if (c.lands) {
            EXPECT_NE(read_bytes(store.record_path(key)), before) << c.what;
            EXPECT_EQ(left, std::vector<std::string>{key + ".vtr"}) << c.what;
        } else if (c.newer_written) {
            EXPECT_EQ(read_bytes(store.record_path(key)), before) << c.what;
            EXPECT_EQ(left, std::vector<std::string>{key + ".vtr"}) << c.what;
        } else {
            // Neither a record nor the temporary it would have been written to.
            EXPECT_TRUE(left.empty()) << c.what;  // no temporary left behind either
        }
    }
    // a landed record is no longer expected: a second write of it is a first record no more
    fs::remove_all(folder());
    fs::create_directories(folder());
    store.expect_new_records(first);
    store.write_new_records(first);
    // With the record deleted, a repeated write_new_records must not bring it back.
    fs::remove(store.record_path(key));
    store.write_new_records(first);
    EXPECT_TRUE(folder_entries(folder()).empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(RecordFolder, WriteOntoAFolderChangesNothing) {
    fs::create_directory(store.record_path(key));
    // A file inside the folder shows whether the write disturbed the folder.
    write_bytes(store.record_path(key) / "inside", "kept");

    store.write_record(key, params_for(torrent, temp / "data"));
    EXPECT_EQ(read_bytes(store.record_path(key) / "inside"), "kept");
    // The folder stays as the only entry. Neither a record nor a temporary appears beside it.
    EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{key + ".vtr"});
}

TEST_F(RecordFolder, OverlappingWritesAlwaysShowOneWholeRecord) {
    // two records of very different sizes, so that any mix of the two is visible
    lt::add_torrent_params large = params_for(torrent, temp / "large");
    for (int i = 0; i < 200; ++i) {
        large.trackers.push_back("http://127.0.0.1:" + std::to_string(1000 + i) + "/announce");
    }
    const std::vector<lt::add_torrent_params> versions = {params_for(torrent, temp / "small"),
                                                          large};
    std::vector<std::string> whole;
    for (const lt::add_torrent_params& version : versions) {
        // The exact bytes each version encodes to. A read is whole only if it equals one of them.
        const std::vector<char> bytes = lt::write_resume_data_buf(version);
        whole.emplace_back(bytes.begin(), bytes.end());
    }
    const auto is_whole = [&](const std::string& bytes) {
        return std::find(whole.begin(), whole.end(), bytes) != whole.end();
    };

    // Counts writers still running. The reader polls until it reaches zero.
    std::atomic<int> running_writers{2};
    std::vector<std::thread> writers;
    for (const lt::add_torrent_params& version : versions) {
        // version refers to an element of versions, which outlives both threads.
        writers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                store.write_record(key, version);
            }
            --running_writers;
        });
    }
    int torn_reads = 0;
    while (running_writers > 0) {
        // An empty read is a moment before the first record exists, not a torn one.
        const std::string seen = read_bytes(store.record_path(key));
        torn_reads += !seen.empty() && !is_whole(seen) ? 1 : 0;
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(torn_reads, 0);
    EXPECT_TRUE(is_whole(read_bytes(store.record_path(key))));
    // After all writes only the record remains, with no temporary from either writer.
    EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{key + ".vtr"});
}

// The list counts copies of each hash. take_one removes one copy, take_all removes every copy, and
// both report whether any copy was there. Trace: "a" added twice, then taken once, is still
// contained. A second take empties it, and a third returns false.
TEST(PendingHashes, DuplicatesAreTakenOneAtATime) {
    enum class Op { Add, TakeOne, TakeAll, Contains };
    const struct {
        Op op;
        const char* hash;
        bool result;  // of the query; ignored for Add
    } steps[] = {
        {Op::Contains, "a", false}, {Op::TakeOne, "a", false}, {Op::TakeAll, "a", false},
        {Op::Add, "a", true},       {Op::Add, "a", true},      {Op::Add, "b", true},
        {Op::TakeOne, "a", true},   {Op::Contains, "a", true}, {Op::TakeOne, "a", true},
        {Op::Contains, "a", false}, {Op::TakeOne, "a", false}, {Op::Contains, "b", true},
        {Op::Add, "b", true},       {Op::Add, "b", true},      {Op::TakeAll, "b", true},
        {Op::Contains, "b", false}, {Op::TakeAll, "b", false},
    };
    PendingHashes pending;
    EXPECT_TRUE(pending.empty());
    int step = 0;
    for (const auto& s : steps) {
        ++step;
        switch (s.op) {
            case Op::Add:
                pending.add(s.hash);
                EXPECT_FALSE(pending.empty()) << step;
                break;
            case Op::TakeOne:
                EXPECT_EQ(pending.take_one(s.hash), s.result) << step;
                break;
            case Op::TakeAll:
                EXPECT_EQ(pending.take_all(s.hash), s.result) << step;
                break;
            case Op::Contains:
                EXPECT_EQ(pending.contains(s.hash), s.result) << step;
                break;
        }
    }
    EXPECT_TRUE(pending.empty());
}

TEST(PendingHashes, ConcurrentAddsAndTakesBalance) {
    PendingHashes pending;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pending, t] {
            // Each thread has its own 40-character hash, so no other thread can take the copies it
            // added.
            const std::string hash(40, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i) {
                pending.add(hash);
            }
            for (int i = 0; i < 200; ++i) {
                // Every take must succeed, because only this thread added and takes this hash.
                EXPECT_TRUE(pending.take_one(hash));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(pending.empty());
}

// A session confined to the loopback interface on a port the system picks. DHT, local discovery,
// UPnP, NAT-PMP and uTP are off, and only error, status and storage alerts are enabled.
std::unique_ptr<lt::session> loopback_session() {
    lt::settings_pack pack;
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::error |
                                                    lt::alert_category::status |
                                                    lt::alert_category::storage);
    return std::make_unique<lt::session>(pack);
}

// Known only by a v1 hash and never given metadata, so the bulk save must skip it.
lt::add_torrent_params magnet_params(const fs::path& save_path) {
    lt::add_torrent_params params;
    params.info_hashes.v1 = lt::sha1_hash("magnet-without-info!");
    params.save_path = save_path.string();
    return params;
}

class SessionRecords : public RecordFolder {
protected:
    // Drops queued alerts so that a following save starts from an empty queue.
    void drain_alerts() {
        std::vector<lt::alert*> alerts;
        session->pop_alerts(&alerts);
    }
    // Each test gets a fresh session, built after the fixture's record folder.
    std::unique_ptr<lt::session> session = loopback_session();
};

TEST_F(SessionRecords, NothingWithMetadataReturnsAtOnce) {
    const struct {
        const char* label;
        bool add_magnet;
    } cases[] = {{"empty session", false}, {"magnet without metadata", true}};
    // The magnet added in the second case stays, so that case runs with one torrent without
    // metadata.
    for (const auto& c : cases) {
        if (c.add_magnet) {
            session->add_torrent(magnet_params(temp / "magnet"));
        }
        drain_alerts();
        const auto start = std::chrono::steady_clock::now();
        // the default silence: a wait would show as ten seconds
        EXPECT_EQ(save_all_records(*session, store, false, nullptr), 0) << c.label;
        // Under two seconds: no answer was awaited.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.label;
        EXPECT_TRUE(folder_entries(folder()).empty()) << c.label;
    }
}

TEST_F(SessionRecords, WritesOneRecordPerTorrentWithMetadata) {
    session->add_torrent(params_for(torrent, temp / "data"));
    session->add_torrent(magnet_params(temp / "magnet"));
    // Both the ordinary and the exit save must write the same single record.
    for (const bool for_exit : {false, true}) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        std::vector<int> handed_on;
        const auto start = std::chrono::steady_clock::now();
        // Alerts the save does not consume go to the callback. The final argument shortens the
        // silence to three seconds.
        const int written = save_all_records(
            *session, store, for_exit, [&](lt::alert* a) { handed_on.push_back(a->type()); },
            std::chrono::seconds(3));

        // Only the torrent with metadata is counted, not the magnet.
        EXPECT_EQ(written, 1) << for_exit;
        // the one answer ends the wait, long before the silence would
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << for_exit;
        EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{key + ".vtr"}) << for_exit;
        const std::optional<RecordLoad> load = store.load_record(store.record_path(key), key);
        ASSERT_TRUE(load.has_value()) << for_exit;
        EXPECT_EQ(load->metadata->info_hashes(), torrent->info_hashes());
        EXPECT_EQ(load->params.trackers, std::vector<std::string>{kLoopbackTracker});
        // a copy: the engine declares the alert types without a definition to bind a reference to
        const int answer_type = lt::save_resume_data_alert::alert_type;
        // The save consumes its own answers and hands none of them on.
        EXPECT_EQ(std::count(handed_on.begin(), handed_on.end(), answer_type), 0);
    }
    EXPECT_TRUE(events().empty());
}

TEST_F(SessionRecords, RefreshTrackersKeepsTheListAndIgnoresGoneTorrents) {
    lt::add_torrent_params params = params_for(torrent, temp / "data");
    params.trackers = {kLoopbackTracker, "http://127.0.0.1:2/announce"};
    // Two tiers, so the check sees whether refresh_trackers keeps each tracker's tier as well as
    // its URL.
    params.tracker_tiers = {0, 1};
    const lt::torrent_handle handle = session->add_torrent(params);

    refresh_trackers(handle);
    std::vector<std::pair<std::string, int>> after;
    for (const lt::announce_entry& tracker : handle.trackers()) {
        after.emplace_back(tracker.url, tracker.tier);
    }
    const std::vector<std::pair<std::string, int>> expected = {{kLoopbackTracker, 0},
                                                               {"http://127.0.0.1:2/announce", 1}};
    EXPECT_EQ(after, expected);

    session->remove_torrent(handle);
    // A removed torrent's handle and a default-constructed one must both pass without throwing.
    for (const lt::torrent_handle& gone : {handle, lt::torrent_handle()}) {
        EXPECT_NO_THROW(refresh_trackers(gone));
    }
}

// A writer killed between its write and its rename leaves its temporary; the next start removes
// it, and nothing else: not a record, not a file of another name, not a running writer's.
TEST(StaleTemporaries, OnlyThoseOfWritersThatAreGoneAreRemoved) {
    // A child that exits at once and is reaped, so its pid names a writer that is gone, while this
    // process's own pid names one that runs.
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    const std::string alive = std::to_string(::getpid());
    // Only names of the two shown shapes, with the gone pid in the right place, are removed. Names
    // with the live pid, a non-numeric pid, a missing counter, trailing characters or no name
    // before ".tmp-" are kept.
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".velmora-" + dead + "-7.tmp", true},
        {".velmora-" + dead + "-bulk-3.tmp", true},
        {"advanced-client-settings.xml.tmp-" + dead, true},
        {".velmora-" + alive + "-8.tmp", false},
        {"advanced-client-settings.xml.tmp-" + alive, false},
        {"0123456789abcdef0123456789abcdef01234567.vtr", false},
        {".velmora-x-1.tmp", false},
        {".velmora-" + dead + ".tmp", false},
        {"notes.tmp-" + dead + "a", false},
        {".tmp-" + dead, false},
    };
    test::TempDir folder;
    for (const auto& c : cases) {
        write_bytes(folder / c.name, "d8:some dataee");
    }
    // A folder with a stale-looking name: only files are removed, so it stays.
    fs::create_directory(folder / (".velmora-" + dead + "-9.tmp"));

    remove_stale_temporaries(folder.path());

    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(folder / (".velmora-" + dead + "-9.tmp")));
    remove_stale_temporaries(folder / "missing");  // no folder yet: nothing to do, no throw
}

}  // namespace
}  // namespace velmora::lifecycle
