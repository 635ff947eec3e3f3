/*
 * Keeps the download records by running SQL on one connection that is opened at first use and
 * shared by all SQLiteKit calls. The SQLiteKit functions build the statement text, MyDataAccess
 * prepares, binds and steps it, and failures travel up as DataAccessError, except in arrayQuery,
 * which logs them and returns nothing. A file's row goes from isfinished 0 to 1 when its download
 * ends, and isdeleted becomes 1 when it is placed; a new version sets both back to 0.
 * Global::DataPath must be set before the first call.
 */
#include "update/sqlite_kit.h"

#include <charconv>
#include <filesystem>
#include <memory>

#include "frame/global_settings.h"
#include "platform/core/log.h"
#include "update/content_names.h"

namespace quandelle {
namespace {

// Hands out the pointer itself by reference, so that db() can fill it and ResetForTests can empty
// it.
std::unique_ptr<MyDataAccess>& Connection() {
  static std::unique_ptr<MyDataAccess> connection;
  return connection;
}

// Table and column names cannot be bound as parameters, so arrayQuery lets only letters, digits
// and "_" into the statement text. The casts are needed because the character tests are undefined
// for negative char values.
bool IsIdentifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

}  // namespace

MyDataAccess::MyDataAccess(const std::string& path) : path_(path) {
  int rc = sqlite3_open_v2(path.c_str(), &connection_, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // The text is therefore copied before the close, and the null pointer then tells later
    // statements that there is no connection.
    log = "cannot open database " + path + ": " +
          (connection_ ? sqlite3_errmsg(connection_) : sqlite3_errstr(rc));
    sqlite3_close(connection_);
    connection_ = nullptr;
  } else {
    // Waits up to 2 seconds for a lock held by another connection before a statement fails; the
    // calling thread is blocked meanwhile.
    sqlite3_busy_timeout(connection_, 2000);
  }
}

MyDataAccess::~MyDataAccess() { sqlite3_close(connection_); }

void MyDataAccess::Fail(const std::string& what, const std::string& sql) const {
  // SQLite keeps only the message of the latest call on the connection, so Fail must come directly
  // after the call that failed. Without a connection the text saved by the constructor is used.
  std::string detail = connection_ ? sqlite3_errmsg(connection_) : log;
  throw DataAccessError("database " + path_ + ": " + what + " \"" + sql + "\": " + detail);
}

namespace {

std::unique_ptr<sqlite3_stmt, StatementDeleter> Prepare(sqlite3* connection, const std::string& sql,
                                                        const std::vector<SqlValue>& params, bool& ok) {
  sqlite3_stmt* raw = nullptr;
  ok = sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) == SQLITE_OK;
  // Owned at once, so the statement is finalized on each way out, also when the caller throws
  // through Fail.
  std::unique_ptr<sqlite3_stmt, StatementDeleter> statement(raw);
  // Parameters are numbered from 1 while the vector starts at 0: params[0] fills ?1. The loop ends
  // at the first failed bind, leaving ok false.
  for (size_t i = 0; ok && i < params.size(); ++i) {
    int index = static_cast<int>(i + 1);
    const SqlValue& p = params[i];
    int rc = p.isText ? sqlite3_bind_text(statement.get(), index, p.text.data(), static_cast<int>(p.text.size()),
                                          SQLITE_TRANSIENT)
                      : sqlite3_bind_int64(statement.get(), index, p.number);
    ok = rc == SQLITE_OK;
  }
  return statement;
}

}  // namespace

