/*
 * Keeps accounts, sessions, refresh tokens, products, ownership, news and checkouts in one SQLite
 * database. Apart from the constructor, each Store method locks the same mutex, prepares a
 * Statement, binds its values and then steps or runs it. The mutex is not recursive, so a method
 * must not call another Store method while holding it. Changes that need two writes run in a
 * Transaction, where a guarded UPDATE and the count of changed rows decide whether this call may
 * go on.
 */
#include "Store.h"

namespace svc {
namespace {

// Run at each start, so the statements must be repeatable. IF NOT EXISTS leaves an existing table
// as it is: a column added here does not reach a database file made earlier. SQLite enforces the
// REFERENCES clauses only on connections that have foreign keys turned on.
const char* const schema = R"SQL(
CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,
    confirmed INTEGER NOT NULL, badge TEXT, pass_until TEXT, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),
    created_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS refresh_tokens (
    digest TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions(id),
    used INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS products (
    slug TEXT PRIMARY KEY, bundle TEXT NOT NULL, title TEXT NOT NULL, tagline TEXT NOT NULL,
    version TEXT NOT NULL, price_gbp REAL NOT NULL, released INTEGER NOT NULL, formats TEXT NOT NULL,
    pass_eligible INTEGER NOT NULL, nested INTEGER NOT NULL, artwork INTEGER NOT NULL,
    position INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS ownership (
    user_id TEXT NOT NULL REFERENCES users(id), slug TEXT NOT NULL REFERENCES products(slug),
    how TEXT NOT NULL, at INTEGER NOT NULL, PRIMARY KEY (user_id, slug));
CREATE TABLE IF NOT EXISTS news (
    id INTEGER PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL, date TEXT NOT NULL,
    slug TEXT, link TEXT);
CREATE TABLE IF NOT EXISTS checkouts (
    id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),
    slug TEXT NOT NULL REFERENCES products(slug), amount REAL NOT NULL,
    created_at INTEGER NOT NULL, paid_at INTEGER);
)SQL";

// readUser picks columns by number, so this order and its indexes must change together. The
// trailing space lets callers append a WHERE clause.
const char* const userColumns = "SELECT id, email, password_hash, confirmed, badge, pass_until, created_at FROM users ";

// Needs a Statement whose step() has just returned true, since it reads the current row.
User readUser(const Statement& s) {
    User u;
    u.id = s.text(0);
    u.email = s.text(1);
    u.passwordHash = s.text(2);
    u.confirmed = s.integer(3) != 0;
    // badge and pass_until may be NULL in the schema, unlike the other columns, so they are read
    // as optional.
    u.badge = s.optionalText(4);
    u.passUntil = s.optionalText(5);
    u.createdAt = s.integer(6);
    return u;
}

const char* const productColumns =
    "SELECT slug, bundle, title, tagline, version, price_gbp, released, formats, pass_eligible, "
    "nested, artwork, position FROM products ";

// The indexes follow the order in productColumns; a column inserted there shifts those after it
// here. Flags are stored as integers, and any value other than 0 reads as true.
Product readProduct(const Statement& s) {
    Product p;
    p.slug = s.text(0);
    p.bundle = s.text(1);
    p.title = s.text(2);
    p.tagline = s.text(3);
    p.version = s.text(4);
    p.priceGbp = s.real(5);
    p.released = s.integer(6) != 0;
    p.formats = s.text(7);
    p.passEligible = s.integer(8) != 0;
    p.nested = s.integer(9) != 0;
    p.artwork = s.integer(10) != 0;
    p.position = static_cast<int>(s.integer(11));
    return p;
}

// Rolls back unless committed, so a throwing step leaves nothing half done.
class Transaction {
public:
    // IMMEDIATE takes SQLite's write lock at the start, so a clash with another connection shows
    // up here and not between the steps.
    explicit Transaction(Database& database) : db(database) { db.exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!done) {
            // An exception leaving a destructor would end the program, so a failed rollback is
            // swallowed and the error that caused it carries on.
            try { db.exec("ROLLBACK"); } catch (...) {}
        }
    }
    void commit() {
        db.exec("COMMIT");
        // Set after COMMIT has returned, so a COMMIT that throws is still followed by a rollback.
        done = true;
    }

private:
    Database& db;
    bool done = false;
};

}  // namespace

Store::Store(const std::string& path) : db(path) { db.exec(schema); }

bool Store::hasUsers() {
    std::lock_guard<std::mutex> g(lock);
    // COUNT yields one row even for an empty table, so the answer comes from the number, not from
    // step().
    Statement s(db, "SELECT COUNT(*) FROM users");
    return s.step() && s.integer(0) > 0;
}

