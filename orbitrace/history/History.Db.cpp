/*
 * Turns each SQLite failure into a THistoryError carrying the primary result code. THistoryDb owns
 * the connection. TStatement prepares, binds, steps and reads columns on it. TTransaction begins
 * an immediate transaction that rolls back on destruction unless Commit succeeded. Both hold the
 * database by reference, so they must end before it.
 */
#include "History.Db.h"

#include <sqlite3.h>

namespace orbitrace {

bool THistoryError::Corrupt() const noexcept {
  return FCode == SQLITE_CORRUPT || FCode == SQLITE_NOTADB;
}

THistoryDb::THistoryDb(const std::string& Path, bool Create) : FPath(Path) {
  const int Flags = SQLITE_OPEN_READWRITE | (Create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  // A failed open may still return a handle holding the message, which must be closed.
  const int Code = sqlite3_open_v2(Path.c_str(), &FDb, Flags, nullptr);
  if (Code != SQLITE_OK) {
    const std::string Reason = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(Code);
    sqlite3_close(FDb);
    FDb = nullptr;
    // The mask keeps the primary code that Corrupt compares.
    throw THistoryError("cannot open " + Path + ": " + Reason, Code & 0xff);
  }
  sqlite3_extended_result_codes(FDb, 0);
}

THistoryDb::~THistoryDb() {
  sqlite3_close_v2(FDb);
}

void THistoryDb::Fail(const std::string& Operation, int Code) const {
  throw THistoryError(Operation + " in " + FPath + ": " + sqlite3_errmsg(FDb), Code & 0xff);
}

void THistoryDb::Exec(const std::string& Sql) {
  if (const int Code = sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr); Code != SQLITE_OK)
    Fail("cannot run '" + Sql.substr(0, 40) + "'", Code);
}

int64_t THistoryDb::Number(const std::string& Sql) {
  TStatement Statement(*this, Sql);
  // A NULL there also reads as 0.
  return Statement.Step() ? Statement.Int(0) : 0;
}

TStatement::TStatement(THistoryDb& Db, const std::string& Sql) : FDb(Db) {
  if (const int Code = sqlite3_prepare_v2(Db.Handle(), Sql.c_str(), -1, &FStmt, nullptr); Code != SQLITE_OK)
    Db.Fail("cannot prepare '" + Sql.substr(0, 40) + "'", Code);
}

TStatement::~TStatement() {
  sqlite3_finalize(FStmt);
}

TStatement& TStatement::Bind(int Index, int64_t Value) {
  sqlite3_bind_int64(FStmt, Index, Value);
  return *this;
}

TStatement& TStatement::Bind(int Index, const std::string& Value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so Value may be gone before Step.
  sqlite3_bind_text(FStmt, Index, Value.data(), static_cast<int>(Value.size()), SQLITE_TRANSIENT);
  return *this;
}

TStatement& TStatement::BindNull(int Index) {
  sqlite3_bind_null(FStmt, Index);
  return *this;
}

bool TStatement::Step() {
  const int Code = sqlite3_step(FStmt);
  if (Code == SQLITE_ROW)
    return true;
  if (Code == SQLITE_DONE)
    return false;
  sqlite3_reset(FStmt);
  FDb.Fail("cannot step a statement", Code);
}

void TStatement::Run() {
  Step();
  Reset();
}

void TStatement::Reset() {
  sqlite3_reset(FStmt);
  // Bindings are cleared too, so each use binds all its parameters again.
  sqlite3_clear_bindings(FStmt);
}

int64_t TStatement::Int(int Column) const {
  return sqlite3_column_int64(FStmt, Column);
}

std::optional<int64_t> TStatement::MaybeInt(int Column) const {
  if (sqlite3_column_type(FStmt, Column) == SQLITE_NULL)
    return std::nullopt;
  return sqlite3_column_int64(FStmt, Column);
}

std::string TStatement::Text(int Column) const {
  const auto* Bytes = sqlite3_column_text(FStmt, Column);
  // NULL yields an empty string, and the text stops at a zero byte.
  return Bytes ? std::string(reinterpret_cast<const char*>(Bytes)) : std::string();
}

TTransaction::TTransaction(THistoryDb& Db) : FDb(Db) {
  // IMMEDIATE takes the write lock now, so a busy database fails here, not at the first write.
  FDb.Exec("BEGIN IMMEDIATE");
}

TTransaction::~TTransaction() {
  if (!FDone)
    sqlite3_exec(FDb.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TTransaction::Commit() {
  FDb.Exec("COMMIT");
  // Set only after COMMIT succeeds, so a failed commit is still rolled back.
  FDone = true;
}

}  // namespace orbitrace
