// The download record store: one row per content file in the table
// `downloadfiles` of the database at Global::DataPath ("data.db3"), telling
// which version of the file the app has, whether its download finished
// (`isfinished`) and whether it has been unpacked or moved into place
// (`isdeleted`).
//
// SQLiteKit is a set of static operations over the one connection of the
// process, `db` (a MyDataAccess), opened at the first use and kept open. The
// database is delivered with the content and already holds the table; the
// store never creates or alters tables, and it opens the file read-write
// without creating it. Every value is a bound parameter; only table and
// column names chosen by the caller are put into statement text, and they
// must be plain identifiers.
//
// Main thread only (the update driver and the `update` command).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quandelle {

// A failed statement: no database, no table, a locked file...
class DataAccessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bound statement parameter: text or a 64-bit integer.
struct SqlValue {
  SqlValue(std::string text) : isText(true), text(std::move(text)) {}  // NOLINT
  SqlValue(const char* text) : isText(true), text(text) {}             // NOLINT
  SqlValue(int64_t number) : isText(false), number(number) {}          // NOLINT
  bool isText;
  std::string text;
  int64_t number = 0;
};

// Owns the database connection and runs statements on it.
class MyDataAccess {
 public:
  // Opens `path` read-write (never creating it). A failure is kept in `log`;
  // every later statement then fails.
  explicit MyDataAccess(const std::string& path);
  ~MyDataAccess();
  MyDataAccess(const MyDataAccess&) = delete;
  MyDataAccess& operator=(const MyDataAccess&) = delete;

  // Prepares `sql`, binds `params` in order, steps once and releases it.
  // Returns whether the step produced a row. Throws DataAccessError.
  bool ExecuteStatement(const std::string& sql, const std::vector<SqlValue>& params);
  // All values of the first result column as text (NULL as ""), in row
  // order. Throws DataAccessError.
  std::vector<std::string> Select(const std::string& sql, const std::vector<SqlValue>& params);

  // The text of the last open failure; empty when the open succeeded.
  std::string log;

 private:
  [[noreturn]] void Fail(const std::string& what, const std::string& sql) const;

  sqlite3* connection_ = nullptr;
  std::string path_;
};

class SQLiteKit {
 public:
  static constexpr int64_t DATA_OPEN_ERR = -1;
  // The filter of checkUNUnzipedFiles: finished, not unpacked, a ".zip" name
  // in any letter case.
  static constexpr const char* kUnpackPendingFilter =
      "isfinished = 1 AND isdeleted = 0 AND lower(substr(fname, -4)) = '.zip'";

  // Whether `filename` in `version` is completely downloaded (a negative
  // version matches any). When it is not, makes sure a row for the file
  // exists and carries this version.
  static bool downloadExists(const std::string& filename, int64_t version, const std::string& arName);
  static bool finishDownLoad(const std::string& filename);
  static bool unFinish(const std::string& filename);
  // Deletes DownloadPath + filename if it is there, then marks it deleted.
  static bool finishUnzip(const std::string& filename);
  static bool finishReplace(const std::string& filename);
  // Values of `itemToSelect` of the rows of `tableName` passing `filter` (a
  // fixed text of the caller's), or nothing after logging a database error.
  static std::optional<std::vector<std::string>> arrayQuery(const std::string& tableName,
                                                            const std::string& itemToSelect,
                                                            const std::string& filter);

  // The connection, opened at Global::DataPath on first use.
  static MyDataAccess& db();
  // Test helper: closes the connection so that the next use opens
  // Global::DataPath again.
  static void ResetForTests();

 private:
  static int64_t NumericQuery(const std::string& column, const std::string& filter,
                              const std::vector<SqlValue>& params);
  static std::string TextQuery(const std::string& column, const std::string& filter,
                               const std::vector<SqlValue>& params);
};

}  // namespace quandelle
