// A small engine over vectors, for testing the provider classes: the
// connection, command and transaction record what they are asked to do.
#pragma once

#include <string>
#include <vector>

#include "foundation/CRParser.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/CRAccessTransaction.h"

struct FakeLog {
  std::vector<std::string> Lines;
  void Add(const std::string& s) { Lines.push_back(s); }
  void Add(const char* prefix, const std::string& s) {
    std::string line = prefix;
    line += s;
    Lines.push_back(line);
  }
  std::string Joined() const {
    std::string r;
    for (const auto& l : Lines) {
      if (!r.empty()) r += "|";
      r += l;
    }
    return r;
  }
};
inline FakeLog& Log() {
  static FakeLog log;
  return log;
}

class TFakeTransaction : public TCRTransaction {
  ACCESS_CLASS(TFakeTransaction, TCRTransaction)
public:
  void StartTransaction() override {
    CheckInactive();
    Log().Add("BEGIN");
    FActive = true;
    FNativeTransaction = true;
  }
  void Commit() override {
    CheckActive();
    Log().Add("COMMIT");
    FActive = false;
  }
  void Rollback() override {
    CheckActive();
    Log().Add("ROLLBACK");
    FActive = false;
  }
  void Savepoint(const std::string& name) override { Log().Add("SAVEPOINT ", name.substr(0, 13)); }
  void ReleaseSavepoint(const std::string& name) override { Log().Add("RELEASE ", name.substr(0, 13)); }
  void RollbackToSavepoint(const std::string& name) override { Log().Add("ROLLBACK TO ", name.substr(0, 13)); }
};

class TFakeCommandClass : public TCRCommandClass {
public:
  using TCRCommandClass::TCRCommandClass;
  TSQLParserClassRef GetParserClass() const override { return &TSQLParser::Class(); }
};

class TFakeCommand : public TCRCommand {
  ACCESS_CLASS_WITH(TFakeCommand, TCRCommand, TFakeCommandClass)
public:
  // Batch rows whose first parameter equals this value fail.
  static inline std::string FailValue;
  // Statements whose text equals this fail.
  static inline std::string FailSQL;
  static inline int Live = 0;
  bool NeedTx = false;
  bool NeedSavepoint = false;

  TFakeCommand() { ++Live; }
  ~TFakeCommand() override { --Live; }

  bool GetPrepared() override { return FState >= csPrepared; }
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState value) override { FState = value; }
  bool NeedBatchTransaction() override { return Owner ? false : NeedTx; }
  bool NeedBatchSavepoint() override { return Owner ? false : NeedSavepoint; }
  void Execute() override {
    if (!FailSQL.empty() && FSQL == FailSQL) throw Exception("failed: " + FSQL);
    if (Owner) {
      // a batch part: rows of the owner's parameters
      for (int32_t row = FBatchOffset; row < FBatchOffset + FBatchCount; ++row) {
        std::string v = Owner->Params().Count() ? OptToStr(Owner->Params()[0]->GetItemValue(row)) : "";
        if (!FailValue.empty() && v == FailValue) throw Exception("row failed: " + v);
        Log().Add("ROW ", v);
        ++FBatchExecuted;
      }
      return;
    }
    if (FSQL == "NEST") {
      FConnection->ExecuteSQL("INNER");
    }
    Log().Add("EXEC ", FSQL);
    FState = csExecuted;
  }

private:
  TCursorState FState = csInactive;
};

// The rows a fake record set serves: (id, name, memo); memo is a blob.
struct FakeRow {
  int32_t Id;
  std::string Name;
  std::string Memo;
};

class TFakeRecordSet : public TCRRecordSet {
  ACCESS_CLASS(TFakeRecordSet, TCRRecordSet)
public:
  static inline std::vector<FakeRow> Rows;
  static inline int FailAtRow = -1;   // serving this row raises
  static inline bool WithMemo = false;
  static inline int Live = 0;
  int EngineCalls = 0;
  size_t Served = 0;

  TFakeRecordSet() { ++Live; }
  ~TFakeRecordSet() override {
    try {
      Close();
    } catch (...) {
    }
    --Live;
  }

  void CreateCommand() override { SetCommand(TFakeCommand::Class().Create()); }

  void ExecuteCommand(int32_t iters, int32_t offset) override {
    Served = 0;
    TCRRecordSet::ExecuteCommand(iters, offset);
    GetCommand()->SetCommandType(ctCursor);
  }

  void InternalInitFieldDescs() override {
    auto add = [this](const char* name, uint16_t type, uint16_t length) {
      std::unique_ptr<TFieldDesc> f = CreateFieldDesc();
      f->Name = name;
      f->ActualName = name;
      f->SetDataType(type);
      f->Length = length;
      f->Size = GetBufferSize(type, length);
      f->FieldNo = static_cast<uint16_t>(Fields().Count() + 1);
      static_cast<TCRFieldDesc*>(f.get())->DBType = 5001;
      Fields().Add(std::move(f));
    };
    add("ID", dtInt32, 0);
    add("NAME", dtString, 20);
    if (WithMemo) add("MEMO", dtMemo, 0);
  }

  void FetchNextRow(PBlockHeader block, bool, int32_t& rowsFetched) override {
    ++EngineCalls;
    rowsFetched = 0;
    while (rowsFetched < block->ItemCount && Served < Rows.size()) {
      if (static_cast<int>(Served) == FailAtRow) throw Exception("engine failed at row " + std::to_string(Served));
      void* rec = ItemRecord(BlockManager().BlockItem(block, rowsFetched));
      InitRecord(rec);
      if (HasComplexFields()) CreateComplexFields(rec, true);
      const FakeRow& row = Rows[Served];
      PutField(Fields()[0], rec, &row.Id, 0);
      PutField(Fields()[1], rec, row.Name.data(), static_cast<uint16_t>(row.Name.size()));
      if (WithMemo) {
        TBlob* blob = GetBlob(Fields()[2], rec);
        blob->Write(0, static_cast<uint32_t>(row.Memo.size()), row.Memo.data());
        SetNull(Fields()[2], rec, false);
      }
      ++Served;
      ++rowsFetched;
    }
    // Like a statement that learns it is done only when a step finds no row.
    if (rowsFetched < block->ItemCount) GetCommand()->SetCursorState(csFetched);
  }
};

class TFakeConnectionClass : public TCRConnectionClass {
public:
  using TCRConnectionClass::TCRConnectionClass;
  const TCRCommandClass& GetCommandClass() const override { return TFakeCommand::Class(); }
  const TCRRecordSetClass& GetRecordSetClass() const override { return TFakeRecordSet::Class(); }
  const TCRTransactionClass& GetTransactionClass() const override { return TFakeTransaction::Class(); }
};

class TFakeConnection : public TCRConnection {
  ACCESS_CLASS_WITH(TFakeConnection, TCRConnection, TFakeConnectionClass)
public:
  ~TFakeConnection() override { Disconnect(); }
  void Connect(const std::string& connectString) override {
    FConnected = true;
    TCRConnection::Connect(connectString);
  }
  void Disconnect() override { FConnected = false; }
};
