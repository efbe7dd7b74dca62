// The library's database objects over SQLite: one read-only connection and one statement at a
// time as the recordset, values bound by parameter and read by field name.
#pragma once
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ternwick {

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens an existing database file read-only; never creates one. False with Error().
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    sqlite3* Handle() const { return db_; }
    // SQLite's message for the last failure of Open (kept while the connection stays closed).
    const std::string& Error() const { return error_; }

private:
    sqlite3* db_ = nullptr;
    std::string error_ = "not connected";
};

class Recordset {
public:
    Recordset() = default;
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // Prepares the statement on the connection (closing any open one). The first row is fetched
    // when it is first asked for, so parameters may be bound in between. False with Error().
    bool Open(const std::string& sql, Connection& connection);
    void Close();
    bool IsOpen() const { return stmt_ != nullptr; }

    // Parameters are numbered from 1; only before the first row is read.
    bool Bind(int index, std::string_view text);
    bool Bind(int index, double value);
    bool Bind(int index, int value);

    // True when no current row is left (a step error ends the rows and sets Error()).
    bool IsEOF();
    void MoveNext();

    // The current row's field of that name; a missing field reads as empty or 0.
    std::string GetText(std::string_view field);
    double GetDouble(std::string_view field);
    int GetInt(std::string_view field);
    // The field when it holds an integer (not NULL, text or a fraction), else false.
    bool GetInteger(std::string_view field, long long& value);

    const std::string& Error() const { return error_; }

private:
    int Column(std::string_view field) const;
    void Step();

    sqlite3_stmt* stmt_ = nullptr;
    bool started_ = false;
    bool eof_ = true;
    std::string error_;
};

}  // namespace ternwick
