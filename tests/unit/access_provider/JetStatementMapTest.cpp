// The life-cycle map of a statement (sqlite_bridge/LiteClassesCommand.h)
// held to what runs: a record set and a command that record their virtual
// calls, each with the class whose override runs, execute one SELECT and
// one INSERT as the Python cursor does, and the calls must be the map's
// "virtual X: C" lines of its EXECUTE sections, in order.
#include <gtest/gtest.h>
#include <cxxabi.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "JetTestUtil.h"

namespace {

std::vector<std::string> Calls;

std::string Demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && text ? text.get() : name;
}

// The class that declares the member: for a name brought in by a
// using-declaration, the class of the override a call there runs.
template <class C, class R, class... A>
std::string DeclaringClass(R (C::*)(A...)) {
  return Demangled(typeid(C).name());
}

// The overrides below the recorders, made public to name them.
struct TBelowRecordSet : TJetVirtualRecordSet {
  using TJetVirtualRecordSet::ExecuteAndInitFields;
  using TJetVirtualRecordSet::ExecuteCommand;
  using TJetVirtualRecordSet::InternalOpen;
};
struct TBelowCommand : TJetVirtualCommand {
  using TJetVirtualCommand::Execute;
  using TJetVirtualCommand::InternalExecute;
};

void Record(const char* name, const std::string& runs) { Calls.push_back(std::string(name) + ": " + runs); }

class TRecordingCommand : public TJetVirtualCommand {
  ACCESS_CLASS_WITH(TRecordingCommand, TJetVirtualCommand, TJetVirtualCommandClass)
public:
  void Execute() override {
    Record("Execute", DeclaringClass(&TBelowCommand::Execute));
    TJetVirtualCommand::Execute();
  }

protected:
  void InternalExecute() override {
    Record("InternalExecute", DeclaringClass(&TBelowCommand::InternalExecute));
    TJetVirtualCommand::InternalExecute();
  }
};

class TRecordingRecordSet : public TJetVirtualRecordSet {
  ACCESS_CLASS(TRecordingRecordSet, TJetVirtualRecordSet)
public:
  void CreateCommand() override { SetCommand(CreateObject<TRecordingCommand>()); }
  void ExecuteCommand(int32_t iters, int32_t offset) override {
    Record("ExecuteCommand", DeclaringClass(&TBelowRecordSet::ExecuteCommand));
    TJetVirtualRecordSet::ExecuteCommand(iters, offset);
  }

protected:
  void InternalOpen(bool disableInitFields) override {
    Record("InternalOpen", DeclaringClass(&TBelowRecordSet::InternalOpen));
    TJetVirtualRecordSet::InternalOpen(disableInitFields);
  }
  void ExecuteAndInitFields(bool disableInitFields) override {
    Record("ExecuteAndInitFields", DeclaringClass(&TBelowRecordSet::ExecuteAndInitFields));
    TJetVirtualRecordSet::ExecuteAndInitFields(disableInitFields);
  }
};

std::string MapText() {
  std::ifstream in(std::string(ACCESS_TEST_SOURCE) + "/../../../src/sqlite_bridge/LiteClassesCommand.h");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The "virtual X: C" lines of the text, as "X: C".
std::vector<std::string> VirtualLines(const std::string& text) {
  std::vector<std::string> lines;
  const std::regex line(R"(virtual (\w+): (\w+))");
  for (std::sregex_iterator m(text.begin(), text.end(), line), end; m != end; ++m)
    lines.push_back((*m)[1].str() + ": " + (*m)[2].str());
  return lines;
}

// The map's section that starts with the heading, up to the next blank
// comment line or heading.
std::string Section(const std::string& map, const std::string& heading) {
  const size_t start = map.find("// " + heading);
  if (start == std::string::npos) return std::string();
  size_t end = map.find("\n// EXECUTE", start + 1);
  end = std::min(end, map.find("\n//\n", start));
  return map.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct TMapFile {
  TMapFile() : Connection(NewJetConnection(Folder.Copy("jet3-northwind.mdb"), false)) {}
  // A record set with the statement prepared, as the cursor prepares one.
  std::unique_ptr<TRecordingRecordSet> Prepared(const std::string& sql) {
    auto recordSet = CreateObject<TRecordingRecordSet>();
    recordSet->SetConnection(Connection.get());
    recordSet->SetSQL(sql);
    recordSet->Prepare();
    Calls.clear();
    return recordSet;
  }
  TempFolder Folder;
  std::unique_ptr<TJetVirtualConnection> Connection;
};

TEST(JetStatementMap, TheMapNamesTheOverridesThatRun) {
  const std::string map = MapText();
  const std::string query = Section(map, "EXECUTE (a query");
  const std::string write = Section(map, "EXECUTE (INSERT");
  ASSERT_FALSE(query.empty());
  ASSERT_FALSE(write.empty());
  // A write runs its own lines, then the query's from ExecuteStatement on
  // ("then as above").
  const size_t from = query.find("> TSQLiteRecordSet::ExecuteStatement");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(write.find("then as above"), std::string::npos);
  std::vector<std::string> writeLines = VirtualLines(write);
  for (const std::string& line : VirtualLines(query.substr(from))) writeLines.push_back(line);

  TMapFile file;
  auto select = file.Prepared("SELECT ShipperID, CompanyName FROM Shippers WHERE ShipperID = 2");
  select->Open();
  EXPECT_EQ(Calls, VirtualLines(query));
  select->Close();

  auto insert = file.Prepared("INSERT INTO Shippers (CompanyName) VALUES ('Mapped')");
  insert->ExecuteCommand(1, 0);
  EXPECT_EQ(Calls, writeLines);
  EXPECT_EQ(RecordSetRows(*file.Connection, "SELECT count(*) FROM Shippers WHERE CompanyName = 'Mapped'"),
            (Rows{{"1"}}));
}

}  // namespace
