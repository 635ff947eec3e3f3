// The download record store on a copy of the database delivered with the
// demo content: the row transitions, the archive filter, and failures.
#include "update/sqlite_kit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "frame/global_settings.h"
#include "platform/core/log.h"
#include "test_support.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The flags start at -1, a value the tests never expect, so a flag that was not read cannot pass
// for 0 or 1. The fname column is not here: Rows() pairs it with each Row.
struct Row {
  int64_t version = 0;
  std::string dsname, arName;
  int isfinished = -1, isdeleted = -1;
};

// Each test works on its own copy of the demo database in a temporary folder, so rows it inserts
// or tables it drops never reach the delivered file or another test.
class RecordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp.Path() / "Data/Database");
    fs::create_directories(temp.Path() / "Data/Downloads");
    fs::copy_file(fs::path(QUANDELLE_SOURCE_DIR) / "demo/Data/Database/data.db3", temp.Path() / "Data/Database/data.db3");
    Global::DataPath = (temp.Path() / "Data/Database/data.db3").string();
    // The trailing slash is needed: the tests build file paths by appending the bare name to this
    // string.
    Global::DownloadPath = temp.Dir() + "Data/Downloads/";
    // The reset comes after both paths are set, so that the kit starts afresh on the copy and not
    // on what an earlier test used.
    SQLiteKit::ResetForTests();
  }
  // The temp member is destroyed only after TearDown has run, so the folder still exists while the
  // kit is reset.
  void TearDown() override {
    SQLiteKit::ResetForTests();
    Global::ApplyDefaults();
  }

  // Reads the table on a connection of its own.
  std::vector<std::pair<std::string, Row>> Rows() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(Global::DataPath.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // There is no ORDER BY, so the rows come in the order SQLite scans the table. If the table is
    // gone, the prepare fails and leaves st null; sqlite3_step then does not answer SQLITE_ROW and
    // the result is empty.
    sqlite3_prepare_v2(db, "SELECT fname, version, dsname, ar_name, isfinished, isdeleted FROM downloadfiles", -1,
                       &st, nullptr);
    std::vector<std::pair<std::string, Row>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      Row r;
      r.version = sqlite3_column_int64(st, 1);
      // The text pointer holds only until the next step, so it is copied into the string at once.
      // Both text columns must be non-NULL here; the tests that insert rows by hand without them
      // do not call Rows().
      r.dsname = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
      r.arName = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
      r.isfinished = sqlite3_column_int(st, 4);
      r.isdeleted = sqlite3_column_int(st, 5);
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), r);
    }
    // The statement has to go before the connection: sqlite3_close refuses to close while a
    // statement is still open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }
  // Changes the table behind the kit's back, for states its own methods do not produce. A failing
  // statement marks the test as failed with SQLite's message, but the test runs on.
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(Global::DataPath.c_str(), &db);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  TempDir temp;
};

TEST_F(RecordStoreTest, FirstSightInsertsOneRow) {
  EXPECT_FALSE(SQLiteKit::downloadExists("book1.zip", 3, "Dino"));
  // The same question again still answers false, because the row exists but is not finished, and
  // it must not add a second row.
  EXPECT_FALSE(SQLiteKit::downloadExists("book1.zip", 3, "Dino"));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, "book1.zip");
  EXPECT_EQ(rows[0].second.version, 3);
  EXPECT_EQ(rows[0].second.dsname, "book1");
  EXPECT_EQ(rows[0].second.arName, "Dino");
  EXPECT_EQ(rows[0].second.isfinished, 0);
  EXPECT_EQ(rows[0].second.isdeleted, 0);
}

