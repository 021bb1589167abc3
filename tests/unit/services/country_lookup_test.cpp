// Countries from a small database the test writes itself with the MaxMind DB writer.
#include "velmora/services/country_lookup.h"

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_fixtures.h"
#include "support/temp_dir.h"

namespace velmora::services {
namespace {

namespace fs = std::filesystem;
using bridge::UiValue;

class CountryLookupTest : public ::testing::Test {
protected:
    // The perl script writes a real database into good, and foreign gets a file of plain text. The
    // page answers get_geoip with whatever folder holds at that moment, so changing folder
    // redirects the next open or reopen.
    CountryLookupTest() {
        fs::create_directories(good);
        fs::create_directories(foreign);
        const std::string command = std::string("perl '") + VELMORA_COUNTRY_DB_SCRIPT + "' '" +
                                    (good / kCountryDatabaseFile).string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ofstream(foreign / kCountryDatabaseFile) << "not a database at all";
        page.answer("get_geoip", [this](const UiValue&) { return UiValue(folder.string()); });
    }

    test::TempDir dir;
    fs::path good = dir / "good";
    fs::path foreign = dir / "foreign";
    fs::path folder = good;
    test::RecordingPage page;
    // Declared last, so page exists when the database is built around it.
    CountryDatabase countries{page};
};

TEST_F(CountryLookupTest, AddressesGetTheirCountryAndEverythingElseIsUnknown) {
    // The expected countries come from what the script wrote. Loopback addresses, addresses not in
    // it, malformed text and the empty string all give "XX".
    ASSERT_TRUE(countries.open());
    EXPECT_EQ(page.count("post_geoip_error"), 0U);
    const struct {
        const char* address;
        const char* country;
    } cases[] = {
        {"192.0.2.7", "US"},      {"198.51.100.200", "DE"},
        {"2001:db8::1", "JP"},    {"203.0.113.9", "XX"},
        {"127.0.0.1", "XX"},      {"::1", "XX"},
        {"not an address", "XX"}, {"", "XX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(countries.country_code_of(c.address), c.country);
    }
}

TEST_F(CountryLookupTest, AMissingOrForeignFileIsReportedAndAReopenRecovers) {
    // no folder at all must not mean the file of that name in the working folder
    fs::copy_file(good / kCountryDatabaseFile, kCountryDatabaseFile,
                  fs::copy_options::overwrite_existing);
    for (const fs::path& broken : {dir / "nowhere", foreign, fs::path()}) {
        SCOPED_TRACE(broken);
        page.clear();
        folder = broken;
        EXPECT_FALSE(countries.reopen());
        // Each failure posts exactly one error, always with the same argument.
        EXPECT_EQ(page.args_of("post_geoip_error"), std::vector<UiValue>{UiValue(59)});
        // After a failed reopen, lookups answer unknown, not from the database opened before.
        EXPECT_EQ(countries.country_code_of("192.0.2.7"), "XX");
    }
    // The stray copy is removed first, so the recovery below can come only from good.
    fs::remove(kCountryDatabaseFile);
    folder = good;
    EXPECT_TRUE(countries.reopen());
    EXPECT_EQ(countries.country_code_of("192.0.2.7"), "US");
}

// A new install's database lies in a folder for every user; the page's own folder comes first.
TEST_F(CountryLookupTest, ASharedFolderStandsInWhenThePageFolderHasNone) {
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    // the public-domain databases keep the code at the top of the entry
    const std::string flat =
        "perl -MMaxMind::DB::Writer::Tree -e '"
        "my $t = MaxMind::DB::Writer::Tree->new(ip_version => 6, record_size => 24,"
        " database_type => \"country\", languages => [\"en\"], description => {en => \"t\"},"
        " alias_ipv6_to_ipv4 => 1, remove_reserved_networks => 0,"
        " map_key_type_callback => sub { \"utf8_string\" });"
        " $t->insert_network(\"192.0.2.0/24\", {country_code => \"NL\"});"
        " open my $o, \">:raw\", $ARGV[0] or die; $t->write_tree($o);' '" +
        (shared / kCountryDatabaseFile).string() + "'";
    ASSERT_EQ(std::system(flat.c_str()), 0);
    // The extra folders are tried in order. The first one does not exist, so only shared can stand
    // in.
    CountryDatabase installed{page, {dir / "nowhere", shared}};
    const struct {
        fs::path folder;
        const char* country;
    } cases[] = {{good, "US"}, {dir / "nowhere", "NL"}, {foreign, "NL"}, {fs::path(), "NL"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        page.clear();
        folder = c.folder;
        // Whichever folder the page names, reopening succeeds without posting an error: the page's
        // folder wins when it holds a valid file, otherwise shared is used.
        EXPECT_TRUE(installed.reopen());
        EXPECT_EQ(page.count("post_geoip_error"), 0U);
        EXPECT_EQ(installed.country_code_of("192.0.2.7"), c.country);
    }
}

// Three readers look up one address nonstop while the database is reopened fifty times,
// alternating between foreign and good.
TEST_F(CountryLookupTest, LookupsStaySafeWhileTheDatabaseIsReopened) {
    ASSERT_TRUE(countries.open());
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string code = countries.country_code_of("192.0.2.7");
                // While the file is being swapped, a lookup may answer only the right country or
                // unknown; any other answer is counted.
                odd += (code != "US" && code != "XX") ? 1 : 0;
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        folder = i % 2 == 0 ? foreign : good;
        countries.reopen();
    }
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(odd, 0);
}

}  // namespace
}  // namespace velmora::services
