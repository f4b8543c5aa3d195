// Constants shared by the Access file storage, and its error classes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/CRTypes.h"

// Errors of the Access file storage, the index and cursor code and the
// expression code. Error code 0.
class EJetError : public ECRError {
public:
  explicit EJetError(std::string message) : ECRError(0, std::move(message)) {}
};

// A row broke a data rule (required value, unique key, foreign key, ...).
class EJetConstraintError : public EJetError {
public:
  explicit EJetConstraintError(std::string message) : EJetError(std::move(message)) {}
};

// A value given for a column that the column cannot hold (a text longer
// than the column allows); the message names the column. The Python
// module reports it as DataError.
class EJetValueError : public EJetError {
public:
  explicit EJetValueError(std::string message) : EJetError(std::move(message)) {}
};

// A stored value whose bytes do not decode: too few of them, digits beyond
// their range, a date number no calendar holds. Reason says what is wrong;
// the row reader names the table, row and column around it.
class EJetDamagedValue : public EJetError {
public:
  explicit EJetDamagedValue(std::string reason, const std::string& column = std::string())
      : EJetError((column.empty() ? "Damaged value: " : "Damaged value of column \"" + column + "\": ") + reason),
        Reason(std::move(reason)) {}
  std::string Reason;
};

enum TJetByteOrder : uint8_t { joLITTLE_ENDIAN, joBIG_ENDIAN };

enum TJetEngineType : uint8_t { jtJet3, jtJet4, jtJetMSISAM, jtJet12, jtJet14, jtJet16, jtJet17 };

extern const std::array<const char*, 7> JetEngineNames;

// Catalog column, entry and system object names, in this order.
enum TJetCatalogName : int {
  jnId, jnName, jnOwner, jnParentId, jnType, jnDateCreate, jnDateUpdate, jnFlags, jnLvProp,
  jnDatabase, jnForeignName, jnConnect,
  jnObjectId, jnAttribute, jnFlag, jnExpression, jnName1, jnName2,
  jnTables, jnDatabases, jnRelationships,
  jnMSysACEs, jnMSysRelationships, jnMSysQueries, jnMSysComplexColumns, jnMSysDb,
  jnSummaryInfo, jnUserDefined
};
extern const std::array<const char*, 28> JetCatalogNames;

extern const std::vector<uint8_t> JetEmptyBytes;
extern const std::vector<uint8_t> JetDateTimeExtKeyTail;
extern const std::vector<uint8_t> JetTextKeyTail;

constexpr TJetByteOrder JetDefaultByteOrder = joLITTLE_ENDIAN;
extern const char JetMSISAMSignature[16];  // "MSISAM Database", 15 characters

// The mask XOR-ed over the header page from offset 24 (128 bytes; Jet 3
// uses the first 126).
const std::array<uint8_t, 128>& JetHeaderMask();

// Page types (byte 0 of every page).
constexpr uint8_t JetPageFree = 0, JetPageData = 1, JetPageTableDefinition = 2,
                  JetPageIndexNode = 3, JetPageIndexLeaf = 4, JetPageUsageMap = 5;
// The owner field (bytes 4-7) of a long-value page: the bytes "LVAL".
constexpr int32_t JetLongValueOwner = 0x4C41564C;
// Flags of a data page's row-offset word: a deleted row (and the data of a
// moved row) carries 0x8000, a row that holds only a pointer to its data
// 0x4000; a deleted row both.
constexpr uint16_t JetRowDeleted = 0x8000, JetRowOverflow = 0x4000;

// The address of one row: page -1 is before the first row, -2 after the
// last one.
enum TJetRowIdType : uint8_t { jiALWAYS_FIRST = 0, jiNORMAL = 1, jiALWAYS_LAST = 2 };

struct TJetRowId {
  int32_t Page = -1;
  int32_t Row = -1;
  TJetRowIdType Kind = jiALWAYS_FIRST;
};

inline TJetRowId MakeRowId(int32_t page, int32_t row) {
  TJetRowIdType kind = page == -1 ? jiALWAYS_FIRST : page == -2 ? jiALWAYS_LAST : jiNORMAL;
  return TJetRowId{page, row, kind};
}
inline bool IsValidRowId(const TJetRowId& id) { return id.Page >= 0 && id.Row >= 0; }
inline bool SameRowId(const TJetRowId& a, const TJetRowId& b) {
  return a.Page == b.Page && a.Row == b.Row;
}
inline int CompareRowIds(const TJetRowId& a, const TJetRowId& b) {
  if (a.Kind != b.Kind) return a.Kind < b.Kind ? -1 : 1;
  if (a.Page != b.Page) return a.Page < b.Page ? -1 : 1;
  if (a.Row != b.Row) return a.Row < b.Row ? -1 : 1;
  return 0;
}
inline const TJetRowId JetFirstRowId{-1, -1, jiALWAYS_FIRST};
inline const TJetRowId JetLastRowId{-2, -1, jiALWAYS_LAST};

// Which copies the page channel keeps of the pages a reader reads from the
// file (TJetPageChannel::ReadPage, "kept copies" there).
enum class TJetPageCopies : uint8_t {
  // Kept from a page's second read on, from statement to statement: probes
  // by key and index walks come back to pages.
  SecondRead,
  // None (rows read in stored order pass each page once); copies the
  // running statement kept are still used.
  None,
  // Kept at the first read, for the running statement alone: a table read
  // again in stored order within one statement (the inner side of a
  // correlated subquery, or of a join no index serves).
  Statement
};
