// Commits on disk: a writer killed before any single change to a file
// (database or rollback file) leaves a file that the next open puts back
// into its last committed state; rollback files left over, damaged or not
// applicable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>
#include <sched.h>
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

// Commit c of the workload, in one transaction. Gathered: the deletes of a
// commit go out together (TJetTable::DeleteRows), and from commit 2 on
// they take U<c-1> too.
void RunCommit(TJetDatabase& db, const TKillCase& k, int c, bool gathered = false) {
  TJetTable& t = db.GetTable(k.Table);
  db.StartTransaction(1);
  for (int i = 0; i < 3; ++i) {
    auto values = k.Fixed;
    values.push_back({k.Name, TJetValue::Text(jtText, RowName('T', c, i))});
    if (k.Memo) values.push_back({k.Memo, TJetValue::Text(jtMemo, MemoText(c, i))});
    if (k.Key) values.push_back({k.Key, TJetValue::Integer(jtLong, 1000 + 10 * c + i)});
    auto image = RowImage(t, values, false);
    t.AddRow(image);
  }
  if (c > 0) {
    std::vector<std::pair<std::string, TJetValue>> values{{k.Name, TJetValue::Text(jtText, RowName('U', c))}};
    if (k.Memo) values.push_back({k.Memo, TJetValue::Text(jtMemo, MemoText(c, 5))});
    auto update = RowImage(t, values, true);
    t.UpdateRow(FindRow(t, k, RowName('T', c - 1, 0)), update);
    if (!gathered) {
      t.DeleteRow(FindRow(t, k, RowName('T', c - 1, 1)));
    } else {
      std::vector<TJetRowId> rows{FindRow(t, k, RowName('T', c - 1, 1))};
      if (c > 1) rows.push_back(FindRow(t, k, RowName('U', c - 1)));
      t.DeleteRows(rows);
    }
  }
  db.Commit();
}

// The test rows as the open database reads them; a row count that
// disagrees with the table's, or a test row read twice, is a failure.
TModel RowsOf(TJetDatabase& db, const TKillCase& k, const std::string& context) {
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
  return seen;
}

