// The advanced settings file: its exact shape, the reading rules, round trips and safe writing.
#include "velmora/config/advanced_settings_xml.h"

#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "expected_defaults.h"
#include "support/temp_dir.h"
#include "velmora/config/settings_fields.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;
using TempDir = ::velmora::test::TempDir;

// Reads the whole file in binary mode, so the text compared is byte for byte what the writer
// produced, with no line-end translation.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parent folders are created first, so one call can place a file such as folder/sub/a.xml or
// a.xml/inside. The temporary stream closes at the end of the statement, so the file is complete
// before the next line runs.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every name below the folder, relative to it.
std::vector<std::string> listing(const fs::path& folder) {
    // Walks the tree recursively, so nested entries appear as relative paths like "sub/a.xml".
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    // Sorting makes before-and-after listings comparable whatever order the directory iterator
    // gives. The save tests use this to prove that no temporary file is left behind.
    std::sort(names.begin(), names.end());
    return names;
}

// For example, ("<a>", 2000) gives a 6000-character run of open tags.
std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// getline drops the final line end. So "x\n" gives {"x"}, and only a document ending in two line
// ends gives a last empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The file fields whose texts differ, plus "run-only fields" when any of those does.
std::vector<std::string> differing_fields(const ClientSettings& a, const ClientSettings& b) {
    // Comparing each field's text lets a failure name the fields that differ; for example, only a
    // changed port gives {"port"}.
    std::vector<std::string> names;
    for (const SettingField& field : settings_fields()) {
        if (field_text(field, a) != field_text(field, b)) {
            names.emplace_back(field.name);
        }
    }
    // Catches a difference that only operator== sees, in members that settings_fields() does not
    // list.
    if (names.empty() && !(a == b)) {
        names.emplace_back("run-only fields");
    }
    return names;
}

TEST(AdvancedSettingsXml, TheDefaultFileHasTheExactShape) {
    const std::string xml = advanced_settings_xml(ClientSettings{});
    // Line ends are a bare '\n'; no carriage return appears anywhere.
    EXPECT_EQ(xml.find('\r'), std::string::npos);
    ASSERT_FALSE(xml.empty());
    EXPECT_EQ(xml.back(), '\n');

    std::vector<std::string> expected = {
        R"(<?xml version="1.0" encoding="utf-8"?>)",
        R"(<root Platform="Windows x64" Version="2.9.6.0" )"
        R"(Reference_Guide="https://www.libtorrent.org/reference-Settings.html" )"
        R"(GUID="D1627B42-272F-4E8F-AAF2-3301C747C2F2">)",
    };
    // Each group comment goes before the field named here, which is the first of its group. The
    // texts are copied as the printer writes them, including the extra blank in the last one.
    const std::pair<std::string_view, const char*> comments[] = {
        {"update_only_changed_torrents", "\t<!--BOOL Settings-->"},
        {"GFX", "\t<!--INT Settings-->"},
        {"announce_ip", "\t<!--String Settings-->"},
        {"max_peers_reply", "\t<!--DHT INT Settings-->"},
        {"restrict_routing_ips", "\t<!-- DHT BOOL Settings-->"},
    };
    // kExpectedDefaults gives the fields in file order with their default texts. A field x with ""
    // is expected as "\t<x/>", and with "5" as "\t<x>5</x>".
    for (const auto& [name, value] : test::kExpectedDefaults) {
        for (const auto& [first, comment] : comments) {
            if (first == name) {
                expected.emplace_back(comment);
            }
        }
        const std::string tag(name);
        expected.push_back(value.empty()
                               ? "\t<" + tag + "/>"
                               : "\t<" + tag + ">" + std::string(value) + "</" + tag + ">");
    }
    expected.emplace_back("</root>");
    expected.emplace_back("");  // the printer ends the document itself with a line end too

    // Because lines_of drops only the last line end, the expected trailing "" stands for the
    // document's second line end after "</root>".
    const std::vector<std::string> lines = lines_of(xml);
    // The sizes are asserted first, so the loop below stays in range for both vectors. Failures
    // report 1-based line numbers.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    }
}

