// One SQL statement per request on a page store, bounded in reach, time and size, answered as
// JSON.
#include "velmora/platform/linux/web/store_files.h"

#include <memory>
#include <mutex>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 3> kStoreNames = {"settings", "torrents", "log"};

constexpr std::chrono::milliseconds kDeadline{2000};
constexpr int kMaxValueBytes = 16 * 1024 * 1024;  // one text or blob, one row
constexpr int kMaxSqlBytes = 1024 * 1024;         // values travel as parameters
constexpr std::size_t kMaxAnswerBytes = 32U * 1024U * 1024U;

// What the pages' statements may allocate inside SQLite, all stores together (they are the
// process's only SQLite user). Past the soft
// limit SQLite gives back cached pages; at the hard limit an allocation fails the statement.
constexpr sqlite3_int64 kSoftHeapLimitBytes = 32LL * 1024 * 1024;
constexpr sqlite3_int64 kHardHeapLimitBytes = 128LL * 1024 * 1024;
// Each file stops growing here (pages of 4 KiB): 1 GiB.
constexpr int kMaxStorePages = 256 * 1024;
// Virtual machine steps between two looks at the clock.
constexpr int kStepsPerProgressCheck = 1000;

// The pragmas a page's schema and upkeep need. Every other one is refused: some reach past
// the store files (temp_store_directory, data_store_directory), some act on the whole process
// (hard_heap_limit, soft_heap_limit, threads), some lift this file's bounds (max_page_count,
// cache_size, mmap_size) or risk its contents (journal_mode, synchronous, writable_schema).
// clang-format off
constexpr std::array<std::string_view, 12> kAllowedPragmas = {
    "user_version",  // the pages' schema version, for their migrations
    "table_info", "table_xinfo", "table_list",  // the schema, read only
    "index_list", "index_info", "index_xinfo",
    "foreign_key_list",
    "foreign_keys",  // enforcement on this store's connection
    "integrity_check", "quick_check",  // read only; the deadline bounds them
    "optimize",  // statistics, kept in the same file
};
// clang-format on

// Functions that reach past SQL: fts3_tokenizer reads and replaces tokenizers by raw pointer,
// load_extension runs code from any file.
constexpr std::array<std::string_view, 2> kRefusedFunctions = {"fts3_tokenizer", "load_extension"};

template <std::size_t N>
bool is_among(const std::array<std::string_view, N>& names, const char* name) {
    for (const std::string_view candidate : names) {
        if (name != nullptr && sqlite3_stricmp(candidate.data(), name) == 0) {
            return true;
        }
    }
    return false;
}

void limit_sqlite_heap() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_soft_heap_limit64(kSoftHeapLimitBytes);
        sqlite3_hard_heap_limit64(kHardHeapLimitBytes);
    });
}

StoreAnswer failure(std::string_view message) {
    Json out{{"error", std::string(message)}};
    return {false, out.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

bool bind_params(sqlite3_stmt* statement, const Json& params, std::string& error) {
    int index = 1;
    for (const auto& param : params) {
        int rc = SQLITE_OK;
        if (param.is_null()) {
            rc = sqlite3_bind_null(statement, index);
        } else if (param.is_boolean()) {
            rc = sqlite3_bind_int(statement, index, param.get<bool>() ? 1 : 0);
        } else if (param.is_number_integer()) {
            rc = sqlite3_bind_int64(statement, index, param.get<sqlite3_int64>());
        } else if (param.is_number()) {
            rc = sqlite3_bind_double(statement, index, param.get<double>());
        } else if (param.is_string()) {
            const auto& text = param.get_ref<const std::string&>();
            rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else {
            error = "parameter " + std::to_string(index) + " is not a plain value";
            return false;
        }
        if (rc != SQLITE_OK) {
            error = sqlite3_errstr(rc);
            return false;
        }
        ++index;
    }
    return true;
}

// Appends the column's value to `out` as JSON; false when `out` would pass `limit` bytes.
bool append_value(std::string& out, sqlite3_stmt* statement, int column, std::size_t limit) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            out += std::to_string(sqlite3_column_int64(statement, column));
            break;
        case SQLITE_FLOAT:
            out += dump(sqlite3_column_double(statement, column));  // inf and nan become null
            break;
        case SQLITE_NULL:
            out += "null";
            break;
        default: {
            // text, and blobs read as text: the pages store only what they sent as JSON
            const auto* bytes = sqlite3_column_text(statement, column);
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            if (out.size() + size > limit) {
                return false;  // its JSON is at least as long: not worth escaping
            }
            out += dump(std::string(reinterpret_cast<const char*>(bytes), size));
        }
    }
    return out.size() <= limit;
}

bool only_space(const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r' && *text != ';') {
            return false;
        }
    }
    return true;
}

}  // namespace

StoreFiles::StoreFiles(std::filesystem::path folder) : folder_(std::move(folder)) {
    limit_sqlite_heap();
}

StoreFiles::~StoreFiles() {
    for (sqlite3* db : handles_) {
        sqlite3_close_v2(db);  // accepts null
    }
}

std::optional<std::size_t> StoreFiles::index_of(std::string_view name) {
    for (std::size_t i = 0; i < kStoreNames.size(); ++i) {
        if (kStoreNames[i] == name) {
            return i;
        }
    }
    return std::nullopt;
}

void StoreFiles::interrupt() {
    // the flag covers a statement about to start, which would clear SQLite's own
    is_interrupted_ = true;
    if (sqlite3* db = running_.load()) {
        sqlite3_interrupt(db);  // the handles close only with this object
    }
}

