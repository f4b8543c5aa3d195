// Commits on disk: a writer killed before any single change to a file
// (database or rollback file) leaves a file that the next open puts back
// into its last committed state; rollback files left over, damaged or not
// applicable.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../MdbTools.h"
#include "JetTestUtil.h"
#include "jet/index/JetCursor.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Files.h"

namespace {

// A table written by the kill-point runs: a text column naming each row
// (indexed where the table has an index), a long-value column, and what
// else a row needs.
struct TKillCase {
  const char* File;
  const char* Table;
  const char* Name;
  const char* Memo;  // nullptr: the table has none
  const char* Key;   // a unique integer column, or nullptr (an AutoNumber key)
  std::vector<std::pair<std::string, TJetValue>> Fixed;
};

void PrintTo(const TKillCase& k, std::ostream* os) { *os << k.File << " " << k.Table; }

// Rows by name -> long value ("" without one): the expected contents after
// a number of commits. Commit c adds T<c>R0..R2 with long values of
// growing size; from the second on it also renames T<c-1>R0 to U<c> with
// a longer value and deletes T<c-1>R1.
using TModel = std::map<std::string, std::string>;

// T<c>R<i>, or U<c> without i.
std::string RowName(char kind, int c, int i = -1) {
  std::string name(1, kind);
  name += std::to_string(c);
  if (i >= 0) {
    name += 'R';
    name += std::to_string(i);
  }
  return name;
}

std::string MemoText(int c, int i) {
  return std::string(static_cast<size_t>(2500 * (i + 1) + c), static_cast<char>('a' + (c * 3 + i) % 26));
}

TModel ModelAfter(int commits, bool memo) {
  TModel m;
  for (int c = 0; c < commits; ++c) {
    for (int i = 0; i < 3; ++i) m[RowName('T', c, i)] = memo ? MemoText(c, i) : "";
    if (c > 0) {
      m.erase(RowName('T', c - 1, 0));
      m.erase(RowName('T', c - 1, 1));
      m[RowName('U', c)] = memo ? MemoText(c, 5) : "";
    }
  }
  return m;
}

bool IsTestRow(const std::string& name) { return !name.empty() && (name[0] == 'T' || name[0] == 'U') && name.size() <= 4; }

TJetRowId FindRow(TJetTable& t, const TKillCase& k, const std::string& name) {
  TJetCursor cursor(t);
  while (cursor.MoveToNextRow())
    if (cursor.GetCurrentValue(t.GetColumn(k.Name)).GetAsString() == name) return cursor.CurrentRowId();
  throw EJetError("no row " + name);
}

TJetColumnSet Image(TJetTable& t, const std::vector<std::pair<std::string, TJetValue>>& values, bool keepOthers) {
  TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(t.Columns.size()));
  for (TJetColumn* c : t.Columns) {
    image.SetName(c->ColumnIndex, c->Name);
    if (keepOthers) image.SetValue(c->ColumnIndex, TJetValue::Keep());
  }
  for (const auto& [name, v] : values) image.SetValueByName(name, v);
  return image;
}

// Commit c of the workload, in one transaction.
void RunCommit(TJetDatabase& db, const TKillCase& k, int c) {
  TJetTable& t = db.GetTable(k.Table);
  db.StartTransaction(1);
  for (int i = 0; i < 3; ++i) {
    auto values = k.Fixed;
    values.push_back({k.Name, TJetValue::Text(jtText, RowName('T', c, i))});
    if (k.Memo) values.push_back({k.Memo, TJetValue::Text(jtMemo, MemoText(c, i))});
    if (k.Key) values.push_back({k.Key, TJetValue::Integer(jtLong, 1000 + 10 * c + i)});
    auto image = Image(t, values, false);
    t.AddRow(image);
  }
  if (c > 0) {
    std::vector<std::pair<std::string, TJetValue>> values{{k.Name, TJetValue::Text(jtText, RowName('U', c))}};
    if (k.Memo) values.push_back({k.Memo, TJetValue::Text(jtMemo, MemoText(c, 5))});
    auto update = Image(t, values, true);
    t.UpdateRow(FindRow(t, k, RowName('T', c - 1, 0)), update);
    t.DeleteRow(FindRow(t, k, RowName('T', c - 1, 1)));
  }
  db.Commit();
}

// The test rows of the file as the module reads it, after checking that
// the table's stored row count agrees and, with structure, that the
// structure check (jet-check's) passes. The module opens the file as a
// writer, which applies a rollback file left beside it first.
TModel Contents(const std::string& path, const TKillCase& k, const std::string& context, bool structure) {
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable(k.Table);
  TModel seen;
  int32_t rows = 0;
  TJetCursor cursor(t);
  while (cursor.MoveToNextRow()) {
    ++rows;
    std::string name = cursor.GetCurrentValue(t.GetColumn(k.Name)).GetAsString();
    if (!IsTestRow(name)) continue;
    EXPECT_EQ(seen.count(name), 0u) << context << " " << name;
    seen[name] = k.Memo ? cursor.GetCurrentValue(t.GetColumn(k.Memo)).GetAsString() : "";
  }
  EXPECT_EQ(rows, t.RowCount) << context;
  if (structure) ExpectStructureClean(db, context);
  return seen;
}