TEST_F(RecordStoreTest, DsnameOnlyForArchives) {
  // The name is cut at its first dot, so "a.b.zip" gives "a". The archive ending need not be last:
  // "rex.zip.pak3d" gives "rex", while "book1.pak3d" gives an empty dsname.
  struct Case {
    std::string name, dsname;
  } cases[] = {{"book1.zip", "book1"}, {"book1.pak3d", ""}, {"a.b.zip", "a"}, {"rex.zip.pak3d", "rex"}};
  for (auto& c : cases) SQLiteKit::downloadExists(c.name, 1, "");
  auto rows = Rows();
  // An assertion that stops the test, because the loop below uses the row index on cases as well.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(rows[i].first, cases[i].name);
    EXPECT_EQ(rows[i].second.dsname, cases[i].dsname);
  }
}

TEST_F(RecordStoreTest, RowMovesThroughFinishedDeletedAndReversioned) {
  SQLiteKit::downloadExists("book1.zip", 3, "Dino");
  SQLiteKit::finishDownLoad("book1.zip");
  EXPECT_TRUE(SQLiteKit::downloadExists("book1.zip", 3, "Dino"));
  EXPECT_EQ(Rows()[0].second.isfinished, 1);

  SQLiteKit::finishReplace("book1.zip");
  EXPECT_EQ(Rows()[0].second.isdeleted, 1);

  // A newer version in the manifest: back to not finished, not deleted.
  EXPECT_FALSE(SQLiteKit::downloadExists("book1.zip", 4, "Other"));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].second.version, 4);
  EXPECT_EQ(rows[0].second.isfinished, 0);
  EXPECT_EQ(rows[0].second.isdeleted, 0);
  EXPECT_EQ(rows[0].second.arName, "Dino") << "re-versioning keeps ar_name";

  SQLiteKit::finishDownLoad("book1.zip");
  SQLiteKit::unFinish("book1.zip");
  EXPECT_EQ(Rows()[0].second.isfinished, 0);
  // The version matches the row this time, so the false comes from unFinish alone.
  EXPECT_FALSE(SQLiteKit::downloadExists("book1.zip", 4, "Dino"));
}

// With version -1 the stored version is not compared: the answer follows isfinished, false before
// finishDownLoad and true after. The call neither adds a row nor overwrites the 7.
TEST_F(RecordStoreTest, NegativeVersionAnswersFromAnyRow) {
  SQLiteKit::downloadExists("rex.pak3d", 7, "");
  EXPECT_FALSE(SQLiteKit::downloadExists("rex.pak3d", -1, ""));
  SQLiteKit::finishDownLoad("rex.pak3d");
  EXPECT_TRUE(SQLiteKit::downloadExists("rex.pak3d", -1, ""));
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].second.version, 7);
}

TEST_F(RecordStoreTest, FinishUnzipDeletesTheArchiveIfThere) {
  SQLiteKit::downloadExists("book1.zip", 1, "");
  SQLiteKit::downloadExists("book2.zip", 1, "");
  testing::WriteFile(Global::DownloadPath + "book1.zip", "zip");
  // Only book1.zip is put on disk. The answer is false both when the archive was deleted and when
  // there was none, and both rows end up marked as deleted.
  EXPECT_FALSE(SQLiteKit::finishUnzip("book1.zip"));
  EXPECT_FALSE(fs::exists(Global::DownloadPath + "book1.zip"));
  EXPECT_FALSE(SQLiteKit::finishUnzip("book2.zip")) << "a missing file is not an error";
  for (auto& [name, row] : Rows()) EXPECT_EQ(row.isdeleted, 1) << name;
}

TEST_F(RecordStoreTest, FinishReplaceDeletesNothing) {
  SQLiteKit::downloadExists("rex.pak3d", 1, "");
  testing::WriteFile(Global::DownloadPath + "rex.pak3d", "model");
  SQLiteKit::finishReplace("rex.pak3d");
  EXPECT_TRUE(fs::exists(Global::DownloadPath + "rex.pak3d"));
  EXPECT_EQ(Rows()[0].second.isdeleted, 1);
}

