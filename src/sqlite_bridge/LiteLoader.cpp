/*
 * Runs a bulk load, optionally split into SQLite transactions. Prepare settles which command is
 * used and opens the first transaction, FlushRows commits and reopens at interval boundaries, and
 * Finish commits what remains. A flag taken at Prepare links the three steps.
 */
#include "sqlite_bridge/LiteLoader.h"

#include "provider/CRAccess.h"
#include "sqlite_bridge/LiteClassesCommand.h"
#include "sqlite_bridge/LiteClassesConnection.h"

std::unique_ptr<TCRCommand> TSQLiteLoader::CreateCommand() { return TSQLiteCommand::Class().Create(); }

bool TSQLiteLoader::SetOption(int32_t option, const Variant& value) {
  switch (option) {
    case optLoadInTransactions: LoadInTransactions = OptToBool(value); return true;
    case optCommitInterval: {
      const int32_t interval = OptToInt(value);
      if (interval < 0) throw Exception("CommitInterval must not be negative");
      CommitInterval = interval;
      return true;
    }
    default: return TCRSimpleLoader::SetOption(option, value);
  }
}

bool TSQLiteLoader::GetOption(int32_t option, Variant& value) {
  switch (option) {
    case optLoadInTransactions: value = OptFromBool(LoadInTransactions); return true;
    case optCommitInterval: value = OptFromInt(CommitInterval); return true;
    default: return TCRSimpleLoader::GetOption(option, value);
  }
}

TCRTransaction* TSQLiteLoader::UsedTransaction() const {
  if (FTransaction) return FTransaction;
  return FConnection ? FConnection->GetInternalTransaction() : nullptr;
}

void TSQLiteLoader::CommitIfActive() {
  TCRTransaction* tx = UsedTransaction();
  // Does nothing when there is no transaction object or none is open, so callers need not check
  // first.
  if (tx && tx->DetectInTransaction(false)) tx->Commit();
}

void TSQLiteLoader::Prepare() {
  // The inserts run on a command of the connection's own class (a virtual
  // connection's command creates its virtual tables first).
  if (FConnection) {
    const TCRCommandClass& commandClass = FConnection->GetCommandClass();
    // A command of exactly the connection's class is kept. The swap comes before the base Prepare
    // so that it runs with the final command in place.
    if (&FCommand->ClassType() != &commandClass && commandClass.InheritsFrom(TSQLiteCommand::Class())) {
      FCommand = commandClass.Create();
      FCommand->SetOption(optDisableParamScan, Variant(true));
    }
  }
  TCRSimpleLoader::Prepare();
  if (!FConnection) return;
  // Copied so that changing the option during a load does not affect FlushRows or Finish.
  FUseTransactions = LoadInTransactions;
  if (!FUseTransactions) return;
  CommitIfActive();
  if (TCRTransaction* tx = UsedTransaction()) tx->StartTransaction();
}

void TSQLiteLoader::FlushRows() {
  TCRSimpleLoader::FlushRows();
  // With an interval of 100 this commits at 100, 200 and so on. Testing for above 0 first also
  // avoids a remainder by zero.
  if (FUseTransactions && CommitInterval > 0 && FFlushedRows % CommitInterval == 0) {
    CommitIfActive();
    if (TCRTransaction* tx = UsedTransaction()) tx->StartTransaction();
  }
}

void TSQLiteLoader::Finish() {
  if (FUseTransactions) CommitIfActive();
  FUseTransactions = false;
  TCRSimpleLoader::Finish();
}