// The test rows of the file as the module reads it, after checking that
// the table's stored row count agrees and, with structure, that the
// structure check (jet-check's) passes. The module opens the file as a
// writer, which applies a rollback file left beside it first.
TModel Contents(const std::string& path, const TKillCase& k, const std::string& context, bool structure) {
  TJetDatabase db;
  db.Open(path, false, false);
  TModel seen = RowsOf(db, k, context);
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

// The message of opening the file, or "" when it opens.
std::string OpenError(const std::string& path, bool readOnly) {
  try {
    TJetDatabase db;
    db.Open(path, readOnly, false);
  } catch (const EJetError& e) {
    return e.Message();
  }
  return std::string();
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

const TKillCase KillCases[] = {
    {"jet3-northwind.mdb", "Employees", "LastName", "Notes", nullptr, {{"FirstName", TJetValue::Text(jtText, "F")}}},
    {"jet4-index.mdb", "Table1", "data", nullptr, "id",
     {{"otherfk1", TJetValue::Integer(jtLong, 1)},
      {"otherfk2", TJetValue::Integer(jtLong, 11)},
      {"otherfk3", TJetValue::Integer(jtLong, 0)}}},
    {"jet4-datetest.mdb", "DateTest", "ShortTextCol", "LongTextCol", "IDCol", {}},
    {"ace14-names.accdb", "keyed", "code", "memo", "id", {}},
};

std::string KillCaseName(const testing::TestParamInfo<TKillCase>& info) {
  std::string name = info.param.File;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Formats, JetCommitKillPoints, testing::ValuesIn(KillCases), KillCaseName);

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

// Between two transactions another program replaces the file (a copy
// renamed over it) or writes it in place: the next write operation is
// refused at its start, naming the file and what happened, before a row
// is written, and so is every later one.
TEST(JetCommit, AWriteOperationStartsOnlyOnTheFileAsTheConnectionLeftIt) {
  const TKillCase& k = KillCases[2];
  const auto original = ReadAll(DataFile(k.File));
  struct {
    const char* Change;
    std::function<void(const std::string&)> Replace;
  } cases[] = {
      {"replaced or removed",
       [&](const std::string& path) { std::filesystem::rename(WriteTemp("staged.mdb", original), path); }},
      {"changed by another program",
       [&](const std::string& path) {
         std::ofstream(path, std::ios::binary | std::ios::trunc)
             .write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
       }},
  };
  for (const auto& c : cases) {
    const std::string path = WriteTemp("started.mdb", original);
    TJetDatabase db;
    db.Open(path, false, false);
    RunCommit(db, k, 0);
    c.Replace(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        db.StartTransaction(1);
        ADD_FAILURE() << c.Change << ": a write operation started";
        db.Rollback();
      } catch (const EJetError& e) {
        EXPECT_NE(e.Message().find("\"" + path + "\" was " + c.Change), std::string::npos) << e.Message();
      }
    }
    EXPECT_TRUE(ReadAll(path) == original) << c.Change;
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
                             "\" cannot be applied: this process cannot write the database file \"" + path +
                             "\"; a connection that can write it must apply it first")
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

// Read-only opens of several processes at once over a commit cut short:
// one puts it back (holding the file alone meanwhile), the others wait for
// it, or each other, and every one opens the file as it was before.
TEST(JetCommit, ReadOnlyOpensAtOnceOverACommitCutShortAllOpen) {
  const auto original = ReadAll(DataFile("jet4-datetest.mdb"));
  const int rounds = 10, openers = 4;
  for (int round = 0; round < rounds; ++round) {
    const std::string path = TornCopy("race.mdb");
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < openers; ++i) {
      pid_t child = ::fork();
      if (child == 0) {
        ::close(go[1]);
        char c;
        // Every opener starts when the pipe closes.
        while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        try {
          TJetDatabase db;
          db.Open(path, true, false);
          ::_exit(db.GetTable("DateTest").RowCount == 6 ? 0 : 2);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "round %d, opener %d: %s\n", round, i, e.what());
          ::_exit(3);
        }
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
    }
    EXPECT_TRUE(ReadAll(path) == original) << "round " << round;
    EXPECT_FALSE(FileExists(RollbackOf(path))) << "round " << round;
    if (HasFailure()) break;
  }

  // The same in a fixed order: one opener held at a step of putting the
  // commit back while a second opens. Held with the pages put back and
  // the rollback file there, the second finds the file locked and waits
  // (the test lets the first go once the second has found it locked twice,
  // by which an open that does not wait has given up); held after the
  // removal, the second opens at once beside it.
  using TStep = TJetDatabase::TRecoveryStep;
  for (TStep heldAt : {TStep::PutBack, TStep::Removed}) {
    const std::string context = heldAt == TStep::PutBack ? "held with the pages put back" : "held after the removal";
    const std::string path = TornCopy("ordered.mdb");
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The exit status of a child that opens the file read-only.
    auto openAndCount = [&path, &context] {
      try {
        TJetDatabase db;
        db.Open(path, true, false);
        return db.GetTable("DateTest").RowCount == 6 ? 0 : 2;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", context.c_str(), e.what());
        return 3;
      }
    };
    pid_t first = ::fork();
    if (first == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      TJetDatabase::RecoveryHook = [&](TStep step) {
        if (step != heldAt) return;
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
        }
      };
      ::_exit(openAndCount());
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << context;
    int locked[2];
    ASSERT_EQ(::pipe(locked), 0);
    pid_t second = ::fork();
    if (second == 0) {
      ::close(locked[0]);
      ::close(release[1]);
      TJetDatabase::RecoveryHook = [&](TStep step) {
        char one = 1;
        if (step == TStep::Locked) (void)!::write(locked[1], &one, 1);
      };
      ::_exit(openAndCount());
    }
    ::close(locked[1]);
    int status = 0;
    if (heldAt == TStep::PutBack) {
      // Two lockouts, or the second's end.
      for (int seen = 0; seen < 2 && ::read(locked[0], &c, 1) == 1; ++seen) {
      }
      ::close(release[1]);
      ::waitpid(second, &status, 0);
    } else {
      ::waitpid(second, &status, 0);
      ::close(release[1]);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << context << ": the second open failed";
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << context << ": the first open failed";
    ::close(ready[0]);
    ::close(locked[0]);
    EXPECT_TRUE(ReadAll(path) == original) << context;
    EXPECT_FALSE(FileExists(RollbackOf(path))) << context;
  }
}

// Sixteen read-only opens at once over a commit cut short, all on one CPU:
// one puts the commit back, once, while the others wait for it holding no
// lock on the file; every one opens the file as it was before.
TEST(JetCommit, SixteenReadOnlyOpensOnOneCpuPutTheCommitBackOnce) {
  const auto original = ReadAll(DataFile("jet4-datetest.mdb"));
  const std::string path = TornCopy("sixteen.mdb");
  int go[2], putBack[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(putBack), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 16; ++i) {
    pid_t child = ::fork();
    if (child == 0) {
      ::close(go[1]);
      ::close(putBack[0]);
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(0, &one);
      (void)::sched_setaffinity(0, sizeof one, &one);
      TJetDatabase::RecoveryHook = [&](TJetDatabase::TRecoveryStep step) {
        char c = 1;
        if (step == TJetDatabase::TRecoveryStep::PutBack) (void)!::write(putBack[1], &c, 1);
      };
      char c;
      while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      try {
        TJetDatabase db;
        db.Open(path, true, false);
        ::_exit(db.GetTable("DateTest").RowCount == 6 ? 0 : 2);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "opener %d: %s\n", i, e.what());
        ::_exit(3);
      }
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);
  ::close(putBack[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  int putBacks = 0;
  char c;
  while (::read(putBack[0], &c, 1) == 1) ++putBacks;
  ::close(putBack[0]);
  EXPECT_EQ(putBacks, 1);
  EXPECT_TRUE(ReadAll(path) == original);
  EXPECT_FALSE(FileExists(RollbackOf(path)));
}

// An open that found the commit unfinished, while another put it back
// before it could take the file alone, finds nothing to do and never keeps
// the file from a reader that comes meanwhile: that reader finds no
// rollback file to tell it why the file is locked, and would give up.
TEST(JetCommit, AnOpenThatFindsTheCommitPutBackMeanwhileKeepsNoReaderOut) {
  using TStep = TJetDatabase::TRecoveryStep;
  const auto original = ReadAll(DataFile("jet4-datetest.mdb"));
  const std::string path = TornCopy("late.mdb");
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  auto openAndCount = [&path](const char* who) {
    try {
      TJetDatabase db;
      db.Open(path, true, false);
      return db.GetTable("DateTest").RowCount == 6 ? 0 : 2;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", who, e.what());
      return 3;
    }
  };
  pid_t late = ::fork();
  if (late == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    // Held where it found the commit unfinished, and wherever it holds the
    // file after a recovery of its own.
    TJetDatabase::RecoveryHook = [&](TStep step) {
      if (step != TStep::Found && step != TStep::PutBack && step != TStep::Removed) return;
      char c = 1;
      (void)!::write(ready[1], &c, 1);
      while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
    };
    ::_exit(openAndCount("the late open"));
  }
  ::close(ready[1]);
  ::close(release[0]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // Meanwhile this process puts the commit back.
  EXPECT_EQ(openAndCount("the open that puts the commit back"), 0);
  ASSERT_FALSE(FileExists(RollbackOf(path)));
  c = 1;
  ASSERT_EQ(::write(release[1], &c, 1), 1);
  // The late open goes on: to its end, or to a hold at a step of a
  // recovery of its own.
  const bool heldAgain = ::read(ready[0], &c, 1) == 1;
  EXPECT_FALSE(heldAgain) << "the late open put back a commit already put back";
  EXPECT_EQ(openAndCount("a reader coming meanwhile"), 0);
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(late, &status, 0), late);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(ready[0]);
  EXPECT_TRUE(ReadAll(path) == original);
  EXPECT_FALSE(FileExists(RollbackOf(path)));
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

// A statement's commit is checked before it is made (SQLite's sync, then
// its commit): the check takes the rollback file's name, making the file
// there when the name is free, so that whatever comes to stand at the name
// afterwards cannot refuse the commit that follows; what stands there
// before the check refuses it, the write operation kept for a retry.
TEST(JetCommit, TheCommitCheckTakesTheRollbackFilesName) {
  const std::string path = WriteTemp("checked.mdb", ReadAll(DataFile("jet4-datetest.mdb")));
  const std::string rollback = RollbackOf(path);
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("DateTest");
  auto add = [&](const char* text) {
    db.StartStatement();
    auto image = RowImage(t, {{"ShortTextCol", TJetValue::Text(jtText, text)}}, false);
    t.AddRow(image);
  };
  // Taken before the check: refused, nothing written, the rows kept.
  add("a");
  ASSERT_EQ(::mkdir(rollback.c_str(), 0700), 0);
  try {
    db.CheckStatementCommit();
    ADD_FAILURE() << "a folder at the name did not refuse the commit";
  } catch (const EJetError& e) {
    EXPECT_NE(e.Message().find("the commit is refused and neither file was changed"), std::string::npos)
        << e.Message();
  }
  EXPECT_TRUE(db.InTransaction());
  ASSERT_EQ(::rmdir(rollback.c_str()), 0);
  // Free at the check: the file is made there, and taking the name away
  // then (the file removed, a folder put there) does not refuse the commit.
  db.CheckStatementCommit();
  EXPECT_TRUE(FileExists(rollback));
  ASSERT_EQ(::unlink(rollback.c_str()), 0);
  ASSERT_EQ(::mkdir(rollback.c_str(), 0700), 0);
  db.CommitStatement();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_TRUE(db.FailedCommit().empty());
  ASSERT_EQ(::rmdir(rollback.c_str()), 0);
  // The next commit makes the file anew.
  add("b");
  db.CheckStatementCommit();
  db.CommitStatement();
  db.Close();
  TJetDatabase reader;
  reader.Open(path, true, false);
  EXPECT_EQ(reader.GetTable("DateTest").RowCount, 8);
}

// ---------------------------------------------------------------------------
// Power losses: the file changes of commits are recorded, and the disk a
// power loss at any point could leave is rebuilt from them.

// The changes a writer made to its files, in order.
using TChangeLog = std::vector<TFileChange>;

std::string BaseName(const std::string& name) { return std::filesystem::path(name).filename().string(); }

// What a disk holds for one folder: per file (by name) what reached the
// disk for sure and what was only handed to the system since the file's
// last flush; per name the file it named at the folder's last flush, and
// the one it names now.
class TDisk {
public:
  enum TLoss { Lost, Applied, Torn };
  // Torn: whether sector `sector` of change `change` (a write, or for a
  // size change sector 0) reached the disk; first and count the sectors
  // the change covers.
  using TPattern = std::function<bool(size_t change, int64_t sector, int64_t first, int64_t count)>;

  explicit TDisk(const std::map<std::string, std::vector<uint8_t>>& files) {
    for (const auto& [name, bytes] : files) {
      FFiles.push_back({bytes, {}});
      FFlushedNames[name] = FNames[name] = FFiles.size() - 1;
    }
  }

  void Apply(const TFileChange& c) {
    const std::string name = BaseName(c.Name);
    switch (c.Kind) {
      case TFileChange::Created:
        if (FNames.count(name)) {
          FFiles[FNames[name]].Pending.push_back(&Emptied);
        } else {
          FFiles.push_back({{}, {}});
          FNames[name] = FFiles.size() - 1;
        }
        break;
      case TFileChange::Written:
      case TFileChange::SizeSet:
        FFiles[FNames.at(name)].Pending.push_back(&c);
        break;
      case TFileChange::Flushed: {
        TFileState& f = FFiles[FNames.at(name)];
        for (const TFileChange* p : f.Pending) Change(f.Durable, *p, [](int64_t) { return true; });
        f.Pending.clear();
        break;
      }
      case TFileChange::Removed:
        FNames.erase(name);
        break;
      case TFileChange::FolderFlushed:
        FFlushedNames = FNames;
        break;
    }
  }

  // The files after a power loss: writes not flushed lost, applied or
  // torn; the folder's entries as last flushed (or, with Applied, as they
  // are).
  std::map<std::string, std::vector<uint8_t>> Files(TLoss loss, const TPattern& torn) const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& [name, i] : loss == Applied ? FNames : FFlushedNames) {
      const TFileState& f = FFiles[i];
      std::vector<uint8_t> bytes = f.Durable;
      for (size_t j = 0; j < f.Pending.size() && loss != Lost; ++j) {
        const TFileChange& c = *f.Pending[j];
        const int64_t first = c.Kind == TFileChange::Written ? c.Offset / Sector : 0;
        const int64_t end = c.Offset + static_cast<int64_t>(c.Bytes.size());
        const int64_t count = c.Kind == TFileChange::Written ? (end + Sector - 1) / Sector - first : 1;
        Change(bytes, c, [&](int64_t sector) { return loss == Applied || torn(j, sector, first, count); });
      }
      files[name] = std::move(bytes);
    }
    return files;
  }

private:
  static constexpr int64_t Sector = 512;
  struct TFileState {
    std::vector<uint8_t> Durable;
    std::vector<const TFileChange*> Pending;
  };
  std::vector<TFileState> FFiles;
  std::map<std::string, size_t> FNames, FFlushedNames;
  // A file of that name created again is emptied.
  static inline const TFileChange Emptied{TFileChange::SizeSet, "", 0, {}};

  // Applies the sectors of a change that `keep` lets through.
  static void Change(std::vector<uint8_t>& bytes, const TFileChange& c, const std::function<bool(int64_t)>& keep) {
    if (c.Kind == TFileChange::SizeSet) {
      if (keep(0)) bytes.resize(static_cast<size_t>(c.Offset));
      return;
    }
    const int64_t end = c.Offset + static_cast<int64_t>(c.Bytes.size());
    for (int64_t at = c.Offset; at < end;) {
      const int64_t upTo = std::min(end, (at / Sector + 1) * Sector);
      if (keep(at / Sector)) {
        if (bytes.size() < static_cast<size_t>(upTo)) bytes.resize(static_cast<size_t>(upTo));
        std::copy(c.Bytes.begin() + (at - c.Offset), c.Bytes.begin() + (upTo - c.Offset), bytes.begin() + at);
      }
      at = upTo;
    }
  }
};

// Runs commits 0..commits-1 of the workload on a fresh copy at path, then
// closes the file, recording every file change; gives the log, the length
// the log had when each commit returned, and the file after each commit
// (states[0] the file before).
struct TRecording {
  TChangeLog Log;
  std::vector<size_t> Returned;
  std::vector<std::vector<uint8_t>> States;
};

TRecording RecordCommits(const TKillCase& k, const std::string& path, int commits) {
  TRecording r;
  r.States.push_back(ReadAll(DataFile(k.File)));
  WriteTemp(BaseName(path), r.States[0]);
  SetFileChangeRecorder([&](const TFileChange& c) { r.Log.push_back(c); });
  try {
    TJetDatabase db;
    db.Open(path, false, false);
    for (int c = 0; c < commits; ++c) {
      RunCommit(db, k, c);
      r.Returned.push_back(r.Log.size());
      r.States.push_back(ReadAll(path));
    }
  } catch (...) {
    SetFileChangeRecorder(nullptr);
    throw;
  }
  SetFileChangeRecorder(nullptr);
  return r;
}

// The rollback file as commit c wrote it (before it was cleared).
std::vector<uint8_t> RollbackWrittenBy(const TRecording& r, const std::string& path, int c) {
  const std::string name = BaseName(RollbackOf(path));
  const size_t from = c == 0 ? 0 : r.Returned[static_cast<size_t>(c - 1)];
  for (size_t i = from; i < r.Returned[static_cast<size_t>(c)]; ++i)
    if (r.Log[i].Kind == TFileChange::Written && BaseName(r.Log[i].Name) == name && r.Log[i].Offset == 0 &&
        r.Log[i].Bytes.size() > 8)
      return r.Log[i].Bytes;
  throw std::runtime_error("no rollback file written");
}

uint64_t HashOf(const std::vector<uint8_t>& bytes) {
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

class JetCommitPowerLoss : public testing::TestWithParam<TKillCase> {};

TEST_P(JetCommitPowerLoss, EveryPowerLossLeavesTheReturnedCommits) {
  const TKillCase& k = GetParam();
  const int commits = 3;
  const std::string path = (TempDir() / (std::string("power-") + k.File)).string();
  const TRecording r = RecordCommits(k, path, commits);
  const std::string dbName = BaseName(path), rollbackName = BaseName(RollbackOf(path));
  EXPECT_FALSE(FileExists(RollbackOf(path)));
  for (int c = 0; c <= commits; ++c) {
    std::string context = "after commit " + std::to_string(c);
    EXPECT_TRUE(Contents(WriteTemp("power-state.bin", r.States[static_cast<size_t>(c)]), k, context, c == commits) ==
                ModelAfter(c, k.Memo != nullptr))
        << context;
  }
  // Per commit: the change before which its first page of the file was
  // written, and the one after which the file was flushed (its commit
  // point: from there it must survive).
  std::vector<size_t> begun, durable;
  for (int c = 0; c < commits; ++c) {
    size_t from = c == 0 ? 0 : r.Returned[static_cast<size_t>(c - 1)], first = SIZE_MAX, flushed = SIZE_MAX;
    for (size_t i = from; i < r.Returned[static_cast<size_t>(c)]; ++i) {
      if (BaseName(r.Log[i].Name) != dbName) continue;
      if (r.Log[i].Kind == TFileChange::Written) first = std::min(first, i);
      if (r.Log[i].Kind == TFileChange::Flushed) flushed = i + 1;
    }
    ASSERT_TRUE(first != SIZE_MAX && flushed != SIZE_MAX) << c;
    begun.push_back(first);
    durable.push_back(flushed);
  }

  // Torn writes: a few sector patterns per point.
  const std::vector<std::pair<const char*, TDisk::TPattern>> patterns = {
      {"odd sectors", [](size_t j, int64_t s, int64_t, int64_t) { return (static_cast<int64_t>(j) + s) % 2 == 1; }},
      {"first half", [](size_t, int64_t s, int64_t first, int64_t count) { return s - first < (count + 1) / 2; }},
      {"random", [](size_t j, int64_t s, int64_t, int64_t) {
         uint64_t h = (j * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(s) * 0xC2B2AE3D27D4EB4Full);
         h ^= h >> 29;
         return (h * 0xFF51AFD7ED558CCDull) >> 63 != 0;
       }},
  };
  const std::string target = (TempDir() / (std::string("lost-") + k.File)).string();
  const std::string targetRollback = RollbackOf(target);
  TDisk disk({{dbName, r.States[0]}});
  std::set<std::tuple<uint64_t, uint64_t, int>> seen;
  int rebuilt = 0;
  for (size_t p = 0; p <= r.Log.size(); ++p) {
    if (p > 0) disk.Apply(r.Log[p - 1]);
    const int done =
        static_cast<int>(std::count_if(r.Returned.begin(), r.Returned.end(), [&](size_t e) { return e <= p; }));
    const size_t d = static_cast<size_t>(done);
    // A commit whose file flush is on the disk is there; one whose first
    // page write is may be; none else.
    const bool mayBeNext = done < commits && p > begun[d];
    const bool mustBeNext = done < commits && p >= durable[d];
    for (size_t v = 0; v < 2 + patterns.size(); ++v) {
      const TDisk::TLoss loss = v == 0 ? TDisk::Lost : v == 1 ? TDisk::Applied : TDisk::Torn;
      auto files = disk.Files(loss, v < 2 ? TDisk::TPattern() : patterns[v - 2].second);
      const bool hasRollback = files.count(rollbackName) != 0;
      // The same disk with the same expectation is reopened once.
      const auto key = std::make_tuple(HashOf(files.at(dbName)), hasRollback ? HashOf(files[rollbackName]) : 0,
                                       done * 4 + mayBeNext * 2 + mustBeNext);
      if (!seen.insert(key).second) continue;
      ++rebuilt;
      const char* how = v == 0 ? "unflushed writes lost" : v == 1 ? "unflushed writes applied" : patterns[v - 2].first;
      std::string context = std::string(k.File) + ": power lost after change " + std::to_string(p) + " of " +
                            std::to_string(r.Log.size()) + ", " + how + ", " + std::to_string(done) +
                            " commits returned";
      WriteTemp(BaseName(target), files.at(dbName));
      if (hasRollback)
        WriteTemp(BaseName(targetRollback), files[rollbackName]);
      else
        std::filesystem::remove(targetRollback);
      try {
        TJetDatabase db;
        db.Open(target, false, false);
      } catch (const std::exception& e) {
        ADD_FAILURE() << context << ": the open failed: " << e.what();
        break;
      }
      EXPECT_FALSE(FileExists(targetRollback)) << context;
      const auto bytes = ReadAll(target);
      if (mustBeNext)
        EXPECT_TRUE(bytes == r.States[d + 1]) << context << ": the commit past its commit point is lost";
      else
        EXPECT_TRUE(bytes == r.States[d] || (mayBeNext && bytes == r.States[d + 1]))
            << context << ": the file matches no returned commit";
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  RecordProperty("power_losses", rebuilt);
}

INSTANTIATE_TEST_SUITE_P(Formats, JetCommitPowerLoss, testing::ValuesIn(KillCases), KillCaseName);

// ---------------------------------------------------------------------------
// A disk that fails from some file call on: a commit that raises is not in
// the file at the next open (unless its error says it may be), and the
// connection that saw it fail reads what the file holds.

// The rollback file's hash (docs/file-format.md, section 10).
uint64_t RollbackHash(const uint8_t* p, size_t count) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < count; i += 8) {
    uint64_t w = 0;
    for (size_t b = 0; b < 8 && i + b < count; ++b) w |= static_cast<uint64_t>(p[i + b]) << (8 * b);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return h ^ count;
}

// True when the rollback file holds the failure mark of its own commit in
// a sector after its header.
bool HasFailureMark(const std::vector<uint8_t>& rollback) {
  if (rollback.size() < 56) return false;
  for (size_t at = 512; at + 512 <= rollback.size(); at += 512) {
    const uint8_t* sector = &rollback[at];
    uint64_t h = RollbackHash(sector, 16), stored = 0;
    for (int i = 0; i < 8; ++i) stored |= static_cast<uint64_t>(sector[16 + i]) << (8 * i);
    if (std::memcmp(sector, "JetFaild", 8) == 0 && std::memcmp(sector + 8, &rollback[48], 8) == 0 && stored == h)
      return true;
  }
  return false;
}

TModel GatheredModelAfter(int commits, bool memo) {
  TModel m = ModelAfter(commits, memo);
  for (int c = 2; c < commits; ++c) m.erase(RowName('U', c - 1));
  return m;
}

struct TFailureCase {
  const char* Name;
  int Error;
  int64_t Count;  // calls that fail; 0: every one from the failure point on
};

class JetCommitFailures : public testing::TestWithParam<TKillCase> {};

TEST_P(JetCommitFailures, ACommitThatRaisesIsNotInTheFileAndTheConnectionReadsTheFile) {
  const TKillCase& k = GetParam();
  const int commits = 3;
  const bool memo = k.Memo != nullptr;
  const std::string path = (TempDir() / (std::string("fail-") + k.File)).string();
  const auto original = ReadAll(DataFile(k.File));
  // The file after each commit, and the file calls the whole run makes.
  std::vector<std::vector<uint8_t>> states{original};
  int64_t calls = 0;
  WriteTemp(BaseName(path), original);
  {
    TJetDatabase db;
    db.Open(path, false, false);
    SetFileFailurePoint(0, 0);
    for (int c = 0; c < commits; ++c) {
      RunCommit(db, k, c, true);
      states.push_back(ReadAll(path));
    }
    calls = FileCallCount();
  }
  const TFailureCase failures[] = {
      {"I/O errors from then on", EIO, 0},
      {"a full disk from then on", ENOSPC, 0},
      // The database file's flush and the first page put back fail: the
      // rollback file's mark is what puts the commit out.
      {"two I/O errors", EIO, 2},
      {"three full-disk errors", ENOSPC, 3},
  };
  int mayKeep = 0, raised = 0;
  for (const TFailureCase& f : failures) {
    for (int64_t n = 1; n <= calls; ++n) {
      const std::string context = std::string(k.File) + ", " + f.Name + " from call " + std::to_string(n);
      WriteTemp(BaseName(path), original);
      int done = 0;
      std::string error;
      TModel seen;
      {
        TJetDatabase db;
        db.Open(path, false, false);
        SetFileFailurePoint(n, f.Error, f.Count);
        for (; done < commits; ++done) {
          try {
            RunCommit(db, k, done, true);
          } catch (const std::exception& e) {
            error = e.what();
            break;
          }
        }
        // The program rolls back while the disk may still fail, then reads.
        try {
          if (db.InTransaction()) db.Rollback();
        } catch (const std::exception&) {
        }
        SetFileFailurePoint(0, 0);
        if (!error.empty()) seen = RowsOf(db, k, context);
      }
      if (error.empty()) continue;
      ++raised;
      const bool mayBeKept = error.find("the next open may find this commit in the file") != std::string::npos;
      mayKeep += mayBeKept;
      // The warning only where the rollback file could not be marked.
      if (mayBeKept) {
        EXPECT_FALSE(FileExists(RollbackOf(path)) && HasFailureMark(ReadAll(RollbackOf(path))))
            << context << ": marked, yet " << error;
      }
      EXPECT_TRUE(seen == GatheredModelAfter(done, memo)) << context << ": the connection reads other rows; " << error;
      // The next open puts the file back where the rollback file says so.
      {
        TJetDatabase db;
        db.Open(path, false, false);
      }
      EXPECT_FALSE(FileExists(RollbackOf(path))) << context;
      const auto bytes = ReadAll(path);
      EXPECT_TRUE(bytes == states[static_cast<size_t>(done)] ||
                  (mayBeKept && bytes == states[static_cast<size_t>(done) + 1]))
          << context << ": commit " << done << " raised (" << error << ") and the file is not as before it";
      if (HasFailure()) return;
    }
  }
  RecordProperty("raised", raised);
  RecordProperty("may_be_kept", mayKeep);
}

INSTANTIATE_TEST_SUITE_P(Formats, JetCommitFailures, testing::ValuesIn(KillCases), KillCaseName);


// The rollback file with the failure mark of a commit that failed and
// could not put the file back, in the sector after its body; torn: one
// byte of the mark not as written.
std::vector<uint8_t> Marked(std::vector<uint8_t> rollback, bool torn = false) {
  const size_t at = (rollback.size() + 511) / 512 * 512;
  rollback.resize(at + 512, 0);
  std::memcpy(&rollback[at], "JetFaild", 8);
  std::copy(rollback.begin() + 48, rollback.begin() + 56, rollback.begin() + static_cast<ptrdiff_t>(at) + 8);
  const uint64_t h = RollbackHash(&rollback[at], 16);
  for (int i = 0; i < 8; ++i) rollback[at + 16 + static_cast<size_t>(i)] = static_cast<uint8_t>(h >> (8 * i));
  if (torn) rollback[at + 12] ^= 0x40;
  return rollback;
}


// A rollback file beside a file it was not written for, or for an earlier
// state of it, or damaged: the open refuses where putting it back could
// undo or corrupt committed work, changing neither file; where the file
// holds a committed state as it is, the rollback file is removed.
TEST(JetCommit, ARollbackFileIsAppliedOnlyWhereItsCommitWasCutShort) {
  const TKillCase& k = KillCases[1];  // jet4-index.mdb, Table1
  const TRecording r = RecordCommits(k, (TempDir() / "recorded.mdb").string(), 3);
  const std::string recorded = (TempDir() / "recorded.mdb").string();
  // After commit 0, a commit that writes other pages only: a row of Table3
  // renamed in place.
  const std::string later = WriteTemp("later.mdb", r.States[1]);
  {
    TJetDatabase db;
    db.Open(later, false, false);
    TJetTable& t = db.GetTable("Table3");
    db.StartTransaction(1);
    TJetCursor cursor(t);
    while (cursor.MoveToNextRow())
      if (cursor.GetCurrentValue(t.GetColumn("data")).GetAsString() == "bar10") break;
    auto image = RowImage(t, {{"data", TJetValue::Text(jtText, "baz10")}}, true);
    t.UpdateRow(cursor.CurrentRowId(), image);
    db.Commit();
  }
  const auto otherPages = ReadAll(later);
  {
    // The later commit kept the size and left commit 0's pages alone.
    const size_t pageSize = 4096;
    ASSERT_EQ(otherPages.size(), r.States[1].size());
    bool changedAny = false;
    for (size_t at = 0; at < otherPages.size(); at += pageSize) {
      auto page = [&](const std::vector<uint8_t>& b) {
        return std::vector<uint8_t>(b.begin() + at, b.begin() + at + pageSize);
      };
      if (page(otherPages) == page(r.States[1])) continue;
      changedAny = true;
      ASSERT_TRUE(at >= r.States[0].size() || page(r.States[0]) == page(r.States[1])) << "page " << at / pageSize;
    }
    ASSERT_TRUE(changedAny);
  }
  const std::string tornPath = TornCopy("torn-source.mdb");
  const auto tornDb = ReadAll(tornPath), tornRollback = ReadAll(RollbackOf(tornPath));
  const auto datetest = ReadAll(DataFile("jet4-datetest.mdb"));
  auto flipped = [](std::vector<uint8_t> bytes, size_t at) {
    bytes[at] ^= 1;
    return bytes;
  };
  struct {
    const char* Name;
    std::vector<uint8_t> File, Rollback;
    const char* Refusal;  // nullptr: the file opens
    std::vector<uint8_t> After;
  } cases[] = {
      {"a killed commit's own", tornDb, tornRollback, nullptr, datetest},
      {"another file's", ReadAll(DataFile("jet4-index.mdb")), tornRollback, "does not match the database file", {}},
      {"stale, later commits changed its pages", r.States[3], RollbackWrittenBy(r, recorded, 0),
       "does not match the database file", {}},
      {"stale, later commits left its pages alone", otherPages, RollbackWrittenBy(r, recorded, 0), nullptr, otherPages},
      {"finished, its clearing lost", r.States[2], RollbackWrittenBy(r, recorded, 1), nullptr, r.States[2]},
      {"body damaged, the file already changed", tornDb, flipped(tornRollback, tornRollback.size() - 100),
       "is damaged", {}},
      {"body damaged, the file untouched", datetest, flipped(tornRollback, tornRollback.size() - 100), nullptr,
       datetest},
      {"header torn", datetest, flipped(tornRollback, 60), nullptr, datetest},
      // A commit that failed after every page reached the file is put
      // back by its mark; a torn mark is no mark, and leaves the rest of
      // the rollback file as sound as it was.
      {"finished, its commit marked failed", r.States[2], Marked(RollbackWrittenBy(r, recorded, 1)), nullptr,
       r.States[1]},
      {"finished, its failure mark torn", r.States[2], Marked(RollbackWrittenBy(r, recorded, 1), true), nullptr,
       r.States[2]},
      {"a killed commit's own, its failure mark torn", tornDb, Marked(tornRollback, true), nullptr, datetest},
      {"a killed commit's own, marked failed", tornDb, Marked(tornRollback), nullptr, datetest},
  };
  const std::string path = (TempDir() / "cases.mdb").string(), rollback = RollbackOf(path);
  for (const auto& c : cases) {
    for (bool readOnly : {true, false}) {
      std::string context = std::string(c.Name) + (readOnly ? ", read-only" : ", writable");
      WriteTemp(BaseName(path), c.File);
      WriteTemp(BaseName(rollback), c.Rollback);
      const std::string error = OpenError(path, readOnly);
      if (c.Refusal) {
        EXPECT_NE(error.find(c.Refusal), std::string::npos) << context << ": " << error;
        EXPECT_NE(error.find("\"" + rollback + "\""), std::string::npos) << context << ": " << error;
        EXPECT_NE(error.find("\"" + path + "\""), std::string::npos) << context << ": " << error;
        EXPECT_TRUE(ReadAll(path) == c.File) << context;
        EXPECT_TRUE(ReadAll(rollback) == c.Rollback) << context;
        continue;
      }
      EXPECT_EQ(error, "") << context;
      EXPECT_TRUE(ReadAll(path) == c.After) << context;
      // A reader that puts nothing back leaves the rollback file to the
      // next writer.
      const bool putBack = c.After != c.File;
      EXPECT_EQ(FileExists(rollback), readOnly && !putBack) << context;
    }
  }
}

// A rollback file of the first layout records the original images only,
// nothing by which to tell whether the file beside it is the one it was
// written for, or is still in the state it saved: it is refused, not
// applied. Built here from its fields: magic, version 1, page size, the
// file's original size (8), the number of saved pages (4), 4 zero bytes,
// an FNV-1a checksum over the whole file but its own 8 bytes at 32, then
// per page its number (4) and image.
std::vector<uint8_t> FirstLayoutRollback(int32_t pageSize, int64_t originalSize,
                                         const std::map<int32_t, std::vector<uint8_t>>& pages) {
  std::vector<uint8_t> bytes(40, 0);
  auto put = [&](size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::memcpy(bytes.data(), "JetRollb", 8);
  put(8, 1, 4);
  put(12, static_cast<uint32_t>(pageSize), 4);
  put(16, static_cast<uint64_t>(originalSize), 8);
  put(24, pages.size(), 4);
  for (const auto& [n, image] : pages) {
    const size_t at = bytes.size();
    bytes.resize(at + 4);
    put(at, static_cast<uint32_t>(n), 4);
    bytes.insert(bytes.end(), image.begin(), image.end());
  }
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (i < 32 || i >= 40) h = (h ^ bytes[i]) * 1099511628211ull;
  put(32, h, 8);
  return bytes;
}

TEST(JetCommit, ARollbackFileOfTheFirstLayoutIsRefusedAndNeitherFileChanges) {
  const auto index = ReadAll(DataFile("jet4-index.mdb"));
  const int32_t pageSize = 4096;
  auto pageOf = [&](const std::vector<uint8_t>& file, int32_t n) {
    return std::vector<uint8_t>(file.begin() + n * pageSize, file.begin() + (n + 1) * pageSize);
  };
  // One left beside another file (its original size shorter: applying it
  // would cut this file), and one of this very file whose pages later
  // commits changed (applying it would undo them).
  const auto datetest = ReadAll(DataFile("jet4-datetest.mdb"));
  struct {
    const char* Name;
    std::vector<uint8_t> Rollback;
  } cases[] = {
      {"another file's", FirstLayoutRollback(pageSize, static_cast<int64_t>(datetest.size()),
                                             {{2, pageOf(datetest, 2)}, {3, pageOf(datetest, 3)}})},
      {"its own, before later commits", FirstLayoutRollback(pageSize, static_cast<int64_t>(index.size()) - pageSize,
                                                            {{2, std::vector<uint8_t>(pageSize, 0)}})},
  };
  const std::string path = (TempDir() / "first-layout.mdb").string(), rollback = RollbackOf(path);
  for (const auto& c : cases) {
    for (bool readOnly : {true, false}) {
      const std::string context = std::string(c.Name) + (readOnly ? ", read-only" : ", writable");
      WriteTemp(BaseName(path), index);
      WriteTemp(BaseName(rollback), c.Rollback);
      const std::string error = OpenError(path, readOnly);
      EXPECT_EQ(error, "Rollback file \"" + rollback + "\" beside the database file \"" + path +
                           "\" was written by an earlier version and cannot be checked against it: the open is "
                           "refused and neither file was changed; the rollback file must not be applied")
          << context;
      EXPECT_TRUE(ReadAll(path) == index) << context;
      EXPECT_TRUE(ReadAll(rollback) == c.Rollback) << context;
    }
  }
  std::filesystem::remove(rollback);
}

}  // namespace
