// A small engine over vectors, for testing the provider classes: the
// connection, command and transaction record what they are asked to do.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/CRParser.h"
#include "memdata/MemBlob.h"
#include "memdata/MemHeap.h"
#include "platform/Strings.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/CRAccessTransaction.h"

// Serves rows out of static vectors and appends executed statements, batch rows and transaction
// steps to one shared log, so that a test can compare a whole sequence as text. The connection's
// class object names the command, record set and transaction classes; a record set creates its own
// command, runs it, then fills blocks from Rows. Map rules pick a target type, and the converters
// turn integers and blobs into it. The switches for failures, memo columns and batch size are
// static, so a value set by one test stays until something sets it again.
struct FakeLog {
  std::vector<std::string> Lines;
  void Add(const std::string& s) { Lines.push_back(s); }
  void Add(const char* prefix, const std::string& s) {
    std::string line = prefix;
    line += s;
    Lines.push_back(line);
  }
  // Joins the entries with bars, so BEGIN, EXEC x and COMMIT read as "BEGIN|EXEC x|COMMIT". The
  // bar depends on the text so far, so empty entries at the start add none.
  std::string Joined() const {
    std::string r;
    for (const auto& l : Lines) {
      if (!r.empty()) r += "|";
      r += l;
    }
    return r;
  }
};
// The static inside an inline function is one object for the whole program, built on first use.
// Entries pile up across tests until Lines is cleared.
inline FakeLog& Log() {
  static FakeLog log;
  return log;
}

