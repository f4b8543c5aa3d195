// The entry table, the error class and the SQLite lexer.
#include <gtest/gtest.h>

#include "sqlite_bridge/LiteCallVirtual.h"
#include "sqlite_bridge/LiteErrorVirtual.h"
#include "sqlite_bridge/LiteParserVirtual.h"

// A new table holds callable stubs instead of null pointers, so a call made before Load ends in an
// Exception and not in a crash.
TEST(LiteCall, StubsRaiseUntilLoaded) {
  TSQLite3API api;
  EXPECT_FALSE(api.GetLoaded());
  EXPECT_TRUE(TSQLite3API::IsStub(api.sqlite3_libversion));
  EXPECT_FALSE(api.HasColumnMetadata());
  try {
    api.sqlite3_libversion();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "SQLite function is not linked");
  }
  // Variadic entries have a stub too.
  EXPECT_THROW(api.sqlite3_vtab_config(nullptr, 0), Exception);
  // A stub's exception is no SQLite error and leaves the last code at 0.
  EXPECT_EQ(api.GetLastExtendedErrorCode(), 0);
}

TEST(LiteCall, DirectAndLibraryModes) {
  TSQLite3API direct;
  direct.SetDirect(true);
  direct.Load();
  direct.Load();  // loading twice changes nothing
  EXPECT_TRUE(direct.GetLoaded());
  EXPECT_TRUE(direct.HasColumnMetadata());
  // Direct mode uses the SQLite linked into this test, hence the equal version numbers.
  EXPECT_EQ(direct.sqlite3_libversion_number(), sqlite3_libversion_number());

  TSQLite3API library;
  library.SetLibraryName("libsqlite3-missing.so.9");
  try {
    library.Load();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot load client library: libsqlite3-missing.so.9");
  }
  EXPECT_FALSE(library.GetLoaded());
  library.SetLibraryName("");
  library.Load();
  // The object that failed to load can load again, and then reports the name of the library it
  // uses.
  EXPECT_EQ(library.GetLibraryName(), "libsqlite3.so.0");
  EXPECT_NE(library.GetLibraryHandle(), nullptr);
  EXPECT_STREQ(library.sqlite3_libversion(), sqlite3_libversion());
  library.Unload();
  EXPECT_FALSE(library.GetLoaded());
  EXPECT_EQ(library.GetLibraryHandle(), nullptr);
}

TEST(LiteCall, AssignCopiesHandleOnlyFromFullTable) {
  TSQLite3API source;
  source.SetDirect(true);
  source.Load();
  // A made-up address: it is copied and compared but not passed to SQLite, and is cleared again
  // before source goes out of scope.
  source.DatabaseHandle = reinterpret_cast<sqlite3*>(0x10);
  TSQLite3API target;
  target.Assign(source);
  EXPECT_EQ(target.DatabaseHandle, source.DatabaseHandle);
  EXPECT_FALSE(TSQLite3API::IsStub(target.sqlite3_step));
  TSQLite3API other;
  // A plain TCustomSQLite3API brings no database handle, so the target's stays null.
  other.Assign(static_cast<const TCustomSQLite3API&>(TCustomSQLite3API()));
  EXPECT_EQ(other.DatabaseHandle, nullptr);
  source.DatabaseHandle = nullptr;
}

// Covers a primary code, an unassigned one, an extended one (516 is 4 + 2 * 256) and a status that
// is no error. The trailing space in the first text is expected.
TEST(LiteCall, ErrorTexts) {
  EXPECT_EQ(TSQLite3API::GetErrorText(16), "Database is empty ");
  EXPECT_EQ(TSQLite3API::GetErrorText(27), "Unknown error");
  EXPECT_EQ(TSQLite3API::GetErrorText(516), "SQLite extended error: SQLITE_ABORT_ROLLBACK");
  EXPECT_EQ(TSQLite3API::GetErrorText(101), "sqlite3_step() has finished executing");
}

TEST(LiteError, KeyViolationByPrimaryCode) {
  // 2067 is 19 + 8 * 256, so its low byte is the constraint code 19.
  EXPECT_TRUE(ESQLiteError(2067, "UNIQUE constraint failed").IsKeyViolation());
  EXPECT_TRUE(ESQLiteError(19, "x").IsKeyViolation());
  // 27 has every bit of 19 set, yet is no constraint error.
  EXPECT_FALSE(ESQLiteError(27, "x").IsKeyViolation());
  EXPECT_EQ(ESQLiteError(6, "locked").ErrorCode, 6);
}

TEST(LiteParser, QuotedNamesAndKeywords) {
  struct Case {
    const char* Sql;
    int Code;
    const char* Text;
  } cases[] = {
      {"[my col]", lkIdentifier, "[my col]"}, {"`my col`", lkIdentifier, "`my col`"},
      {"\"a b\"", lkIdentifier, "\"a b\""},  {"PRAGMA", lxPRAGMA, "PRAGMA"},
      {"drop", lxDROP, "DROP"},              {"create", lxCREATE, "CREATE"},
  };
  // Quoted names keep their quotes, while keywords come back in upper case however they were
  // written.
  for (const auto& c : cases) {
    auto p = TLiteParser::Class().Create(c.Sql);
    std::string text;
    EXPECT_EQ(p->GetNext(text), c.Code) << c.Sql;
    EXPECT_EQ(text, c.Text) << c.Sql;
  }
  // The base parser reads DROP as an ordinary identifier, so the keyword comes from the SQLite
  // lexer.
  auto base = TSQLParser::Class().Create("DROP");
  std::string text;
  EXPECT_EQ(base->GetNext(text), lkIdentifier);
}

// Semicolons inside a literal or parentheses do not split. Four remain at top level, but the piece
// holding just a comment is dropped, which leaves three statements. Text keeps its outer spaces,
// while FirstWord is put in upper case.
TEST(LiteParser, SplitsStatementsAtTopLevel) {
  auto parts = SplitLiteStatements("SELECT 1; /* x */ drop table t; select ';' , (1;2) ;  -- only\n ;");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].FirstWord, "SELECT");
  EXPECT_EQ(parts[0].Text, "SELECT 1");
  EXPECT_EQ(parts[1].FirstWord, "DROP");
  EXPECT_EQ(parts[2].FirstWord, "SELECT");
  EXPECT_EQ(parts[2].Text, " select ';' , (1;2) ");
}
