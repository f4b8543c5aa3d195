/*
 * Keeps the state of a transaction that does not depend on the engine: its list of connections,
 * its options and its active flag. The base operations that would reach a database assert or
 * raise, so an engine class has to override those it supports. CheckActive and CheckInactive guard
 * operations by asking the virtual GetInTransaction.
 */
#include "provider/CRAccessTransaction.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"

TCRConnection* TCRConnections::GetItem(int32_t index) const {
  // The vector's own indexing does no range check, so a bad index is stopped here.
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
  return FItems[index];
}

int32_t TCRConnections::IndexOf(const TCRConnection* connection) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FItems[i] == connection) return i;
  return -1;
}

bool TCRTransaction::AddConnection(TCRConnection* connection) {
  // Keeps each connection in the list once, so that a single RemoveConnection takes it out
  // completely.
  if (FConnections.IndexOf(connection) >= 0) return false;
  FConnections.Add(connection);
  return true;
}

bool TCRTransaction::RemoveConnection(TCRConnection* connection) {
  int32_t i = FConnections.IndexOf(connection);
  if (i < 0) return false;
  FConnections.Delete(i);
  return true;
}

bool TCRTransaction::SetOption(int32_t option, const Variant& value) {
  switch (option) {
    case optIsolationLevel: {
      uint8_t level = OptToOrdinal(value, ilCustom);
      FIsolationLevel = static_cast<TCRIsolationLevel>(level);
      return true;
    }
    case optTransactionReadOnly:
      FReadOnly = OptToBool(value);
      return true;
    default:
      ACCESS_UNKNOWN_OPTION(option);
  }
}

bool TCRTransaction::GetOption(int32_t option, Variant& value) {
  switch (option) {
    case optIsolationLevel:
      value = OptFromInt64(FIsolationLevel);
      return true;
    case optTransactionReadOnly:
      value = OptFromBool(FReadOnly);
      return true;
    default:
      ACCESS_UNKNOWN_OPTION(option);
  }
}

void TCRTransaction::AssignConnect(TCRTransaction* source) {
  // A null source counts as inactive.
  FActive = source ? source->FActive : false;
  // A transaction taken over as active is marked as not native; with an inactive source the mark
  // keeps its earlier value.
  if (FActive) FNativeTransaction = false;
}

void TCRTransaction::StartTransaction() { CRACCESS_ASSERT(false); }
void TCRTransaction::Commit() { CRACCESS_ASSERT(false); }
void TCRTransaction::Rollback() { CRACCESS_ASSERT(false); }
void TCRTransaction::CommitRetaining() { RaiseOperationNotSupported(); }
void TCRTransaction::RollbackRetaining() { RaiseOperationNotSupported(); }
void TCRTransaction::Savepoint(const std::string&) { RaiseOperationNotSupported(); }
void TCRTransaction::ReleaseSavepoint(const std::string&) { RaiseOperationNotSupported(); }
void TCRTransaction::RollbackToSavepoint(const std::string&) { RaiseOperationNotSupported(); }

void TCRTransaction::CheckActive() {
  // Asks the virtual method, not FActive, so an engine that overrides it decides the answer here
  // and in CheckInactive.
  if (!GetInTransaction()) throw Exception("Can't perform operation on inactive transaction");
}

void TCRTransaction::CheckInactive() {
  if (GetInTransaction()) throw Exception("Can't perform operation on active transaction");
}