class TFakeTransaction : public TCRTransaction {
  ACCESS_CLASS(TFakeTransaction, TCRTransaction)
public:
  void StartTransaction() override {
    // The state check precedes the log entry here and in Commit and Rollback, so a check that
    // throws leaves neither an entry nor a changed flag.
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
  // Only the first 13 bytes of a savepoint name are logged, so names that differ later give equal
  // entries. A shorter name is logged whole, because substr clips its count.
  void Savepoint(const std::string& name) override { Log().Add("SAVEPOINT ", name.substr(0, 13)); }
  void ReleaseSavepoint(const std::string& name) override { Log().Add("RELEASE ", name.substr(0, 13)); }
  void RollbackToSavepoint(const std::string& name) override { Log().Add("ROLLBACK TO ", name.substr(0, 13)); }
};

// Map rules over a vector, with two converters: Int32 to String (decimal
// text) and Int32 to Int16 (out of range fails, or clips when ignored).
struct FakeRule : TCRMapRuleIntf {
  std::string FieldName;
  // Zero lets a field rule match any database type, and keeps the rule out of the lookup by type.
  uint16_t DBType = 0;
  uint16_t FieldType = 0;
  int32_t Length = -1, Scale = -1;
  bool Ignore = false;
  uint16_t GetFieldType() const override { return FieldType; }
  int32_t GetFieldLength() const override { return Length; }
  int32_t GetFieldScale() const override { return Scale; }
  bool GetIgnoreErrors() const override { return Ignore; }
  std::string GetFormat() const override { return std::string(); }
};

// One object handles both directions of a type pair. Convert looks at Dest alone: dtString gives
// text, and any other value is handled as Int16.
struct FakeConverter : TOnDemandConverterIntf {
  uint16_t Source, Dest;
  FakeConverter(uint16_t s, uint16_t d) : Source(s), Dest(d) {}
  uint16_t GetSourceType() const override { return Source; }
  uint16_t GetDestType() const override { return Dest; }
  // Converting to text fills the whole capacity given (a converter may).
  static inline bool FillDest = false;
  // Taken before DestLen is overwritten with the result length, so it shows the capacity the
  // caller offered. Both FakeConverter objects of the manager share it.
  static inline int32_t LastDestLen = 0;
  TConvertStatusCode Convert(TFieldConversion& info) const override {
    int32_t v = ReadUnaligned<int32_t>(info.Source);
    LastDestLen = info.DestLen;
    if (Dest == dtString && FillDest) {
      // Writes DestLen characters and then a NUL, so a capacity of 20 touches 21 bytes. DestLen is
      // left as it was, since the text fills it exactly.
      std::memset(info.Dest, 'x', static_cast<size_t>(info.DestLen));
      static_cast<char*>(info.Dest)[info.DestLen] = 0;
      return 0;
    }
    if (Dest == dtString) {
      std::string t = std::to_string(v);
      // With room for 3, the value 12345 returns status 2, or becomes "123" with DestLen 3 when
      // errors are ignored.
      if (static_cast<int32_t>(t.size()) > info.DestLen) {
        if (!info.IgnoreConvertErrors) return 2;
        t.resize(static_cast<size_t>(info.DestLen));
      }
      // The extra byte copies the NUL, which DestLen does not count, so the destination needs one
      // byte beyond its stated capacity.
      std::memcpy(info.Dest, t.c_str(), t.size() + 1);
      info.DestLen = static_cast<int32_t>(t.size());
      return 0;
    }
    // Clipping has to come before the narrowing cast: 40000 returns status 10, or is stored as
    // 32767 when errors are ignored, and -40000 as -32768.
    if (v > 32767 || v < -32768) {
      if (!info.IgnoreConvertErrors) return 10;
      v = v > 0 ? 32767 : -32768;
    }
    WriteUnaligned<int16_t>(info.Dest, static_cast<int16_t>(v));
    return 0;
  }
  TConvertStatusCode BackConvert(TFieldConversion& info) const override {
    // atoi needs NUL-terminated text and stops at the first character that is no digit, so "12x"
    // gives 12 and "x" gives 0, both with status 0.
    int32_t v = Dest == dtString ? std::atoi(static_cast<const char*>(info.Source))
                                 : ReadUnaligned<int16_t>(info.Source);
    WriteUnaligned<int32_t>(info.Dest, v);
    return 0;
  }
  bool HasCalcLength() const override { return false; }
  int32_t CalcLength(int32_t v) const override { return v; }
  bool HasCalcScale() const override { return false; }
  int32_t CalcScale(int32_t v) const override { return v; }
};

// Long values (dtMemo, dtWideMemo, dtBlob) read as text or bytes, by the
// rules of the data type mapping layer's converters: at most DestLen units
// are written (the length-word types hold at most 65535); a longer value
// is refused with its truncation status (2 text, 1 bytes) and nothing
// written, or cut when errors are ignored; DestLen becomes the count
// written. dtVarBytes gets its length word before the bytes; the heap
// types get a new string heap block in the slot (dtExtVarBytes: a length
// word, then the bytes; dtExtString: the text and a NUL).
struct FakeLongConverter : TOnDemandConverterIntf {
  uint16_t Source, Dest;
  FakeLongConverter(uint16_t s, uint16_t d) : Source(s), Dest(d) {}
  // Stays at -1 until a long value is converted, which lets a test see that no conversion has run.
  static inline int32_t LastDestLen = -1;
  uint16_t GetSourceType() const override { return Source; }
  uint16_t GetDestType() const override { return Dest; }
  TConvertStatusCode Convert(TFieldConversion& info) const override {
    LastDestLen = info.DestLen;
    // The source slot holds a pointer to the blob object, not the value's bytes.
    auto* blob = static_cast<TBlob*>(ReadPtr(info.Source));
    const uint32_t size = blob->GetDataSize();
    const int unit = Dest == dtWideString ? 2 : 1;
    // Lengths are counted in units, not bytes: a 10-byte blob is 5 units of wide text or 10 of the
    // other types. The comparison with DestLen relies on this.
    int32_t n = static_cast<int32_t>(size / unit);
    int32_t room = info.DestLen;
    if (Dest == dtVarBytes || Dest == dtExtVarBytes) room = std::min(room, 65535);
    TConvertStatusCode status = 0;
    if (n > room) {
      status = Dest == dtString || Dest == dtWideString || Dest == dtExtString ? 2 : 1;
      if (!info.IgnoreConvertErrors) return status;
      n = room;
    }
    std::string content(static_cast<size_t>(n) * unit, '\0');
    // An empty value skips the read, but the cases below still write its terminator, length word
    // or heap block.
    if (n) blob->Read(0, static_cast<uint32_t>(content.size()), content.data());
    auto* d = static_cast<uint8_t*>(info.Dest);
    switch (Dest) {
      case dtString: case dtWideString: case dtBytes:
        std::memcpy(d, content.data(), content.size());
        // Text ends in one zero unit, which is two bytes for wide text, so its buffer must hold
        // DestLen + 1 units. dtBytes gets no terminator.
        if (Dest != dtBytes) std::memset(d + content.size(), 0, static_cast<size_t>(unit));
        break;
      case dtVarBytes:
        WriteWord(d, static_cast<uint16_t>(n));
        std::memcpy(d + 2, content.data(), content.size());
        break;
      case dtExtString: {
        // The block comes from the caller's string heap, so info.StringHeap must be set for the
        // two heap types; the slot receives only the pointer.
        auto* block = static_cast<uint8_t*>(info.StringHeap->Allocate(n + 1));
        std::memcpy(block, content.data(), content.size());
        block[n] = 0;
        WritePtr(d, block);
        break;
      }
      case dtExtVarBytes: {
        // Five bytes take a block of 7: the word holding 5, then the data from offset 2.
        auto* block = static_cast<uint8_t*>(info.StringHeap->Allocate(n + 2));
        WriteWord(block, static_cast<uint16_t>(n));
        std::memcpy(block + 2, content.data(), content.size());
        WritePtr(d, block);
        break;
      }
    }
    // A refused value has returned before this line, so its DestLen still shows the capacity
    // offered.
    info.DestLen = n;
    return status;
  }
  TConvertStatusCode BackConvert(TFieldConversion&) const override { return 0; }
  bool HasCalcLength() const override { return false; }
  int32_t CalcLength(int32_t v) const override { return v; }
  bool HasCalcScale() const override { return false; }
  int32_t CalcScale(int32_t v) const override { return v; }
};

// Holds its converters by value and hands out their addresses, so a converter pointer is valid
// only while the manager lives.
struct FakeManager : TConverterManagerIntf {
  FakeConverter ToString{dtInt32, dtString};
  FakeConverter ToInt16{dtInt32, dtInt16};
  FakeLongConverter Long[6] = {{dtMemo, dtString},  {dtWideMemo, dtWideString}, {dtMemo, dtExtString},
                               {dtBlob, dtBytes},   {dtBlob, dtVarBytes},       {dtBlob, dtExtVarBytes}};
  const TOnDemandConverterIntf* FindOnDemandConverter(uint16_t s, uint16_t d) const override {
    if (s == dtInt32 && d == dtString) return &ToString;
    if (s == dtInt32 && d == dtInt16) return &ToInt16;
    // Both types must match exactly: dtMemo to dtWideString, for example, is not in the table and
    // gives null.
    for (const auto& c : Long)
      if (c.Source == s && c.Dest == d) return &c;
    return nullptr;
  }
  const TFetchConverterIntf* FindFetchConverter(uint16_t, int32_t, int32_t, uint16_t) const override {
    return nullptr;
  }
  std::string StatusMessage(TConvertStatusCode status) const override {
    // The codes are those the converters return: 10 for range and 1 for bytes, with 2 and the rest
    // falling to the string text. The %s stays in the result for the caller to fill.
    if (status == 10) return "Value is out of range: %s";
    return status == 1 ? "Binary value is too long: %s" : "String value is too long: %s";
  }
};

struct FakeRules : TCRMapRulesIntf {
  std::vector<FakeRule> Rules;
  // Static, so converter pointers stay valid after the rules object that supplied them is gone.
  static inline FakeManager Manager;
  int32_t GetRuleCount() const override { return static_cast<int32_t>(Rules.size()); }
  // The first match in vector order wins, so a narrow rule must stand before a wide one for the
  // same field. Names compare without ASCII case, and length and scale play no part.
  const TCRMapRuleIntf* FindFieldRule(const std::string& name, uint16_t dbType, int32_t, int32_t) const override {
    for (const auto& r : Rules)
      if (!r.FieldName.empty() && AsciiSameText(r.FieldName, name) && (r.DBType == 0 || r.DBType == dbType))
        return &r;
    return nullptr;
  }
  // Looks at DBType alone, so a rule that also names a field can be returned here for another
  // field of that type.
  const TCRMapRuleIntf* FindDBTypeRule(uint16_t dbType, int32_t, int32_t) const override {
    for (const auto& r : Rules)
      if (r.DBType != 0 && r.DBType == dbType) return &r;
    return nullptr;
  }
  const TConverterManagerIntf* GetConverterManager() const override { return &Manager; }
  // Serves as the factory whose address both the command class and the connection class return;
  // each call gives an empty rule set.
  static std::unique_ptr<TCRMapRulesIntf> Make() { return std::make_unique<FakeRules>(); }
};

class TFakeCommandClass : public TCRCommandClass {
public:
  using TCRCommandClass::TCRCommandClass;
  TSQLParserClassRef GetParserClass() const override { return &TSQLParser::Class(); }
  TCRMapRulesClassRef GetMapRulesClass() const override { return &FakeRules::Make; }
};

class TFakeCommand : public TCRCommand {
  ACCESS_CLASS_WITH(TFakeCommand, TCRCommand, TFakeCommandClass)
public:
  // Batch rows whose first parameter equals this value fail.
  static inline std::string FailValue;
  // Statements whose text equals this fail.
  static inline std::string FailSQL;
  // Counts the commands now alive, so a test can tell whether one was left unfreed.
  static inline int Live = 0;
  bool NeedTx = false;
  bool NeedSavepoint = false;
  // The engine runs this many rows fewer per part than asked.
  static inline int32_t AdjustBy = 0;
  // With AdjustBy at 2, a part asked to take 10 rows takes 8, and the caller has to go on from
  // there.
  int32_t AdjustBatchCount(int32_t iters) override { return iters - AdjustBy; }