// mdb-export reads the table, with the test rows of the model and no other.
void ExpectExported(const std::string& path, const TKillCase& k, const TModel& model, const std::string& context) {
  std::string exported = RunMdbExport(path, k.Table);
  EXPECT_FALSE(exported.empty()) << context;
  for (int c = 0; c < 3; ++c) {
    for (int i = -1; i < 3; ++i) {
      std::string name = RowName(i < 0 ? 'U' : 'T', c, i);
      EXPECT_EQ(exported.find("\"" + name + "\"") != std::string::npos, model.count(name) != 0) << context << " " << name;
    }
  }
}

std::string RollbackOf(const std::string& path) { return TJetPageChannel::RollbackFileName(path); }

// Runs f in a child process; returns its wait status.
int InChild(const std::function<void()>& f) {
  pid_t child = ::fork();
  if (child == 0) {
    try {
      f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

bool KilledBySignal(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

class JetCommitKillPoints : public testing::TestWithParam<TKillCase> {};

TEST_P(JetCommitKillPoints, EveryKillPointLeavesTheLastCommittedState) {
  const TKillCase& k = GetParam();
  const int commits = 2;
  const std::string path = (TempDir() / (std::string("kill-") + k.File)).string();
  const auto original = ReadAll(DataFile(k.File));
  auto fresh = [&] { WriteTemp(std::filesystem::path(path).filename().string(), original); };

  // A run without a kill point: the changes each commit ends after, and
  // the file after each commit.
  fresh();
  std::vector<int64_t> endsAt;
  std::vector<std::vector<uint8_t>> states{original};
  {
    SetFileWriteKillPoint(0);
    TJetDatabase db;
    db.Open(path, false, false);
    for (int c = 0; c < commits; ++c) {
      RunCommit(db, k, c);
      endsAt.push_back(FileWriteCount());
      states.push_back(ReadAll(path));
    }
  }
  EXPECT_FALSE(FileExists(RollbackOf(path)));
  for (int c = 0; c <= commits; ++c) {
    std::string state = WriteTemp("state.bin", states[static_cast<size_t>(c)]);
    std::string context = "after commit " + std::to_string(c);
    TModel model = ModelAfter(c, k.Memo != nullptr);
    EXPECT_TRUE(Contents(state, k, context, true) == model) << context;
    ExpectExported(state, k, model, context);
  }

  for (int64_t K = 1; K <= endsAt.back(); ++K) {
    fresh();
    int status = InChild([&] {
      SetFileWriteKillPoint(K);
      TJetDatabase db;
      db.Open(path, false, false);
      for (int c = 0; c < commits; ++c) RunCommit(db, k, c);
    });
    ASSERT_TRUE(KilledBySignal(status)) << "kill point " << K << " status " << status;
    // Commits that ended before the kill point are whole; the one it cut
    // is whole or absent.
    int done = static_cast<int>(std::count_if(endsAt.begin(), endsAt.end(), [&](int64_t e) { return e < K; }));
    std::string context = std::string(k.File) + " killed before change " + std::to_string(K);
    // The module's open puts the file back: then it has the same bytes as
    // the state after the last commit or after the one cut, so what the
    // structure check and mdb-export found in that state above holds for it.
    TModel seen = Contents(path, k, context, false);
    EXPECT_FALSE(FileExists(RollbackOf(path))) << context;
    auto bytes = ReadAll(path);
    bool whole = done < commits && bytes == states[static_cast<size_t>(done + 1)];
    EXPECT_TRUE(whole || bytes == states[static_cast<size_t>(done)])
        << context << ": " << done << " commits done, the file matches no committed state";
    TModel model = ModelAfter(done + (whole ? 1 : 0), k.Memo != nullptr);
    EXPECT_TRUE(seen == model) << context;
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, JetCommitKillPoints,
    testing::Values(TKillCase{"jet3-northwind.mdb", "Employees", "LastName", "Notes", nullptr,
                              {{"FirstName", TJetValue::Text(jtText, "F")}}},
                    TKillCase{"jet4-index.mdb", "Table1", "data", nullptr, "id",
                              {{"otherfk1", TJetValue::Integer(jtLong, 1)},
                               {"otherfk2", TJetValue::Integer(jtLong, 11)},
                               {"otherfk3", TJetValue::Integer(jtLong, 0)}}},
                    TKillCase{"jet4-datetest.mdb", "DateTest", "ShortTextCol", "LongTextCol", "IDCol", {}},
                    TKillCase{"ace14-names.accdb", "keyed", "code", "memo", "id", {}}),
    [](const testing::TestParamInfo<TKillCase>& info) {
      std::string name = info.param.File;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A copy of jet4-datetest.mdb whose writer was killed right after the
// first page write of a commit: the file is torn, and a valid rollback file
// lies beside it. Changes before that page: the rollback file created,
// written and flushed, its folder flushed.
std::string TornCopy(const std::string& name) {
  const TKillCase k{"jet4-datetest.mdb", "DateTest", "ShortTextCol", "LongTextCol", "IDCol", {}};
  std::string path = WriteTemp(name, ReadAll(DataFile(k.File)));
  int status = InChild([&] {
    SetFileWriteKillPoint(6);
    TJetDatabase db;
    db.Open(path, false, false);
    RunCommit(db, k, 0);
  });
  EXPECT_TRUE(KilledBySignal(status));
  EXPECT_TRUE(FileExists(RollbackOf(path)));
  EXPECT_NE(ReadAll(path), ReadAll(DataFile(k.File)));
  return path;
}

TEST(JetCommit, ALeftRollbackFileIsAppliedByEveryOpenerThatCanWrite) {
  const auto original = ReadAll(DataFile("jet4-datetest.mdb"));
  struct {
    bool ReadOnly, Exclusive;
  } modes[] = {{false, false}, {true, false}, {true, true}};
  for (auto m : modes) {
    std::string path = TornCopy("torn.mdb");
    TJetDatabase db;
    db.Open(path, m.ReadOnly, m.Exclusive);
    EXPECT_EQ(ReadAll(path), original) << m.ReadOnly << m.Exclusive;
    EXPECT_FALSE(FileExists(RollbackOf(path)));
    EXPECT_EQ(db.GetTable("DateTest").RowCount, 6);
  }
}

TEST(JetCommit, AReaderThatCannotWriteTheFileRefusesItAndChangesNothing) {
  std::string path = TornCopy("refused.mdb");
  const auto torn = ReadAll(path), saved = ReadAll(RollbackOf(path));
  int status = InChild([&] {
    // Root may write any file: the child gives up root first.
    if (::geteuid() == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) throw std::runtime_error("cannot leave root");
    } else if (::chmod(path.c_str(), 0444) != 0) {
      throw std::runtime_error("cannot make the file read-only");
    }
    try {
      TJetDatabase db;
      db.Open(path, true, false);
    } catch (const EJetError& e) {
      if (e.Message() == "Unfinished commit: the rollback file \"" + RollbackOf(path) +
                             "\" must first be applied by a connection that can write the database file")
        return;
      throw;
    }
    throw std::runtime_error("the torn file was opened");
  });
  ::chmod(path.c_str(), 0644);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadAll(path), torn);
  EXPECT_EQ(ReadAll(RollbackOf(path)), saved);
  TJetDatabase db;
  db.Open(path, false, false);  // a writer puts it back
  EXPECT_EQ(ReadAll(path), ReadAll(DataFile("jet4-datetest.mdb")));
}

TEST(JetCommit, AnIncompleteOrDamagedRollbackFileIsIgnoredAndAWriterRemovesIt) {
  std::string path = TornCopy("ignored.mdb");
  const std::string rollback = RollbackOf(path);
  const auto saved = ReadAll(rollback);
  const auto original = ReadAll(DataFile("jet4-datetest.mdb"));
  ASSERT_GT(saved.size(), 4096u + 40u);
  auto changed = [&](size_t at) {
    auto bytes = saved;
    bytes[at] ^= 1;
    return bytes;
  };
  struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"empty", {}},
      {"header only", std::vector<uint8_t>(saved.begin(), saved.begin() + 40)},
      {"cut by one byte", std::vector<uint8_t>(saved.begin(), saved.end() - 1)},
      {"one image byte changed", changed(saved.size() - 100)},
      {"page size changed", changed(13)},
      {"magic cleared (a finished commit)", [&] {
         auto bytes = saved;
         std::fill(bytes.begin(), bytes.begin() + 8, 0);
         return bytes;
       }()},
  };
  // A rollback file that is not whole was being written when the writer
  // stopped, so no page of the file had changed yet.
  WriteTemp("ignored.mdb", original);
  for (const auto& c : cases) {
    WriteTemp(std::filesystem::path(rollback).filename().string(), c.Bytes);
    {
      TJetDatabase reader;
      reader.Open(path, true, false);
      EXPECT_EQ(reader.GetTable("DateTest").RowCount, 6) << c.Name;
    }
    EXPECT_TRUE(FileExists(rollback)) << c.Name;  // a reader leaves it
    {
      TJetDatabase writer;
      writer.Open(path, false, false);
    }
    EXPECT_FALSE(FileExists(rollback)) << c.Name;
    EXPECT_EQ(ReadAll(path), original) << c.Name;
  }
}

}  // namespace