// A record in which every file field differs from its default and from every other field.
ClientSettings every_field_changed() {
    ClientSettings s;
    const ClientSettings defaults;
    // n numbers the fields from 1 in settings_fields() order, and every value below is built from
    // it, which keeps the fields distinct from one another.
    std::int32_t n = 0;
    for (const SettingField& field : settings_fields()) {
        ++n;
        switch (field.kind) {
            case FieldKind::Bool:
                // A flag takes the opposite of its default text.
                field.set_from_text(s, field_text(field, defaults) == "1" ? "0" : "1");
                break;
            case FieldKind::Int: {
                // The 65th and 66th fields, when they are integers, get the int32 extremes. Other
                // even n give -n*1001 (n=4 gives -4004), and odd n give n*100003 (n=3 gives
                // 300009), so no two integer fields share a value.
                const std::int32_t value = n == 65      ? std::numeric_limits<std::int32_t>::min()
                                           : n == 66    ? std::numeric_limits<std::int32_t>::max()
                                           : n % 2 == 0 ? -n * 1001
                                                        : n * 100003;
                field.set_from_text(s, std::to_string(value));
                break;
            }
            case FieldKind::Text:
                // Each text starts with a blank and carries markup characters, a CDATA end marker,
                // non-ASCII bytes, a tab and a newline. This exercises escaping and the keeping of
                // whitespace, and n makes each text unique.
                field.set_from_text(s, " v" + std::to_string(n) + " <&>\"' ]]> \xC3\xBC\t\n");
                break;
        }
    }
    return s;
}

TEST(AdvancedSettingsXml, EveryFieldSurvivesASaveAndALoad) {
    const ClientSettings written = every_field_changed();
    const ClientSettings defaults;
    for (const SettingField& field : settings_fields()) {
        SCOPED_TRACE(field.name);
        // Checks this test's premise: a field left at its default would pass the round trip
        // without proving anything.
        EXPECT_NE(field_text(field, written), field_text(field, defaults));
    }
    TempDir dir;
    const fs::path file = dir / "advanced-client-settings.xml";
    ASSERT_TRUE(save_advanced_settings(file, written));
    // After a successful save only the target exists; no temporary file remains.
    EXPECT_THAT(listing(dir.path()), ElementsAre("advanced-client-settings.xml"));

    ClientSettings read;
    // nullopt means the load succeeded.
    EXPECT_EQ(load_advanced_settings(file, read), std::nullopt);
    EXPECT_THAT(differing_fields(read, written), IsEmpty());
    // Printing the loaded record reproduces the saved file exactly, so printing and reading undo
    // each other.
    EXPECT_EQ(advanced_settings_xml(read), read_file(file));
}

struct LoadCase {
    const char* name;
    std::string text;
    // Applied to a default record to build the expected result; an empty function means the text
    // leaves every field at its default.
    std::function<void(ClientSettings&)> change;  // what the text changes from the defaults
    std::string error_detail = {};                // non-empty: a parse error with this detail
    std::string saved_line = {};                  // non-empty: a line of the next save
};