bool MyDataAccess::ExecuteStatement(const std::string& sql, const std::vector<SqlValue>& params) {
  if (!connection_) Fail("no connection for", sql);
  bool ok = false;
  auto statement = Prepare(connection_, sql, params, ok);
  if (!ok) Fail("cannot prepare", sql);
  int rc = sqlite3_step(statement.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("cannot run", sql);
  // An UPDATE or INSERT completes in the single step without giving a row, so false is its normal
  // result; failure is told by the exception.
  return rc == SQLITE_ROW;
}

std::vector<std::string> MyDataAccess::Select(const std::string& sql, const std::vector<SqlValue>& params) {
  if (!connection_) Fail("no connection for", sql);
  bool ok = false;
  auto statement = Prepare(connection_, sql, params, ok);
  if (!ok) Fail("cannot prepare", sql);
  std::vector<std::string> values;
  for (;;) {
    int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Fail("cannot run", sql);
    const unsigned char* text = sqlite3_column_text(statement.get(), 0);
    // Copied here because SQLite's pointer is valid only until the next step. Integer columns
    // arrive as text too, so a stored 1 becomes "1".
    values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  return values;
}

MyDataAccess& SQLiteKit::db() {
  auto& connection = Connection();
  // The object is kept even when the open failed, so the open is not tried again until
  // ResetForTests drops it.
  if (!connection) connection = std::make_unique<MyDataAccess>(Global::DataPath);
  return *connection;
}

void SQLiteKit::ResetForTests() { Connection().reset(); }

int64_t SQLiteKit::NumericQuery(const std::string& column, const std::string& filter,
                                const std::vector<SqlValue>& params) {
  auto values = db().Select("SELECT " + column + " FROM downloadfiles WHERE " + filter, params);
  // Despite its name, DATA_OPEN_ERR here means that no row matched or that the first value is not
  // a whole integer; a database error leaves as an exception instead.
  if (values.empty()) return DATA_OPEN_ERR;
  int64_t number = 0;
  const std::string& text = values.front();
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return DATA_OPEN_ERR;
  return number;
}

std::string SQLiteKit::TextQuery(const std::string& column, const std::string& filter,
                                 const std::vector<SqlValue>& params) {
  auto values = db().Select("SELECT " + column + " FROM downloadfiles WHERE " + filter, params);
  return values.empty() ? "" : values.front();
}

bool SQLiteKit::downloadExists(const std::string& filename, int64_t version, const std::string& arName) {
  // For a file recorded as finished in version 2 and asked for in version 3, this query finds no
  // row and gives -1; the query for other versions then finds the old row, which is moved to
  // version 3 as unfinished. A file with no row at all gets a new one.
  int32_t finished = version >= 0
      ? static_cast<int32_t>(NumericQuery("isfinished", "fname = ?1 AND version = ?2", {filename, version}))
      : static_cast<int32_t>(NumericQuery("isfinished", "fname = ?1", {filename}));
  // A row for this very version settles the answer without a write: 1 gives true, 0 gives false.
  if (finished != -1) return finished != 0;

  std::string dsname;
  // The name is cut at its first dot: "atlas.zip" gives "atlas". Other files keep dsname empty.
  if (filename.find(".zip") != std::string::npos) dsname = filename.substr(0, filename.find('.'));
  std::string other = TextQuery("isfinished", "fname = ?1 AND version <> ?2", {filename, version});
  if (!other.empty()) {
    // isdeleted goes back to 0 as well; left at 1, the new version would count as placed as soon
    // as its download finished, and neither recovery nor unpacking would pick it up.
    db().ExecuteStatement("UPDATE downloadfiles SET version = ?1, isfinished = 0, isdeleted = 0 WHERE fname = ?2",
                          {version, filename});
  } else {
    db().ExecuteStatement("INSERT INTO downloadfiles (fname, version, dsname, ar_name) VALUES (?1, ?2, ?3, ?4)",
                          {filename, version, dsname, arName});
  }
  return false;
}

bool SQLiteKit::finishDownLoad(const std::string& filename) {
  // Leaves isdeleted alone: finished but not yet placed is the state that the recovery at start
  // looks for.
  return db().ExecuteStatement("UPDATE downloadfiles SET isfinished = 1 WHERE fname = ?1", {filename});
}

bool SQLiteKit::unFinish(const std::string& filename) {
  return db().ExecuteStatement("UPDATE downloadfiles SET isfinished = 0 WHERE fname = ?1", {filename});
}

bool SQLiteKit::finishUnzip(const std::string& filename) {
  std::error_code ec;
  // A missing file is not an error; a name that is not a plain file name
  // never leads the deletion out of the downloads folder.
  if (IsPlainFileName(filename)) std::filesystem::remove(Global::DownloadPath + filename, ec);
  // Marked after the deletion, so a run ended in between leaves a row without its archive, which
  // RecoverInterruptedPlacing sets to be fetched again.
  return db().ExecuteStatement("UPDATE downloadfiles SET isdeleted = 1 WHERE fname = ?1", {filename});
}

bool SQLiteKit::finishReplace(const std::string& filename) {
  // Only the record changes, since the move into place has already taken the file out of the
  // downloads folder.
  return db().ExecuteStatement("UPDATE downloadfiles SET isdeleted = 1 WHERE fname = ?1", {filename});
}

std::optional<std::vector<std::string>> SQLiteKit::arrayQuery(const std::string& tableName,
                                                              const std::string& itemToSelect,
                                                              const std::string& filter) {
  try {
    // Checked inside the try, so a refused name is logged and answered like a database error.
    if (!IsIdentifier(tableName) || !IsIdentifier(itemToSelect)) {
      throw DataAccessError("arrayQuery refused: \"" + tableName + "\" / \"" + itemToSelect +
                            "\" is not a plain table or column name");
    }
    return db().Select("SELECT " + itemToSelect + " FROM " + tableName + " WHERE " + filter, {});
  } catch (const std::exception& e) {
    Log::Error(e.what());
    return std::nullopt;
  }
}

}  // namespace quandelle