void Store::addUser(const User& u) {
    std::lock_guard<std::mutex> g(lock);
    // id and email are both unique in the schema, so SQLite refuses a second account with either.
    Statement s(db, "INSERT INTO users (id, email, password_hash, confirmed, badge, pass_until, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, u.id).bind(2, u.email).bind(3, u.passwordHash).bind(4, u.confirmed ? 1 : 0)
        .bind(5, u.badge).bind(6, u.passUntil).bind(7, u.createdAt).run();
}

std::optional<User> Store::userByEmail(const std::string& email) {
    std::lock_guard<std::mutex> g(lock);
    // The joined text is a temporary that ends with this statement, so its c_str() pointer is good
    // only while s is being constructed. SQLite compares TEXT byte by byte by default, so an
    // address in another letter case finds nothing.
    Statement s(db, (std::string(userColumns) + "WHERE email = ?").c_str());
    s.bind(1, email);
    if (!s.step())
        return std::nullopt;
    return readUser(s);
}

std::optional<User> Store::userById(const std::string& id) {
    std::lock_guard<std::mutex> g(lock);
    Statement s(db, (std::string(userColumns) + "WHERE id = ?").c_str());
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readUser(s);
}

void Store::addSession(const std::string& id, const std::string& userId, int64_t now) {
    std::lock_guard<std::mutex> g(lock);
    // revoked is left out and takes its default of 0, so a new session starts active.
    Statement(db, "INSERT INTO sessions (id, user_id, created_at) VALUES (?, ?, ?)")
        .bind(1, id).bind(2, userId).bind(3, now).run();
}

bool Store::sessionActive(const std::string& id) {
    std::lock_guard<std::mutex> g(lock);
    Statement s(db, "SELECT revoked FROM sessions WHERE id = ?");
    s.bind(1, id);
    // An unknown id gives no row and so counts as inactive, the same as a revoked session.
    return s.step() && s.integer(0) == 0;
}

void Store::revokeSession(const std::string& id) {
    std::lock_guard<std::mutex> g(lock);
    // The row is marked, not deleted, so refreshToken can still find the session and report it as
    // revoked.
    Statement(db, "UPDATE sessions SET revoked = 1 WHERE id = ?").bind(1, id).run();
}

void Store::revokeUserSessions(const std::string& userId) {
    std::lock_guard<std::mutex> g(lock);
    Statement(db, "UPDATE sessions SET revoked = 1 WHERE user_id = ?").bind(1, userId).run();
}

void Store::addRefreshToken(const std::string& digest, const std::string& sessionId, int64_t now) {
    std::lock_guard<std::mutex> g(lock);
    Statement(db, "INSERT INTO refresh_tokens (digest, session_id, created_at) VALUES (?, ?, ?)")
        .bind(1, digest).bind(2, sessionId).bind(3, now).run();
}

std::optional<RefreshRecord> Store::refreshToken(const std::string& digest) {
    std::lock_guard<std::mutex> g(lock);
    // The join brings the user and the session's state along in one query. Used tokens and those
    // of revoked sessions are returned too, with their flags set, so a caller can tell a reused
    // token from an unknown one.
    Statement s(db, "SELECT r.session_id, s.user_id, r.used, s.revoked FROM refresh_tokens r "
                    "JOIN sessions s ON s.id = r.session_id WHERE r.digest = ?");
    s.bind(1, digest);
    if (!s.step())
        return std::nullopt;
    return RefreshRecord{s.text(0), s.text(1), s.integer(2) != 0, s.integer(3) != 0};
}

bool Store::rotateRefreshToken(const std::string& oldDigest, const std::string& newDigest,
                               const std::string& sessionId, int64_t now) {
    std::lock_guard<std::mutex> g(lock);
    // Declared after the lock guard, so it is destroyed first: a rollback still runs under the
    // mutex.
    Transaction t(db);
    // The used = 0 condition makes this test and mark in one step. If two calls bring the same old
    // digest, the first changes one row and goes on; the second changes none and returns false.
    Statement(db, "UPDATE refresh_tokens SET used = 1 WHERE digest = ? AND used = 0").bind(1, oldDigest).run();
    // An unknown digest ends here as well. Leaving without commit rolls back.
    if (db.changes() != 1)
        return false;
    // If this insert throws, the rollback also makes the old token unused again, so the client is
    // not left without a working one. The session id is stored as given, not compared with the old
    // token's, so the caller must pass the matching one.
    Statement(db, "INSERT INTO refresh_tokens (digest, session_id, created_at) VALUES (?, ?, ?)")
        .bind(1, newDigest).bind(2, sessionId).bind(3, now).run();
    t.commit();
    return true;
}

void Store::addProduct(const Product& p) {
    std::lock_guard<std::mutex> g(lock);
    Statement(db, "INSERT INTO products (slug, bundle, title, tagline, version, price_gbp, released, "
                  "formats, pass_eligible, nested, artwork, position) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)")
        .bind(1, p.slug).bind(2, p.bundle).bind(3, p.title).bind(4, p.tagline).bind(5, p.version)
        .bind(6, p.priceGbp).bind(7, p.released ? 1 : 0).bind(8, p.formats).bind(9, p.passEligible ? 1 : 0)
        .bind(10, p.nested ? 1 : 0).bind(11, p.artwork ? 1 : 0).bind(12, p.position).run();
}

std::vector<Product> Store::products() {
    std::lock_guard<std::mutex> g(lock);
    // slug breaks ties between equal positions, which keeps the order the same from call to call.
    Statement s(db, (std::string(productColumns) + "ORDER BY position, slug").c_str());
    std::vector<Product> out;
    while (s.step())
        out.push_back(readProduct(s));
    return out;
}

std::optional<Product> Store::product(const std::string& slug) {
    std::lock_guard<std::mutex> g(lock);
    Statement s(db, (std::string(productColumns) + "WHERE slug = ?").c_str());
    s.bind(1, slug);
    if (!s.step())
        return std::nullopt;
    return readProduct(s);
}

bool Store::setProductVersion(const std::string& slug, const std::string& version) {
    std::lock_guard<std::mutex> g(lock);
    Statement(db, "UPDATE products SET version = ? WHERE slug = ?").bind(1, version).bind(2, slug).run();
    // SQLite counts rows matched, even if the value stays the same, so setting the current version
    // again returns true. False means there is no such slug.
    return db.changes() == 1;
}

void Store::addNews(const NewsItem& n) {
    std::lock_guard<std::mutex> g(lock);
    Statement(db, "INSERT INTO news (title, body, date, slug, link) VALUES (?, ?, ?, ?, ?)")
        .bind(1, n.title).bind(2, n.body).bind(3, n.date).bind(4, n.slug).bind(5, n.link).run();
}

std::vector<NewsItem> Store::news() {
    std::lock_guard<std::mutex> g(lock);
    // Dates are text, so this sorts by time only while they share one ISO format. Among equal
    // dates the higher id, normally the later insert, comes first.
    Statement s(db, "SELECT title, body, date, slug, link FROM news ORDER BY date DESC, id DESC");
    std::vector<NewsItem> out;
    while (s.step())
        out.push_back(NewsItem{s.text(0), s.text(1), s.text(2), s.optionalText(3), s.optionalText(4)});
    return out;
}

std::set<std::string> Store::owned(const std::string& userId) {
    std::lock_guard<std::mutex> g(lock);
    Statement s(db, "SELECT slug FROM ownership WHERE user_id = ?");
    s.bind(1, userId);
    std::set<std::string> out;
    while (s.step())
        out.insert(s.text(0));
    return out;
}

void Store::grant(const std::string& userId, const std::string& slug, const std::string& how, int64_t now) {
    std::lock_guard<std::mutex> g(lock);
    // An existing row wins: a product already bought keeps its how and at values when a claim or
    // another grant follows.
    Statement(db, "INSERT OR IGNORE INTO ownership (user_id, slug, how, at) VALUES (?, ?, ?, ?)")
        .bind(1, userId).bind(2, slug).bind(3, how).bind(4, now).run();
}

void Store::addCheckout(const Checkout& c) {
    std::lock_guard<std::mutex> g(lock);
    // paid_at is not written, so a paidAt set in c is dropped and the checkout starts unpaid.
    Statement(db, "INSERT INTO checkouts (id, user_id, slug, amount, created_at) VALUES (?, ?, ?, ?, ?)")
        .bind(1, c.id).bind(2, c.userId).bind(3, c.slug).bind(4, c.amount).bind(5, c.createdAt).run();
}

std::optional<Checkout> Store::checkout(const std::string& id) {
    std::lock_guard<std::mutex> g(lock);
    Statement s(db, "SELECT id, user_id, slug, amount, created_at, paid_at FROM checkouts WHERE id = ?");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    Checkout c{s.text(0), s.text(1), s.text(2), s.real(3), s.integer(4), std::nullopt};
    // Reading the column as optional text serves as the NULL test, so an unpaid checkout has an
    // empty paidAt and not a time of 0.
    if (s.optionalText(5))
        c.paidAt = s.integer(5);
    return c;
}

bool Store::payCheckout(const std::string& id, int64_t now) {
    std::lock_guard<std::mutex> g(lock);
    Transaction t(db);
    // Matches only an unpaid checkout, so a payment reported twice takes effect once. The second
    // call changes no row, as does an unknown id, and both return false.
    Statement(db, "UPDATE checkouts SET paid_at = ? WHERE id = ? AND paid_at IS NULL").bind(1, now).bind(2, id).run();
    if (db.changes() != 1)
        return false;
    // The user and slug come from the checkout row itself, so the caller supplies nothing but its
    // id. A product claimed at 100 and paid for at 200 ends up as a purchase at 200, since
    // excluded.at is the time of the refused new row. The WHERE also matters to the parser:
    // without one, SQLite could read ON as part of a join.
    Statement(db, "INSERT INTO ownership (user_id, slug, how, at) "
                  "SELECT user_id, slug, 'purchase', ? FROM checkouts WHERE id = ? "
                  "ON CONFLICT (user_id, slug) DO UPDATE SET how = 'purchase', at = excluded.at")
        .bind(1, now).bind(2, id).run();
    // Payment mark and ownership become visible together; a failure before this point leaves the
    // checkout unpaid, so it can be tried again.
    t.commit();
    return true;
}

}  // namespace svc