TEST(AdvancedSettingsXml, ReadingRules) {
    const std::string tail(150, 'x');
    // For the excerpt cases, the detail is the message, " - ", and the rest of the text from the
    // error. A rest of 150 characters shows whole; a rest of 151 shows only its last 150. For the
    // nesting case, root is level 1, so the 256th "<a>" would be level 257, and the text from it
    // on is 300-255 = 45 copies.
    const LoadCase cases[] = {
        {"a port alone", "<root><port>7000</port></root>", [](auto& s) { s.port = 7000; }},
        {"an SSL port alone", "<root><ssl_port>5000</ssl_port></root>",
         [](auto& s) { s.ssl_port = 5000; }},
        {"true is not a number", "<root><use_dht>true</use_dht></root>",
         [](auto& s) { s.use_dht = false; }},
        {"2 is true and is written as 1", "<root><use_dht>2</use_dht><use_lsd>0</use_lsd></root>",
         [](auto& s) { s.use_lsd = false; }, "", "\t<use_dht>1</use_dht>"},
        {"names are case-sensitive", "<root><PORT>7000</PORT><Port>7001</Port></root>", {}},
        {"any name for the document element", "<settings><port>7000</port></settings>",
         [](auto& s) { s.port = 7000; }},
        {"negative integers", "<root><max_peers_torrent>-5</max_peers_torrent></root>",
         [](auto& s) { s.max_peers_torrent = -5; }, "",
         "\t<max_peers_torrent>-5</max_peers_torrent>"},
        {"reserved characters", "<root><proxy_password>a&amp;b&lt;</proxy_password></root>",
         [](auto& s) { s.proxy_password = "a&b<"; }, "",
         "\t<proxy_password>a&amp;b&lt;</proxy_password>"},
        {"a DHT flag", "<root><enforce_node_id>1</enforce_node_id></root>",
         [](auto& s) { s.dht.enforce_node_id = true; }},
        {"a DHT integer", "<root><max_peers>77</max_peers></root>",
         [](auto& s) { s.dht.max_peers = 77; }},
        {"atoi rules", "<root><port> +12abc</port><GFX></GFX><peer_tos/></root>",
         [](auto& s) {
             // " +12abc" reads as 12: the leading blank and the sign are taken, and reading stops
             // at the first non-digit.
             s.port = 12;
             // An empty or self-closing integer element reads as 0, not as the default.
             s.peer_tos = 0;
         }},
        {"texts keep their blanks, an empty element empties a text",
         "<root><announce_ip> 10.0.0.1 </announce_ip><dht_bootstrap_nodes/></root>",
         [](auto& s) {
             // Surrounding blanks in a text are kept as read.
             s.announce_ip = " 10.0.0.1 ";
             // An empty element clears the text instead of leaving its default, and is written
             // back self-closing.
             s.dht_bootstrap_nodes.clear();
         },
         "", "\t<dht_bootstrap_nodes/>"},
        {"the first of two elements wins", "<root><port>1</port><port>2</port></root>",
         [](auto& s) { s.port = 1; }},
        {"only direct children count", "<root><x><port>1</port></x><ssl_port>2</ssl_port></root>",
         [](auto& s) { s.ssl_port = 2; }},
        {"declaration, comments and attributes are ignored",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- <port>1</port> -->\n"
         "<root Platform='x>'><!--" +
             repeated("<a>", 2000) + "--><port>3</port></root>",
         [](auto& s) { s.port = 3; }},
        {"an empty file", "", {}},
        {"blanks only", " \n\t", {}},
        {"a file cut off after an element",
         "<root><port>7000</port>",
         {},
         "unexpected end of data - "},
        {"a file cut off inside a tag", "<root><port>7000</port><ssl_po", {}, "expected > - "},
        {"an excerpt of 150 characters",
         "<root><port>7000</port><>" + tail.substr(1),
         {},
         "expected element name - >" + tail.substr(1)},
        {"a longer excerpt loses its first character",
         "<root><port>7000</port><>" + tail,
         {},
         "expected element name - " + tail},
        {"an excerpt ends at a NUL",
         std::string("<root><>ab\0cd", 13),
         {},
         "expected element name - >ab"},
        {"too deeply nested",
         "<root><port>7000</port>" + repeated("<a>", 300),
         {},
         "elements nested more than 256 deep - " + repeated("<a>", 45)},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSettings expected;
        if (c.change) {
            c.change(expected);
        }
        ClientSettings read;
        const auto error = load_advanced_settings_text(c.text, read);
        if (c.error_detail.empty()) {
            // gtest builds the message after << only when the expectation fails, that is only when
            // error holds a value, so error->detail is never read from an empty optional.
            EXPECT_EQ(error, std::nullopt) << error->detail;
        } else {
            ASSERT_TRUE(error.has_value());
            // Every refused text carries the same ui_text_id as the oversized file below.
            EXPECT_EQ(error->ui_text_id, 58);
            EXPECT_EQ(error->detail, c.error_detail);
        }
        // For error cases, expected stays at the defaults. So in "a file cut off after an element"
        // the <port>7000</port> read before the cut must not reach the record: a refused text
        // changes no field.
        EXPECT_THAT(differing_fields(read, expected), IsEmpty());
        if (!c.saved_line.empty()) {
            // Checks how a read value is written back; for example, a flag read as "2" is saved as
            // "1".
            EXPECT_THAT(lines_of(advanced_settings_xml(read)), testing::Contains(c.saved_line));
        }
    }
}

