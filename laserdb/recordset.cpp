// SQLite under the library's connection and recordset.
#include "laserdb/recordset.h"

#include <sqlite3.h>

#include <charconv>

namespace ternwick {

Connection::~Connection() { Close(); }

bool Connection::Open(const std::string& path) {
    // The old handle goes first, so a failed open leaves the connection closed, not on the
    // previous database.
    Close();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails. It holds the message, which is
        // copied before the handle is closed; closing a null handle does nothing.
        error_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return false;
    }
    db_ = db;
    error_.clear();
    return true;
}

void Connection::Close() {
    if (!db_) return;
    // close_v2 waits for a statement still held elsewhere instead of failing.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    // Recordset::Open passes this text on when it is given a closed connection.
    error_ = "not connected";
}

Recordset::~Recordset() { Close(); }

bool Recordset::Open(const std::string& sql, Connection& connection) {
    Close();
    error_.clear();
    if (!connection.IsOpen()) {
        error_ = connection.Error();
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(connection.Handle(), sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
        error_ = sqlite3_errmsg(connection.Handle());
        sqlite3_finalize(stmt);
        return false;
    }
    if (!stmt) {  // only blanks or a comment
        error_ = "empty command text";
        return false;
    }
    // The query is compiled but not yet run: started_ stays false so that parameters can be bound
    // before the first IsEOF or MoveNext.
    stmt_ = stmt;
    started_ = false;
    eof_ = false;
    return true;
}

// Leaves error_ alone, so a caller can still read the failure after closing. Repeated calls are
// harmless.
void Recordset::Close() {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    started_ = false;
    eof_ = true;
}

bool Recordset::Bind(int index, std::string_view text) {
    // Values are accepted only between Open and the first fetch. SQLite refuses to bind on a
    // statement that is being stepped, and numbers parameters from 1.
    if (!stmt_ || started_) return false;
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer need not outlive this
    // call.
    return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

bool Recordset::Bind(int index, double value) {
    if (!stmt_ || started_) return false;
    return sqlite3_bind_double(stmt_, index, value) == SQLITE_OK;
}

bool Recordset::Bind(int index, int value) {
    if (!stmt_ || started_) return false;
    return sqlite3_bind_int(stmt_, index, value) == SQLITE_OK;
}

// Needs an open statement; IsEOF and MoveNext check that first. Any result other than a row sets
// eof_, and error_ is filled only if the rows did not simply run out.
void Recordset::Step() {
    started_ = true;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return;
    eof_ = true;
    if (rc != SQLITE_DONE) error_ = sqlite3_errmsg(sqlite3_db_handle(stmt_));
}

bool Recordset::IsEOF() {
    if (!stmt_) return true;
    // The query first runs here, so this call can fail and set the error text.
    if (!started_) Step();
    return eof_;
}

void Recordset::MoveNext() {
    // On a fresh recordset this test fetches row 1 and the step below moves to row 2. At the end
    // it prevents another step, which could run the query again from the start.
    if (IsEOF()) return;
    Step();
}

// Gives -1 when there is no current row or no column of exactly that name, case included; the
// getters turn that into an empty or zero value.
int Recordset::Column(std::string_view field) const {
    if (!stmt_ || eof_ || !started_) return -1;
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i)
        if (const char* name = sqlite3_column_name(stmt_, i); name && field == name) return i;
    return -1;
}

std::string Recordset::GetText(std::string_view field) {
    int c = Column(field);
    if (c < 0) return {};
    // A number reads as its shortest decimal text ("10", "1.5"), never "10.0".
    if (sqlite3_column_type(stmt_, c) == SQLITE_FLOAT) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_double(stmt_, c), std::chars_format::general, 15);
        return std::string(buf, r.ptr);
    }
    // The text is fetched before its byte count, since fetching may convert the value and change
    // its length. NULL gives a null pointer, returned as an empty string.
    const unsigned char* text = sqlite3_column_text(stmt_, c);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, c)))
                : std::string();
}

double Recordset::GetDouble(std::string_view field) {
    int c = Column(field);
    return c < 0 ? 0.0 : sqlite3_column_double(stmt_, c);
}

int Recordset::GetInt(std::string_view field) {
    int c = Column(field);
    return c < 0 ? 0 : sqlite3_column_int(stmt_, c);
}

bool Recordset::GetInteger(std::string_view field, long long& value) {
    int c = Column(field);
    // Only a stored integer passes: NULL, text and even a floating 3.0 give false and leave value
    // untouched, where GetInt would return a number.
    if (c < 0 || sqlite3_column_type(stmt_, c) != SQLITE_INTEGER) return false;
    value = sqlite3_column_int64(stmt_, c);
    return true;
}

}  // namespace ternwick
