// Module information: the module's identity (name, title, version), the
// module docstring, the docstrings of every Python type, method and
// attribute of the module, the names of the parameter styles, and the fixed
// format settings with which the module reads numbers and date-times from
// text.
//
// Docstrings follow one layout: a summary, then sections headed by a word
// group on a line of its own ("SYNTAX", "ARGUMENTS", "RETURN VALUE",
// "REMARKS", ...) whose bodies are indented by four blanks; lines end with
// CR LF. What has no text yet carries "Description of the `name` <kind> is
// not available yet."
#pragma once

#include <string>

#include "platform/FormatSettings.h"

class TPythonModuleInfo {
public:
  virtual ~TPythonModuleInfo() = default;
  virtual std::string GetModuleName() const = 0;
  virtual std::string GetTitle() const = 0;
  // The title without blanks, lower-cased.
  virtual std::string GetShortName() const;
  virtual std::string GetHomePath() const { return "python/" + GetShortName(); }
  virtual std::string GetVersion() const = 0;
};

class TPythonAccessModuleInfo : public TPythonModuleInfo {
public:
  std::string GetModuleName() const override { return "access"; }
  std::string GetTitle() const override { return "Access"; }
  std::string GetVersion() const override { return "1.1.1"; }
};

// The information of the module built here.
const TPythonModuleInfo& ModuleInfo();

// "Quintrel for <title>" and "Talvex Quintrel for <title>".
std::string GetProductName(const TPythonModuleInfo& info);
std::string GetProductTitle(const TPythonModuleInfo& info);
// The maker's address followed by the home path.
std::string GetHomePage(const TPythonModuleInfo& info);
// Product title, the module description, the version line and the home page.
std::string GetModuleDoc(const TPythonModuleInfo& info);

// Every docstring of the module, by what it documents.
enum class TDoc {
  Connect, Date, Time, Timestamp, DateFromTicks, TimeFromTicks, TimestampFromTicks, Binary,
  Connection, ConnectionClose, ConnectionCursor, ConnectionCommit, ConnectionRollback,
  ConnectionId, ConnectionPooled, ConnectionPoolId, ConnectionAutocommit,
  ConnectionConnectString, ConnectionAddTypeCast, ConnectionClearTypeCast,
  Cursor, CursorSetInputSizes, CursorExecute, CursorExecuteMany, CursorClose, CursorFetchOne,
  CursorFetchMany, CursorFetchAll, CursorRowCount, CursorLastRowId, CursorArraySize,
  CursorDescription, CursorRowNumber, CursorNext, CursorScroll, CursorSetOutputSize,
  CursorConnection, CursorCallProc, CursorAddTypeCast, CursorClearTypeCast, CursorRowType,
  Warning, Error, InterfaceError, DatabaseError, DataError, OperationalError, IntegrityError,
  InternalError, ProgrammingError, NotSupportedError,
  BinaryType, BinaryValue,
  Description, DescriptionName, DescriptionTypeCode, DescriptionDisplaySize,
  DescriptionInternalSize, DescriptionPrecision, DescriptionScale, DescriptionNullOk,
  DbTypes, Specific, NaN, Infinity, NegInfinity,
  PoolClass, PoolEnabled, PoolIdAttr, PoolMinSize, PoolMaxSize, PoolLifetime, PoolValidate,
};

// The docstring (UTF-8, CR LF line ends); valid for the life of the process.
const char* DocString(TDoc doc);

enum TPythonParamStyle { psNamed = 0, psQMark = 1 };
const char* ParamStyleName(TPythonParamStyle style);

// Default settings with a blank as thousands separator, "." decimal
// separator, "-" date and ":" time separators, short date "yyyy-mm-dd" and
// long time "hh:mm:ss": numbers and date-times read from text do not depend
// on the locale.
const TFormatSettings& PythonFormatSettings();
