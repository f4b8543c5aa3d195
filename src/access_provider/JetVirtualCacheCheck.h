// The cache check of debug builds at a statement's start (the jet layer's,
// jet/storage/JetCacheCheck.h), with the copies the access provider keeps:
// TJetVirtualData::FUnknownTextKeys (each "no" its marks say is current,
// read again from the rows and the index pages as the channel reads them
// now: a "yes" may outlive the keys it found, JetPageChannel.h), the
// table's gathering answer (TJetUpdatePlanner, asked again), and each
// Access table's spare cursor (TSQLiteVirtualTable): its access
// cursor's row state and the values of its current row.
//
// Release builds (NDEBUG) have none of it.
#pragma once

#ifndef NDEBUG

#include <string>

class TJetCacheCheck;
class TJetVirtualConnection;
class TJetVirtualCursor;
class TJetVirtualData;

class TJetVirtualCacheCheck {
public:
  // Raises EAssertionFailed "Cache check: ..." for the first copy of the
  // connection's database (and the databases it links to) that claims to
  // be current and is not.
  static void Check(TJetVirtualConnection& connection);

private:
  static void CheckData(TJetCacheCheck& check, TJetVirtualData& data);
  static void CheckCursor(TJetCacheCheck& check, const TJetVirtualCursor& cursor, const std::string& owner);
  // HoldsUnknownTextKeys read again, through the check's reads.
  static bool UnknownTextKeys(TJetCacheCheck& check, const TJetVirtualData& data, int32_t fieldIndex);
};

#endif