// Reading must not recurse once per level: a file this deep would run the stack out.
TEST(AdvancedSettingsXml, AVeryDeepFileIsRefusedWithoutCrashing) {
    // About three million characters of open tags; only the 256-level limit keeps reading this
    // from going deeper.
    const std::string text = "<root><port>7000</port>" + repeated("<a>", 1'000'000);
    ClientSettings read;
    const auto error = load_advanced_settings_text(text, read);
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->detail, StartsWith("elements nested more than 256 deep - "));
    // The port stays at the value of a fresh record even though <port>7000</port> came before the
    // refusal.
    EXPECT_EQ(read.port, 6881);
}

TEST(AdvancedSettingsXml, FilesThatHoldNoSettings) {
    TempDir dir;
    ClientSettings read;
    read.port = 1234;  // what the caller holds stays as it is

    // A missing file is not an error, and loading it creates nothing in the folder.
    EXPECT_EQ(load_advanced_settings(dir / "missing.xml", read), std::nullopt);
    EXPECT_THAT(listing(dir.path()), IsEmpty());

    fs::create_directory(dir / "folder.xml");  // exists but reads as no text
    EXPECT_EQ(load_advanced_settings(dir / "folder.xml", read), std::nullopt);

    const fs::path huge = dir / "huge.xml";
    write_file(huge, "<root><port>7000</port></root>");
    // 17 * 1024 * 1024 = 17825792, the size the error detail must name.
    fs::resize_file(huge, 17 * 1024 * 1024);  // sparse: costs no disk
    const auto error = load_advanced_settings(huge, read);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ui_text_id, 58);
    // The sparse file holds only a short valid document, so the refusal comes from its size.
    EXPECT_THAT(error->detail, testing::HasSubstr("17825792 bytes"));

    // None of the three loads touched the caller's record.
    EXPECT_EQ(read.port, 1234);
}

