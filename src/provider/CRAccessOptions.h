// The one numbering of options shared by every provider class (connection,
// command, record set, transaction, loader, pool parameters), and the small
// enumerations of the provider core.
#pragma once

#include <cstdint>
#include <string>

// Option ids. A class handles the ids it knows and passes every other id to
// its base; the root of each hierarchy fails an assertion for an unknown id.
enum : int32_t {
  optUsername = 1,
  optPassword = 2,
  optServer = 3,
  optFailoverDisconnect = 4,
  optProviderAutoCommit = 5,
  optLoadInTransactions = optProviderAutoCommit,  // name used by the SQLite loader
  optCreateParams = 7,
  optScanParams = optCreateParams,                // name used by the engines
  optRowsAffected = 9,
  optUniDirectional = 10,
  optFetchRows = 11,
  optFetchAll = 12,
  optKeepLongStrings = 14,
  optInlineVarBytes = 15,
  optInlineValues = optInlineVarBytes,            // name used by the engines
  optConvertEOL = 16,
  optIndexFieldNames = 17,
  optConnectionOption19 = 19,
  optDisableParamScan = 20,
  optQuoteNames = 21,
  optIsolationLevel = 22,
  optTransactionReadOnly = 23,
  optDatabase = 24,
  optConnectionOption25 = 25,
  optMaxStringSize = 26,
  optEnableBCD = 27,
  optEnableFMTBCD = 28,
  optCommandOption29 = 29,
  optReadOnly = 30,
  optCommandOption31 = 31,
  optCommandOption32 = 32,
  optLockFetchAll = 33,
  optDefaultSortType = 34,
  optLastInsertId = 35,
  optFieldsInfoForJoins = 37,
  optReadFieldDefaults = 38,
  optReadDefaultValues = optReadFieldDefaults,    // name used by the engines
  optFieldOrigins = 39,
  optDescribeAllTables = optFieldOrigins,         // name used by the engines
  optCommandOption40 = 40,
  optRecordSetOption41 = 41,
  optEncryptedFields = 42,
  optConnectionOption47 = 47,

  optHttpEnabled = 50,
  optHttpUrl = 51,
  optHttpUsername = 52,
  optHttpPassword = 53,
  optHttpTrustServerCertificate = 54,
  optProxyHostname = 55,
  optProxyPort = 56,
  optProxyUsername = 57,
  optProxyPassword = 58,
  optProxySocksVersion = 59,
  optProxyResolveDNS = 60,
  optSSLEnabled = 61,
  optSSLCA = 62,
  optSSLCert = 63,
  optSSLKey = 64,
  optSSLCipher = 65,
  optSSLIgnoreServerCertificateValidity = 66,
  optSSLIgnoreServerCertificateConstraints = 67,
  optSSLTrustServerCertificate = 68,
  optSSLIgnoreServerCertificateInsecurity = 69,
  optSSHEnabled = 71,
  optSSHHostname = 72,
  optSSHPort = 73,
  optSSHUsername = 74,
  optSSHPassword = 75,
  optSSHClientKey = 76,
  optSSHServerKey = 77,
  optSSHPath = 78,
  optSSHClientKeyPassword = 79,

  optGeneratorReadOnly = 81,
  optOtherTablesReadOnly = 82,
  optKeyFields = 83,
  optUpdatingTable = 84,
  optSmartFetchExtraFields = 86,
  optSmartFetchReleaseRows = 87,
  optBatchExecuted = 88,
  optCommandOption89 = 89,
  optUseUnicode = 90,
  optChangedBits = 91,
  optCommandOption92 = 92,
  optBatchCount = 93,
  optBatchOffset = 94,
  optNullParamsAfterFlush = 95,
  optTimeKind = 98,
};

// Transaction isolation levels (option 22).
enum TCRIsolationLevel : uint8_t {
  ilReadCommitted = 0,
  ilReadUnCommitted = 1,
  ilRepeatableRead = 2,
  ilIsolated = 3,
  ilSnapshot = 4,
  ilCustom = 5,
};

// How date-time values are presented (option 98).
enum TTimeKind : uint8_t { tkLocal = 0, tkUTC = 1 };

// Where an engine's cursor stands.
enum TCursorState : uint8_t {
  csInactive = 0,
  csOpen = 1,
  csParsed = 2,
  csPrepared = 3,
  csBound = 4,
  csExecuteFetchAll = 5,
  csExecuting = 6,
  csExecuted = 7,
  csFetching = 8,
  csFetchingAll = 9,
  csFetched = 10,
};

enum TCommandType : uint8_t { ctUnknown = 0, ctStatement = 1, ctCursor = 2 };

// Statement kinds as the command's scan detects them.
enum TParsedSQLType : uint8_t {
  qtUnparsed = 0,
  qtUnknown = 1,
  qtSelect = 2,
  qtCursor = 3,
  qtInsert = 4,
  qtUpdate = 5,
  qtDelete = 6,
  qtInsertReturning = 7,
  qtUpdateReturning = 8,
  qtExecuteBlock = 9,
  qtCreate = 10,
  qtDrop = 11,
  qtCallProc = 12,
  qtSelectProc = 13,
  qtSelectInto = 14,
  qtDeleteReturning = 15,
  qtInsertOnConflict = 16,
  qtUpdateOrInsert = 17,
  qtInsertOnConflictReturning = 18,
};

enum TCRTransactionAction : uint8_t { taCommit = 0, taRollback = 1 };

// Where a record set's smart fetch stands (sfNone: smart fetch off).
enum TSmartFetchState : uint8_t { sfNone = 0, sfMetaInfo = 1, sfKeyOnly = 2, sfDataByKey = 3 };

// The failed-assertion error of an option table: the message is the id in
// decimal, reported from the unit CRAccess.
[[noreturn]] void RaiseUnknownOption(int32_t id, int line);
#define ACCESS_UNKNOWN_OPTION(id) ::RaiseUnknownOption((id), __LINE__)

// Failed assertion reported from the unit CRAccess ("Assertion failed"
// when the message is empty).
[[noreturn]] void CRAccessAssertionFailed(const std::string& message, int line);
#define CRACCESS_ASSERT(cond) \
  do { if (!(cond)) ::CRAccessAssertionFailed(std::string(), __LINE__); } while (0)
#define CRACCESS_ASSERT_MSG(cond, msg) \
  do { if (!(cond)) ::CRAccessAssertionFailed((msg), __LINE__); } while (0)

// "Operation is not supported by the database".
extern const char* const SOperationNotSupported;
[[noreturn]] void RaiseOperationNotSupported();

