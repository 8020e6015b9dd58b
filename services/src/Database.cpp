/*
 * Wraps SQLite's C interface so that failures to open, prepare, execute or step come out as
 * exceptions, and destructors release the handles. A Statement is compiled against one Database,
 * takes its values through chained bind calls and is then stepped; column reads refer to the row
 * the last step reached. Statements have to be destroyed before their connection, because
 * sqlite3_close refuses to close one that still has prepared statements.
 */
#include "Database.h"

#include <sqlite3.h>

#include <stdexcept>

namespace svc {

Database::Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, and the error text belongs to it, so the
        // text is copied before the close.
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        db = nullptr;
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    // Waits up to two seconds for another connection's lock before a call gives up as busy.
    sqlite3_busy_timeout(db, 2000);
    // Foreign key enforcement is a setting of the connection, not of the database file, so each
    // open has to turn it on.
    exec("PRAGMA foreign_keys = ON");
}

Database::~Database() { sqlite3_close(db); }

void Database::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("SQL failed: " + text);
    }
}

int64_t Database::changes() const { return sqlite3_changes64(db); }

Statement::Statement(Database& db, const char* sql) : owner(db) {
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("SQL prepare failed: ") + sqlite3_errmsg(db.handle()));
}

Statement::~Statement() { sqlite3_finalize(stmt); }

Statement& Statement::bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. The const char* overload depends on
    // this, since its temporary string is gone before step runs.
    sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, const char* value) { return bind(index, std::string(value)); }

Statement& Statement::bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt, index, value);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    sqlite3_bind_double(stmt, index, value);
    return *this;
}

Statement& Statement::bindNull(int index) {
    sqlite3_bind_null(stmt, index);
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    // An empty optional is stored as NULL, while an optional holding "" is stored as empty text;
    // optionalText keeps the two apart when reading.
    return value ? bind(index, *value) : bindNull(index);
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw std::runtime_error(std::string("SQL step failed: ") + sqlite3_errmsg(owner.handle()));
}

std::string Statement::text(int column) const {
    const auto* p = sqlite3_column_text(stmt, column);
    // The text is fetched before its size because the fetch may convert the value, and the byte
    // count has to describe the converted form. NULL reads as an empty string.
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt, column)) : std::string();
}

std::optional<std::string> Statement::optionalText(int column) const {
    // The type is asked for first, since it is no longer defined once a read has converted the
    // value.
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return std::nullopt;
    return text(column);
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt, column); }

}  // namespace svc