TEST_F(RecordStoreTest, ArrayQueryListsFinishedArchivesNotUnpacked) {
  // Each row left out fails one condition: c.zip is not finished, d.zip is already deleted,
  // e.pak3d is no archive, and 'zip' lacks the dot. b.ZIP stays in, so the ending matches in
  // either case.
  Exec("INSERT INTO downloadfiles (fname, version, isfinished, isdeleted) VALUES "
       "('a.zip', 1, 1, 0), ('c.zip', 1, 0, 0), ('b.ZIP', 1, 1, 0), ('d.zip', 1, 1, 1), ('e.pak3d', 1, 1, 0),"
       "('zip', 1, 1, 0)");
  auto names = SQLiteKit::arrayQuery("downloadfiles", "fname", SQLiteKit::kUnpackPendingFilter);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"a.zip", "b.ZIP"}));
}

TEST_F(RecordStoreTest, ArrayQueryLogsErrorsAndReturnsNothing) {
  std::vector<std::string> errors;
  // The sink holds a reference to the local vector, so Log::Reset() has to run before the test
  // returns.
  Log::SetSink([&](bool error, std::string_view line) {
    if (error) errors.emplace_back(line);
  });
  EXPECT_FALSE(SQLiteKit::arrayQuery("nosuchtable", "fname", "1 = 1").has_value());
  EXPECT_FALSE(SQLiteKit::arrayQuery("downloadfiles; DROP TABLE downloadfiles", "fname", "1 = 1").has_value());
  Log::Reset();
  EXPECT_EQ(errors.size(), 2u);
  // The table can still be queried, so the DROP in the table name above was not carried out.
  EXPECT_TRUE(SQLiteKit::arrayQuery("downloadfiles", "fname", "1 = 1").has_value());
}

TEST_F(RecordStoreTest, ValuesAreBoundNeverSpliced) {
  const std::string hostile = "x'); DROP TABLE downloadfiles; --";
  EXPECT_FALSE(SQLiteKit::downloadExists(hostile, 1, "' OR 1=1 --"));
  SQLiteKit::finishDownLoad(hostile);
  EXPECT_TRUE(SQLiteKit::downloadExists(hostile, 1, ""));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, hostile);
  EXPECT_EQ(rows[0].second.arName, "' OR 1=1 --");
}

// SQLite keeps 'yes' as text even in an integer column of an ordinary table, so such a flag can
// really be stored. It must not read as finished.
TEST_F(RecordStoreTest, NonNumericFinishedFlagCountsAsNoRow) {
  Exec("INSERT INTO downloadfiles (fname, version, isfinished) VALUES ('book1.zip', 2, 'yes')");
  EXPECT_FALSE(SQLiteKit::downloadExists("book1.zip", 2, ""));
}

TEST_F(RecordStoreTest, MissingDatabaseIsNeverCreated) {
  Global::DataPath = temp.Dir() + "Data/Database/none.db3";
  SQLiteKit::ResetForTests();
  EXPECT_FALSE(SQLiteKit::db().log.empty());
  EXPECT_THROW(SQLiteKit::downloadExists("book1.zip", 1, ""), DataAccessError);
  EXPECT_THROW(SQLiteKit::finishDownLoad("book1.zip"), DataAccessError);
  // Checked on the file system and not with Rows(), whose sqlite3_open would itself create the
  // missing file.
  EXPECT_FALSE(fs::exists(Global::DataPath));
}

TEST_F(RecordStoreTest, DatabaseWithoutTheTableFailsStatements) {
  Exec("DROP TABLE downloadfiles");
  SQLiteKit::ResetForTests();
  // The file opens without complaint; the missing table shows only when a statement needs it, and
  // the error then names both the table and the database path.
  EXPECT_TRUE(SQLiteKit::db().log.empty());
  try {
    SQLiteKit::downloadExists("book1.zip", 1, "");
    FAIL() << "no error";
  } catch (const DataAccessError& e) {
    EXPECT_NE(std::string(e.what()).find("downloadfiles"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(Global::DataPath), std::string::npos) << e.what();
  }
  EXPECT_TRUE(Rows().empty());
}

}  // namespace
}  // namespace quandelle
