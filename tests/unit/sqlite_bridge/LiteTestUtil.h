// Helpers of the SQLite bridge tests: an in-memory connection, a command
// that records every statement it is shown, and one-value queries.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memdata/MemData.h"
#include "sqlite_bridge/LiteClassesCommand.h"
#include "sqlite_bridge/LiteClassesConnection.h"
#include "sqlite_bridge/LiteClassesRecordSet.h"

// Statements shown to the recording command, in order.
inline std::vector<std::string>& RecordedStatements() {
  static std::vector<std::string> list;
  return list;
}

class TRecordingCommand : public TSQLiteCommand {
  ACCESS_CLASS(TRecordingCommand, TSQLiteCommand)
public:
  void CheckStatement(const std::string& firstWord, const std::string& text) override {
    RecordedStatements().push_back(text);
    if (!Refused.empty() && firstWord == Refused) throw Exception(Refused + " statements are not allowed");
  }
  static inline std::string Refused;
};

class TRecordingConnectionClass : public TSQLiteConnectionClass {
public:
  using TSQLiteConnectionClass::TSQLiteConnectionClass;
  const TCRCommandClass& GetCommandClass() const override { return TRecordingCommand::Class(); }
};

class TRecordingConnection : public TSQLiteConnection {
  ACCESS_CLASS_WITH(TRecordingConnection, TSQLiteConnection, TRecordingConnectionClass)
};

inline std::unique_ptr<TSQLiteConnection> OpenMemory(bool recording = false) {
  std::unique_ptr<TCRConnection> c =
      recording ? TRecordingConnection::Class().Create() : TSQLiteConnection::Class().Create();
  c->SetOption(optDatabase, Variant(":memory:"));
  c->Connect("");
  return std::unique_ptr<TSQLiteConnection>(static_cast<TSQLiteConnection*>(c.release()));
}

inline std::unique_ptr<TSQLiteRecordSet> MakeRecordSet(TSQLiteConnection& c, const std::string& sql) {
  std::unique_ptr<TCRRecordSet> r = TSQLiteRecordSet::Class().Create();
  r->SetConnection(&c);
  r->SetSQL(sql);
  return std::unique_ptr<TSQLiteRecordSet>(static_cast<TSQLiteRecordSet*>(r.release()));
}

// The first column of the first row as a variant (Null for SQL NULL).
inline Variant QueryValue(TSQLiteConnection& c, const std::string& sql) {
  auto r = MakeRecordSet(c, sql);
  r->Open();
  Variant v = Variant::Null();
  void* buf = r->AllocRecBuf();
  r->SetToBegin();
  r->GetNextRecord(buf);
  if (!r->GetEof()) v = r->GetFieldAsVariant(r->Fields()[0], buf);
  TData::FreeRecBuf(buf);
  r->Close();
  return v;
}

// The given column of every row of a result, as text.
inline std::vector<std::string> ColumnTexts(TData* data, int fieldNo) {
  std::vector<std::string> values;
  TDataHelper h(data);
  h.AllocBuffer();
  data->SetToBegin();
  while (h.NextRecord()) values.push_back(VarToStr(h.GetFieldValue(fieldNo)));
  return values;
}

// The message of what fn throws ("(no error)" when nothing).
template <class F>
std::string ErrorText(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}