  TFakeCommand() { ++Live; }
  // Whether the connection was still open when a command was freed.
  static inline bool ConnectedAtFree = false;
  ~TFakeCommand() override {
    --Live;
    // Each freed command overwrites the flag, so it describes the last one. A command without a
    // connection records false.
    ConnectedAtFree = FConnection && FConnection->GetConnected();
  }

  // Relies on the order of the TCursorState values: csPrepared and whatever follows it count as
  // prepared.
  bool GetPrepared() override { return FState >= csPrepared; }
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState value) override { FState = value; }
  // A command with an Owner is a batch part and answers no here and for savepoints, so only the
  // owning command can ask for either.
  bool NeedBatchTransaction() override { return Owner ? false : NeedTx; }
  bool NeedBatchSavepoint() override { return Owner ? false : NeedSavepoint; }
  void Execute() override {
    // Thrown before anything is logged or the state changes, so a failed statement leaves no EXEC
    // entry.
    if (!FailSQL.empty() && FSQL == FailSQL) throw Exception("failed: " + FSQL);
    if (Owner) {
      // a batch part: rows of the owner's parameters
      for (int32_t row = FBatchOffset; row < FBatchOffset + FBatchCount; ++row) {
        // Reads the owner's first parameter only: offset 4 and count 3 visit its items 4, 5 and 6.
        // With no parameters the value is empty and the entry is just "ROW ".
        std::string v = Owner->Params().Count() ? OptToStr(Owner->Params()[0]->GetItemValue(row)) : "";
        if (!FailValue.empty() && v == FailValue) throw Exception("row failed: " + v);
        Log().Add("ROW ", v);
        // Counted after the row has passed, so when the third row of a part fails, the count has
        // grown by 2 and two ROW entries remain.
        ++FBatchExecuted;
      }
      return;
    }
    if (FSQL == "NEST") {
      // Runs a second statement on the same connection while this one is still executing, before
      // this one's own log entry.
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
  // A zero-based index into Rows; -1 matches no row.
  static inline int FailAtRow = -1;   // serving this row raises
  static inline bool FailPlain = false;  // ... with a value that is no std::exception
  static inline bool WithMemo = false;
  static inline uint16_t MemoType = dtMemo;  // dtMemo, dtWideMemo or dtBlob
  static inline int Live = 0;
  // Counts calls of FetchNextRow, including those that find no row, and is not reset when the
  // statement runs again.
  int EngineCalls = 0;
  // Index of the next row to serve. It lives across blocks, which is how a later fetch carries on
  // where the last one stopped.
  size_t Served = 0;

  TFakeRecordSet() { ++Live; }
  ~TFakeRecordSet() override {
    try {
      // Closing here, while this class's overrides can still be reached, matters because virtual
      // calls from a base destructor no longer get to them. The catch is needed because an
      // exception that leaves a destructor ends the program.
      Close();
    } catch (...) {
    }
    --Live;
  }

  void CreateCommand() override { SetCommand(TFakeCommand::Class().Create()); }

  void ExecuteCommand(int32_t iters, int32_t offset) override {
    // Without the reset, a second execution would go on after the last row served and find
    // nothing.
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
      // Computed before the field is added, so numbers start at 1: ID is 1, NAME 2 and MEMO 3.
      f->FieldNo = static_cast<uint16_t>(Fields().Count() + 1);
      // Must run before the move below, which empties f. The columns share one DBType, so a rule
      // by type alone cannot tell them apart.
      static_cast<TCRFieldDesc*>(f.get())->DBType = 5001;
      Fields().Add(std::move(f));
    };
    add("ID", dtInt32, 0);
    add("NAME", dtString, 20);
    // MEMO comes last because FetchNextRow finds it at index 2. WithMemo and MemoType must not
    // change between this call and the fetch.
    if (WithMemo) add("MEMO", MemoType, 0);
  }

  // Fills the block up to its ItemCount. Five rows in blocks of 2 arrive as 2, 2 and 1, and the
  // short third block marks the end; four rows need a third call that returns 0.
  void FetchNextRow(PBlockHeader block, bool, int32_t& rowsFetched) override {
    ++EngineCalls;
    rowsFetched = 0;
    while (rowsFetched < block->ItemCount && Served < Rows.size()) {
      // Rows placed earlier in this call are already counted in rowsFetched and Served when the
      // failure is raised.
      if (static_cast<int>(Served) == FailAtRow) {
        if (FailPlain) throw 42;
        throw Exception("engine failed at row " + std::to_string(Served));
      }
      void* rec = ItemRecord(BlockManager().BlockItem(block, rowsFetched));
      InitRecord(rec);
      // The blob objects must exist before GetBlob is asked for one below, and InitRecord has to
      // come first so as not to wipe them.
      if (HasComplexFields()) CreateComplexFields(rec, true);
      const FakeRow& row = Rows[Served];
      PutField(Fields()[0], rec, &row.Id, 0);
      PutField(Fields()[1], rec, row.Name.data(), static_cast<uint16_t>(row.Name.size()));
      if (WithMemo) {
        TBlob* blob = GetBlob(Fields()[2], rec);
        if (MemoType == dtWideMemo) {
          const std::u16string w = AnsiToWide(row.Memo);
          // The length is in bytes, so the three characters of "abc" are written as 6.
          blob->Write(0, static_cast<uint32_t>(2 * w.size()), w.data());
        } else {
          blob->Write(0, static_cast<uint32_t>(row.Memo.size()), row.Memo.data());
        }
        // The memo is filled through its blob and not by PutField, so the null flag is cleared by
        // hand. An empty Memo thus reads as an empty value, not as null.
        SetNull(Fields()[2], rec, false);
      }
      ++Served;
      ++rowsFetched;
    }
    // Like a statement that learns it is done only when a step finds no row.
    if (rowsFetched < block->ItemCount) GetCommand()->SetCursorState(csFetched);
  }
};

// Ties the fake classes together: code that knows only the connection's class object gets its
// commands, record sets, transactions and map rules from here.
class TFakeConnectionClass : public TCRConnectionClass {
public:
  using TCRConnectionClass::TCRConnectionClass;
  const TCRCommandClass& GetCommandClass() const override { return TFakeCommand::Class(); }
  const TCRRecordSetClass& GetRecordSetClass() const override { return TFakeRecordSet::Class(); }
  const TCRTransactionClass& GetTransactionClass() const override { return TFakeTransaction::Class(); }
  TCRMapRulesClassRef GetMapRulesClass() const override { return &FakeRules::Make; }
};

class TFakeConnection : public TCRConnection {
  ACCESS_CLASS_WITH(TFakeConnection, TCRConnection, TFakeConnectionClass)
public:
  ~TFakeConnection() override {
    // Has to precede Disconnect, so that cached commands are freed while FConnected is still true;
    // ConnectedAtFree shows a test whether that held.
    FreeInternalCache();
    Disconnect();
  }
  void Connect(const std::string& connectString) override {
    // Set before the base call, so code run by the base Connect already sees an open connection.
    FConnected = true;
    TCRConnection::Connect(connectString);
  }
  void Disconnect() override { FConnected = false; }
};
