#pragma once

// A thin RAII layer over an SQLite connection and its prepared statements: every
// failure is a THistoryError that names the operation and SQLite's reason.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace orbitrace {

class THistoryError : public std::runtime_error {
public:
  THistoryError(const std::string& Message, int Code) : std::runtime_error(Message), FCode(Code) {}
  // SQLite's primary result code (SQLITE_FULL, SQLITE_CORRUPT, ...).
  int Code() const noexcept { return FCode; }
  // The file is damaged or is no database at all.
  bool Corrupt() const noexcept;

private:
  int FCode;
};

class THistoryDb {
public:
  // Opens (or, with Create, creates) the file read-write.
  THistoryDb(const std::string& Path, bool Create);
  ~THistoryDb();
  THistoryDb(const THistoryDb&) = delete;
  THistoryDb& operator=(const THistoryDb&) = delete;

  sqlite3* Handle() const noexcept { return FDb; }
  const std::string& Path() const noexcept { return FPath; }
  // Runs statements that return nothing wanted.
  void Exec(const std::string& Sql);
  // The first column of the first row as a number; 0 without a row.
  int64_t Number(const std::string& Sql);
  // Throws with the connection's error for a failed call that returned Code.
  [[noreturn]] void Fail(const std::string& Operation, int Code) const;

private:
  sqlite3* FDb = nullptr;
  std::string FPath;
};

class TStatement {
public:
  TStatement(THistoryDb& Db, const std::string& Sql);
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Parameters from 1, as SQLite counts them.
  TStatement& Bind(int Index, int64_t Value);
  TStatement& Bind(int Index, const std::string& Value);
  TStatement& BindNull(int Index);
  // True while a row is there to read; false once the statement is done.
  bool Step();
  // Runs a statement that returns no rows, then resets it for the next use.
  void Run();
  void Reset();

  int64_t Int(int Column) const;
  std::optional<int64_t> MaybeInt(int Column) const;
  std::string Text(int Column) const;

private:
  THistoryDb& FDb;
  sqlite3_stmt* FStmt = nullptr;
};

// Holds a transaction open; rolled back unless committed.
class TTransaction {
public:
  explicit TTransaction(THistoryDb& Db);
  ~TTransaction();
  void Commit();

private:
  THistoryDb& FDb;
  bool FDone = false;
};

}  // namespace orbitrace