TEST(AdvancedSettingsXml, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    // The target name, ".tmp-" and this process's id: the temporary name the first case blocks
    // with a folder.
    const std::string temp_name = "a.xml.tmp-" + std::to_string(::getpid());
    const struct {
        const char* name;
        // prepares the folder and gives the path to save to
        std::function<fs::path(const fs::path& folder)> setup;
    } cases[] = {
        {"the temporary name is taken by a folder",
         [&](const fs::path& folder) {
             write_file(folder / "a.xml", "old");
             fs::create_directory(folder / temp_name);
             return folder / "a.xml";
         }},
        {"the target is a folder that is not empty",
         [](const fs::path& folder) {
             // The target name is taken by a folder holding a file, so the finished text cannot
             // replace it.
             write_file(folder / "a.xml" / "inside", "old");
             return folder / "a.xml";
         }},
        {"the folder does not exist",
         [](const fs::path& folder) { return folder / "missing" / "a.xml"; }},
        {"the folder is read-only",
         [](const fs::path& folder) {
             write_file(folder / "sub" / "a.xml", "old");
             // Without owner write access to sub, nothing new can be created beside a.xml.
             fs::permissions(folder / "sub", fs::perms::owner_read | fs::perms::owner_exec);
             return folder / "sub" / "a.xml";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = c.setup(dir.path());
        const std::vector<std::string> before = listing(dir.path());
        const std::string old_text = fs::is_regular_file(file) ? read_file(file) : "";

        // Both entry points are tried on the same setup: write_advanced_settings reports an error
        // code, while save_advanced_settings reports only a bool.
        const Result<void> written = write_advanced_settings(file, ClientSettings{});
        const bool saved = save_advanced_settings(file, ClientSettings{});
        std::error_code ignored;  // most cases have no such folder
        // Write access is given back before any check, so a failed assertion does not leave a
        // read-only folder behind.
        fs::permissions(dir / "sub", fs::perms::owner_all, ignored);
        // Only the read-only case has a sub folder. A write succeeding there means permissions
        // were not enforced, so only that case is skipped.
        if (written && fs::exists(dir / "sub")) {
            std::cout << "[ SKIPPED  ] " << c.name << ": a privileged user writes anyway\n";
            continue;
        }
        ASSERT_FALSE(written.has_value());
        EXPECT_TRUE(written.error().code);
        EXPECT_FALSE(saved);
        // An equal listing shows that the failed save left no temporary file and created nothing.
        EXPECT_EQ(listing(dir.path()), before);
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(read_file(file), old_text);
        }
    }
}

TEST(AdvancedSettingsXml, ASaveReplacesTheFileAndKeepsItsPermissions) {
    TempDir dir;
    const fs::path file = dir / "advanced-client-settings.xml";
    write_file(file, "<root><port>1</port></root>");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ClientSettings s;
    s.proxy_password = std::string("secret\0after", 12);  // a NUL would end the file early
    ASSERT_TRUE(save_advanced_settings(file, s));

    // The replaced file keeps owner read and write only, rather than the mode a newly created file
    // would get.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THAT(listing(dir.path()), ElementsAre("advanced-client-settings.xml"));
    ClientSettings read;
    EXPECT_EQ(load_advanced_settings(file, read), std::nullopt);
    // Only the text before the NUL is read back.
    EXPECT_EQ(read.proxy_password, "secret");
    // The old file's port 1 is gone; the record saved at the defaults replaced the whole file.
    EXPECT_EQ(read.port, 6881);
}

// The periodic save writes on a worker while the gui thread goes on changing the settings: it
// must write what they were when it was asked for, and never put back an older text.
TEST(AdvancedSettingsXml, APreparedSaveWritesTheSettingsOfItsMomentAndNeverAnOlderText) {
    TempDir dir;
    const fs::path file = dir / "advanced-client-settings.xml";
    auto port_in_file = [&] {
        ClientSettings read;
        EXPECT_EQ(load_advanced_settings(file, read), std::nullopt);
        return read.port;
    };
    SettingsSaves saves;
    ClientSettings live;

    live.port = 1001;
    // prepare takes the setting texts at this moment. The returned Write can run later on any
    // thread without reading live.
    SettingsSaves::Write periodic = saves.prepare(file, live);
    // the worker writes while this thread changes the texts a save reads
    std::thread worker([&] { EXPECT_TRUE(periodic()); });
    for (int i = 0; i < 200; ++i) {
        live.outgoing_interfaces = "lo" + std::to_string(i);
        live.port = 2000 + i;
    }
    worker.join();
    // The worker wrote 1001, the value at prepare time, although live had moved on to port 2199.
    EXPECT_EQ(port_in_file(), 1001);

    live.port = 3001;
    // Prepared before the exit save, which reads 3002. Order is decided by preparation, not by
    // when each write runs.
    SettingsSaves::Write late_periodic = saves.prepare(file, live);
    live.port = 3002;
    ASSERT_TRUE(saves.prepare(file, live)());  // the exit save, prepared and written after it
    EXPECT_TRUE(late_periodic());              // dropped, and not a failure
    EXPECT_EQ(port_in_file(), 3002);
    // Neither write, including the dropped one, left a temporary file.
    EXPECT_THAT(listing(dir.path()), ElementsAre("advanced-client-settings.xml"));
}

}  // namespace
}  // namespace velmora::config
