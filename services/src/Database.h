#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace svc {

// One SQLite connection. Not thread-safe by itself: the Store serialises every use.
class Database {
public:
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const std::string& sql);
    int64_t changes() const;
    sqlite3* handle() const { return db; }

private:
    sqlite3* db = nullptr;
};

// A prepared statement; bind with 1-based indexes, then step through the rows.
class Statement {
public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& value);
    Statement& bind(int index, const char* value);
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bindNull(int index);
    Statement& bind(int index, const std::optional<std::string>& value);

    bool step();  // true while a row is available; throws on errors
    void run() { step(); }

    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    int64_t integer(int column) const;
    double real(int column) const;

private:
    Database& owner;
    sqlite3_stmt* stmt = nullptr;
};

}  // namespace svc
