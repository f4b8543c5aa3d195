// The bulk loader of the SQLite connection: each
// row one execution of "INSERT INTO T(A,B) VALUES (?,?)" on an SQLite
// command, optionally inside transactions committed every CommitInterval
// rows (option 5 turns that on; an interval of 0 commits only at Finish).
#pragma once

#include <cstdint>
#include <memory>

#include "provider/CRAccessLoader.h"

class TCRTransaction;

class TSQLiteLoader : public TCRSimpleLoader {
  ACCESS_CLASS(TSQLiteLoader, TCRSimpleLoader)
public:
  TSQLiteLoader() = default;

  std::unique_ptr<TCRCommand> CreateCommand() override;
  // 5 load in transactions (boolean), 1017 commit interval (rows).
  bool SetOption(int32_t option, const Variant& value) override;
  bool GetOption(int32_t option, Variant& value) override;
  // The command becomes one of the connection's command class when that
  // is an SQLite command of another class. Also, when loading in
  // transactions, commits an open transaction and starts the load's own.
  void Prepare() override;
  // Commits after every CommitInterval rows written (when loading in
  // transactions and the interval is above 0) and starts again.
  void FlushRows() override;
  // Commits the load's transaction, then unprepares.
  void Finish() override;

  bool LoadInTransactions = false;
  int32_t CommitInterval = 0;

private:
  // The loader's own transaction, else the connection's internal one.
  TCRTransaction* UsedTransaction() const;
  void CommitIfActive();

  bool FUseTransactions = false;  // LoadInTransactions as taken at Prepare
};