int StoreFiles::on_progress(void* self) {
    const auto* files = static_cast<const StoreFiles*>(self);
    return files->is_interrupted_ || std::chrono::steady_clock::now() > files->deadline_ ? 1 : 0;
}

int StoreFiles::authorize(void* self,
                          int action,
                          const char* first,
                          const char* second,
                          const char* /*schema*/,
                          const char* /*trigger*/) {
    auto* files = static_cast<StoreFiles*>(self);
    const char* refused = nullptr;
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) {
        // VACUUM, with or without INTO, attaches its target as well
        refused = action == SQLITE_ATTACH ? "attach" : "detach";
    } else if (action == SQLITE_PRAGMA && !is_among(kAllowedPragmas, first)) {
        refused = first;
    } else if (action == SQLITE_FUNCTION && is_among(kRefusedFunctions, second)) {
        refused = second;
    }
    if (refused == nullptr) {
        return SQLITE_OK;
    }
    files->refused_ = refused;
    return SQLITE_DENY;
}

sqlite3* StoreFiles::open_store(std::size_t index, std::string& error) {
    if (handles_[index] != nullptr) {
        return handles_[index];
    }
    if (folder_.empty()) {
        error = "no store folder";
        return nullptr;
    }
    const auto path = folder_ / (std::string(kStoreNames[index]) + ".db");
    // The stores are the user's alone. SQLite creates a file as the umask says, and gives its
    // journal the file's own mode: the file is made first, for the user only.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    if (rc != SQLITE_OK) {
        error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return nullptr;
    }
    // set before the authorizer, which refuses this pragma to the pages
    sqlite3_exec(db, ("PRAGMA max_page_count=" + std::to_string(kMaxStorePages)).c_str(), nullptr,
                 nullptr, nullptr);
    sqlite3_busy_timeout(db, static_cast<int>(kDeadline.count()));
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kMaxSqlBytes);
    sqlite3_progress_handler(db, kStepsPerProgressCheck, &StoreFiles::on_progress, this);
    sqlite3_set_authorizer(db, &StoreFiles::authorize, this);
    handles_[index] = db;
    return db;
}

StoreAnswer StoreFiles::run(std::size_t index, std::string_view request_json) {
    if (is_interrupted_) {
        return failure("the stores are closing");
    }
    const Json request = Json::parse(request_json, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object() || !request.contains("sql") || !request["sql"].is_string()) {
        return failure("expected {\"sql\": text, \"params\": [...]}");
    }
    static const Json kNoParams = Json::array();
    const auto given = request.find("params");
    const Json& params = given != request.end() ? *given : kNoParams;
    if (!params.is_array()) {
        return failure("params is not an array");
    }
    const auto& sql = request["sql"].get_ref<const std::string&>();
    if (sql.size() > kMaxSqlBytes) {
        return failure("the statement is longer than " + std::to_string(kMaxSqlBytes) +
                       " bytes; pass values as params");
    }
    if (index >= handles_.size()) {
        return failure("no such store");
    }
    std::string error;
    sqlite3* db = open_store(index, error);
    if (db == nullptr) {
        return failure(error);
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    refused_.clear();
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &raw, &tail) !=
        SQLITE_OK) {
        return sql_failure(db);
    }
    const Statement statement(raw);
    if (statement == nullptr) {
        return failure("no statement");
    }
    if (tail != nullptr && !only_space(tail)) {
        return failure("one statement at a time");
    }
    if (!bind_params(statement.get(), params, error)) {
        return failure(error);
    }
    return step_all(db, statement.get());
}

StoreAnswer StoreFiles::sql_failure(sqlite3* db) const {
    if (sqlite3_errcode(db) == SQLITE_AUTH && !refused_.empty()) {
        return failure("not allowed in a page store: " + refused_);
    }
    return failure(sqlite3_errmsg(db));
}

StoreAnswer StoreFiles::step_all(sqlite3* db, sqlite3_stmt* statement) {
    deadline_ = std::chrono::steady_clock::now() + kDeadline;
    running_ = db;
    struct NotRunning {
        std::atomic<sqlite3*>& running;
        ~NotRunning() { running = nullptr; }
    } const not_running{running_};

    std::string out = R"({"rows":[)";
    const int columns = sqlite3_column_count(statement);
    int rc = SQLITE_ROW;
    for (bool first_row = true; !is_interrupted_; first_row = false) {
        rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW) {
            break;
        }
        out += first_row ? "[" : ",[";
        for (int c = 0; c < columns; ++c) {
            if (c > 0) {
                out += ',';
            }
            if (!append_value(out, statement, c, kMaxAnswerBytes)) {
                return failure("the answer is larger than " + std::to_string(kMaxAnswerBytes) +
                               " bytes");
            }
        }
        out += ']';
    }
    if (is_interrupted_) {
        return failure("the stores are closing");
    }
    if (rc == SQLITE_INTERRUPT) {
        return failure("the statement ran longer than " + std::to_string(kDeadline.count()) +
                       " ms");
    }
    if (rc != SQLITE_DONE) {
        return sql_failure(db);
    }
    const int changes = sqlite3_stmt_readonly(statement) != 0 ? 0 : sqlite3_changes(db);
    out += "],\"changes\":" + std::to_string(changes) + "}";
    return {true, std::move(out)};
}

}  // namespace velmora::platform
