// The provider classes of an Access connection (unit AccessClasses): the
// option ids of the Access connection and its SQL dialect.
//
// The dialect quotes names with backquotes and keeps the case of names as
// written; the Access command reads statements with the Access lexer
// (AccessParser.h).
#pragma once

#include <cstdint>

#include "jet/storage/JetDatabase.h"
#include "provider/CRAccessSQLInfo.h"

// Option ids of the Access connection, beside the shared ids it also reads
// (optDatabase 24, optReadOnly 30, optUseUnicode 90).
enum : int32_t {
  optSystemDatabase = 2001,
  optExtendedAnsiSQL = 2002,
  optExclusiveLock = 2003,
  optAccessForceCreateDatabase = 2004,
  optDriverVersion = 2005,
  optAccessDirect = 2006,
  optCharset = 2007,  // a TAccessCharSet (declared by the file storage)
};

// The file format a new database gets (option 2005).
enum TDriverVersion : uint8_t { dvAuto = 0, dvMdb = 1, dvAccdb = 2 };

class TAccessSQLInfo : public TSQLInfo {
  ACCESS_CLASS(TAccessSQLInfo, TSQLInfo)
public:
  using TSQLInfo::TSQLInfo;

  char LeftQuote() const override { return '`'; }
  char RightQuote() const override { return '`'; }
  TIdentCase IdentCase() const override { return icMixed; }
  // Case-less characters are the base's: everything but the ASCII letters,
  // digits included, so a name that begins with a digit is quoted.
};
