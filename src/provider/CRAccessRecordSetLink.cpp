#include "provider/CRAccessConnection.h"

#include <exception>

// Until the record set is built on the in-memory record set, no record set
// can exist.
void TCRRecordSetDeleter::operator()(TCRRecordSet* recordSet) const {
  if (recordSet) std::terminate();
}

void TCRConnection::InitInternalRecordSet(TCRRecordSet*) {}
