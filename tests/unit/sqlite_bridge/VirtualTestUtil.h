// Statements run straight on a virtual connection's database, with every
// value read back as tagged text: "NULL", "i:5", "r:2.5", "t:abc",
// "b:00FF" (a blob in hexadecimal, "b:" alone when empty).
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeRowSource.h"
#include "sqlite_bridge/CRVirtualQuery.h"

using Rows = std::vector<std::vector<std::string>>;

// A statement prepared on the connection and finalised with the object.
class RawStatement {
public:
  // Pending tables are created first; otherwise the statement could name a registered table that
  // SQLite does not know yet.
  RawStatement(TCRVirtualConnection& connection, const std::string& sql) : FConnection(connection) {
    connection.CreatePendingTables();
    TSQLite3API& api = connection.API();
    // Only the first statement of the text is compiled, as no tail pointer is passed. On failure
    // SQLite sets FStatement to null, so a throwing constructor leaves nothing to finalise.
    int rc = api.sqlite3_prepare_v2(connection.Handle(), sql.c_str(), -1, &FStatement, nullptr);
    Check(rc);
  }
  ~RawStatement() {
    // Finalising may close virtual table cursors and so call back into the row source; errors are
    // therefore cleared afterwards, not before.
    if (FStatement) FConnection.API().sqlite3_finalize(FStatement);
    FConnection.CallbackErrors().Clear();
  }
  // A copy would finalise the same statement a second time.
  RawStatement(const RawStatement&) = delete;
  RawStatement& operator=(const RawStatement&) = delete;

  void Check(int rc) {
    FConnection.Engine(rc);
    // SQLITE_ROW and SQLITE_DONE are normal results of a step, not errors.
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) FConnection.Check(rc);
  }
  void Bind(int index, const Variant& value) {
    TSQLite3API& api = FConnection.API();
    // SQLite refuses to bind while a statement is part way through its rows. Other parameters keep
    // their values over the reset. Indexes start at 1.
    api.sqlite3_reset(FStatement);
    int rc;
    if (value.IsNull()) rc = api.sqlite3_bind_null(FStatement, index);
    else if (value.IsOrdinal()) rc = api.sqlite3_bind_int64(FStatement, index, value.AsInt64());
    else if (value.IsFloat()) rc = api.sqlite3_bind_double(FStatement, index, value.AsDouble());
    else {
      std::string text = value.AsString();
      // SQLITE_TRANSIENT makes SQLite copy the text, which dies at the end of this block.
      rc = api.sqlite3_bind_text(FStatement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    Check(rc);
  }
  // Steps once; false at the end.
  bool Step() {
    int rc = FConnection.API().sqlite3_step(FStatement);
    Check(rc);
    return rc == SQLITE_ROW;
  }
  std::vector<std::string> Row() {
    TSQLite3API& api = FConnection.API();
    std::vector<std::string> row;
    for (int i = 0; i < api.sqlite3_column_count(FStatement); ++i) row.push_back(Cell(i));
    return row;
  }
  std::string Cell(int i) {
    TSQLite3API& api = FConnection.API();
    // The type is asked before the value is read, because reading may convert the column and leave
    // its type undefined.
    switch (api.sqlite3_column_type(FStatement, i)) {
      case SQLITE_INTEGER: return "i:" + std::to_string(api.sqlite3_column_int64(FStatement, i));
      case SQLITE_FLOAT: {
        char buf[64];
        // 17 significant digits tell any two doubles apart: 2.5 prints as 2.5, but 0.1 as
        // 0.10000000000000001.
        snprintf(buf, sizeof buf, "%.17g", api.sqlite3_column_double(FStatement, i));
        return std::string("r:") + buf;
      }
      case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(api.sqlite3_column_text(FStatement, i));
        // The byte count keeps text after an embedded zero byte.
        return "t:" + std::string(text, static_cast<size_t>(api.sqlite3_column_bytes(FStatement, i)));
      }
      case SQLITE_BLOB: {
        // SQLite returns a null pointer for an empty blob; the loop then runs zero times and "b:"
        // remains.
        auto* bytes = static_cast<const uint8_t*>(api.sqlite3_column_blob(FStatement, i));
        std::string hex = "b:";
        static const char digits[] = "0123456789ABCDEF";
        for (int k = 0; k < api.sqlite3_column_bytes(FStatement, i); ++k) {
          hex += digits[bytes[k] >> 4];
          hex += digits[bytes[k] & 15];
        }
        return hex;
      }
      default: return "NULL";
    }
  }
  Rows All() {
    Rows rows;
    while (Step()) rows.push_back(Row());
    return rows;
  }
  sqlite3_stmt* Handle() const { return FStatement; }

private:
  TCRVirtualConnection& FConnection;
  sqlite3_stmt* FStatement = nullptr;
};

inline Rows Query(TCRVirtualConnection& connection, const std::string& sql) {
  RawStatement statement(connection, sql);
  return statement.All();
}

// Goes through Query because a statement has an effect only when it is stepped to its end.
inline void Exec(TCRVirtualConnection& connection, const std::string& sql) { Query(connection, sql); }

// A connected virtual connection.
inline std::unique_ptr<TCRVirtualConnection> NewVirtualConnection() {
  auto connection = CreateObject<TCRVirtualConnection>();
  connection->Connect("");
  return connection;
}

// Registers a fake row source and answers it (the connection owns it).
inline TFakeRowSource* AddFake(TCRVirtualConnection& connection, const std::string& name,
                               std::vector<FakeColumn> columns, std::vector<std::vector<Variant>> rows,
                               const std::string& schema = std::string()) {
  auto source = std::make_unique<TFakeRowSource>(std::move(columns), std::move(rows));
  // Kept before the move, since the connection owns the source afterwards; the pointer is valid
  // only as long as the connection keeps it.
  TFakeRowSource* raw = source.get();
  connection.RegisterVirtualData(schema, name, std::move(source));
  return raw;
}

// An error class of the tests, to see that the class survives SQLite.
ACCESS_DECLARE_ERROR(EFakeSourceError, Exception);
