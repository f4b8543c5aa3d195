// Module information and the docstring table.
#include "python/Python_Consts.h"

#include <array>
#include <vector>

#include "platform/Strings.h"

// Derives the short name from the title alone, so the two can't drift apart: a title "Microsoft
// Access" would give "microsoftaccess". Changing a title therefore changes the short name too.
std::string TPythonModuleInfo::GetShortName() const {
  std::string s;
  // Only the space character is dropped. Tabs, hyphens and other punctuation in a title would stay
  // in the short name.
  for (char c : GetTitle())
    if (c != ' ') s += c;
  return AsciiLowerCase(s);
}

// Gives the one shared description of the module. Callers get it as the base type, so code that
// takes a TPythonModuleInfo does not depend on the Access-specific class.
const TPythonModuleInfo& ModuleInfo() {
  // Built on the first call and kept until the program ends, which keeps the returned reference
  // valid. The language makes this first construction happen once even when several threads arrive
  // together.
  static const TPythonAccessModuleInfo info;
  return info;
}

std::string GetProductName(const TPythonModuleInfo& info) { return "Quintrel for " + info.GetTitle(); }
// Built on GetProductName, so a change of the product name also reaches this title and, through
// it, the first line of GetModuleDoc.
std::string GetProductTitle(const TPythonModuleInfo& info) { return "Talvex " + GetProductName(info); }
// The path is appended right after the slash, so GetHomePath should give it without a leading
// slash; "/x" would end up with two slashes in a row.
std::string GetHomePage(const TPythonModuleInfo& info) { return "https://www.example.com/" + info.GetHomePath(); }

namespace {

// Texts are written with "\n"; CrLf turns them into the CR LF form.
std::string CrLf(const char* text) {
  // The input is left as it is and a new string is built, since the texts are read-only literals
  // and the result is longer by one character per line break.
  std::string out;
  // Stops at the terminating zero. The pointer is read at once, so it must not be null; an empty
  // text gives an empty string.
  for (const char* p = text; *p; ++p) {
    // The carriage return goes in first and the line feed follows with the ordinary copy below, so
    // "a\nb" (3 characters) becomes "a\r\nb" (4). A text already holding "\r\n" would come out as
    // "\r\r\n", which is why the texts must use a bare "\n".
    if (*p == '\n') out += '\r';
    out += *p;
  }
  return out;
}

// The adjacent literals join into one string, so each line needs its own "\n" and a line with "\n"
// alone makes a blank one. The last line has none, because GetModuleDoc adds the break and the
// blank line that follow it.
const char* const ModuleDescription =
    "Quintrel for Microsoft Access is a connectivity solution for accessing\n"
    "Microsoft Access databases from Python applications. It fully implements\n"
    "the Python DB API 2.0 (PEP 249) and is distributed as a wheel package\n"
    "for Windows, macOS and Linux.\n"
    "\n"
    "Direct connection\n"
    "\n"
    "The usual way to reach an Access database is the Access ODBC driver. It\n"
    "works on Windows only, has trouble with files of the latest Access versions,\n"
    "needs an Access installation, and opens a file for a single user. The\n"
    "module reads and writes the database file itself:\n"
    "    - no Access installation is needed;\n"
    "    - all major desktop platforms are supported;\n"
    "    - the .mdb and .accdb formats are supported, the latest versions included;\n"
    "    - a read-only multi-user mode lets several processes read one file.";

// Ties a docstring key to its text in the "\n" form. These entries are only the source: DocString
// hands out converted copies, never the Text pointers themselves.
struct TDocEntry {
  // Its numeric value is the slot that DocString fills and later reads, so the key decides the
  // place, not the entry's position in the table.
  TDoc Doc;
  // Points to a literal, so there is nothing to free. It must not be null, because CrLf reads it
  // without a check.
  const char* Text;
};

// Works by joining adjacent string literals, so both arguments must be literals themselves and not
// variables. NOT_YET("id", "connection attribute") becomes "Description of the `id` connection
// attribute is not available yet." It is undefined after the table to keep the short name out of
// the rest of the file.
#define NOT_YET(name, kind) "Description of the `" name "` " kind " is not available yet."

// The order of entries is free, since DocString places each by the value of its key. What matters
// is that the keys cover 0 to n-1 once each for n entries. With keys 0, 1 and 3, for example,
// there would be three slots and key 3 would fall outside them. A key listed twice would keep the
// later text. A new TDoc value therefore needs its entry here in the same change.
const TDocEntry DocTable[] = {
    {TDoc::Connect,
     "Creates a new connection to the database.\n\n"
     "SYNTAX\n    connect(connection string|connection parameters)\n\n"
     "ARGUMENTS\n"
     "    A connection string of the form \"parameter=value;parameter=value\",\n"
     "    or a sequence of named parameters.\n\n"
     "CONNECTION PARAMETERS\n"
     "    `Database`: the path to the database file.\n"
     "    `ReadOnly`: the read-only multi-user mode, `True` or `False`; the default is `False`.\n"
     "    `PoolId`: the id of the connection pool to use.\n"
     "    `DisablePooling`: disables pooling for the connection, `True` or `False`;\n"
     "    the default is `False`.\n\n"
     "RETURN VALUE\n    A `connection` object."},
    {TDoc::Date,
     "Creates an object that holds a date value.\n\n"
     "SYNTAX\n    Date(year, month, day)\n\n"
     "ARGUMENTS\n    `year`, `month`, `day`: integers.\n\n"
     "RETURN VALUE\n    A `datetime.date` object."},
    {TDoc::Time,
     "Creates an object that holds a time value.\n\n"
     "SYNTAX\n    Time(hour, minute, second[, timezone])\n\n"
     "ARGUMENTS\n"
     "    `hour`, `minute`: integers; `second`: a number, whose fraction gives the microseconds;\n"
     "    `timezone`: a `datetime.tzinfo` object or `None`.\n\n"
     "RETURN VALUE\n    A `datetime.time` object."},
    {TDoc::Timestamp,
     "Creates an object that holds a timestamp value.\n\n"
     "SYNTAX\n    Timestamp(year, month, day[, hour[, minute[, second[, timezone]]]])\n\n"
     "ARGUMENTS\n"
     "    `year`, `month`, `day`, `hour`, `minute`: integers; `second`: a number, whose\n"
     "    fraction gives the microseconds; `timezone`: a `datetime.tzinfo` object or `None`.\n\n"
     "RETURN VALUE\n    A `datetime.datetime` object."},
    {TDoc::DateFromTicks,
     "Creates an object that holds a date value from the given ticks value\n"
     "(number of seconds since the epoch), in local time.\n\n"
     "SYNTAX\n    DateFromTicks(ticks)\n\n"
     "ARGUMENTS\n    `ticks`: a float of seconds since the Unix epoch.\n\n"
     "RETURN VALUE\n    A `datetime.date` object."},
    {TDoc::TimeFromTicks,
     "Creates an object that holds a time value from the given ticks value (number\n"
     "of seconds since the epoch), in local time.\n\n"
     "SYNTAX\n    TimeFromTicks(ticks)\n\n"
     "ARGUMENTS\n    `ticks`: a float of seconds since the Unix epoch.\n\n"
     "RETURN VALUE\n    A `datetime.time` object."},
    {TDoc::TimestampFromTicks,
     "Creates an object that holds a timestamp value from the given ticks value\n"
     "(number of seconds since the epoch), in local time.\n\n"
     "SYNTAX\n    TimestampFromTicks(ticks)\n\n"
     "ARGUMENTS\n    `ticks`: a float of seconds since the Unix epoch.\n\n"
     "RETURN VALUE\n    A `datetime.datetime` object."},
    {TDoc::Binary,
     "Creates an object that holds binary data.\n\n"
     "SYNTAX\n    Binary(value)\n\n"
     "ARGUMENTS\n    `value`: a `str`, `bytes`, `bytearray`, `array.array` or `binary` object.\n\n"
     "RETURN VALUE\n    A `binary` object."},
    {TDoc::Connection,
     "The `connection` class encapsulates a database session. It provides methods\n"
     "for creating cursors and for transaction control."},
    {TDoc::ConnectionClose,
     "Closes the connection.\n\n"
     "SYNTAX\n    close()\n\n"
     "REMARKS\n"
     "    The connection and all its cursors become unusable; any later use raises\n"
     "    `InterfaceError`. Closing a connection without committing the changes first\n"
     "    rolls them back."},
    {TDoc::ConnectionCursor,
     "Creates a new cursor object, which is used to manage the context of fetch\n"
     "operations.\n\n"
     "SYNTAX\n    cursor()\n\n"
     "RETURN VALUE\n    A `cursor` object."},
    {TDoc::ConnectionCommit,
     "Commits any pending transaction to the database.\n\nSYNTAX\n    commit()"},
    {TDoc::ConnectionRollback,
     "Causes the database to roll back any pending transaction.\n\n"
     "SYNTAX\n    rollback()\n\n"
     "REMARKS\n    Closing a connection without committing the changes first rolls them back."},
    {TDoc::ConnectionId, NOT_YET("id", "connection attribute")},
    {TDoc::ConnectionPooled, NOT_YET("pooled", "connection attribute")},
    {TDoc::ConnectionPoolId, NOT_YET("pool_id", "connection attribute")},
    {TDoc::ConnectionAutocommit, NOT_YET("autocommit", "connection member")},
    {TDoc::ConnectionConnectString,
     "A read-only attribute that returns a string literal of the form\n"
     "\"parameter=value;parameter=value\" that was used to open the connection."},
    {TDoc::ConnectionAddTypeCast,
     "Defines a data type cast rule to use when fetching data from the cursor.\n\n"
     "SYNTAX\n"
     "    addtypecast(database type|module type object|column name|description|dictionary[, Python type])\n\n"
     "ARGUMENTS\n"
     "    The first argument names what the rule applies to: a database type code, a\n"
     "    module type object (`STRING`, `NUMBER`, ...), a column name, a tuple or list\n"
     "    of them, or a dictionary that maps each of them to a Python type.\n"
     "    The Python type is a type such as `str`, `int`, `float`, `bytes` or\n"
     "    `datetime.date`, or an integer: a text of at most that many characters.\n\n"
     "REMARKS\n    The rule affects every cursor of the connection."},
    {TDoc::ConnectionClearTypeCast,
     "Removes all data type cast rules defined for the connection.\n\n"
     "SYNTAX\n    cleartypecast()\n\n"
     "REMARKS\n    The rules that the cursors define themselves stay."},
    {TDoc::Cursor,
     "The `cursor` class represents a database cursor, which is used to manage\n"
     "the context of fetch operations."},
    {TDoc::CursorSetInputSizes,
     "Predefines the types of parameters for the further call to the `execute*()`\n"
     "method.\n\nSYNTAX\n    setinputsizes([sizes])"},
    {TDoc::CursorExecute,
     "Prepares and executes a database operation.\n\n"
     "SYNTAX\n    execute(operation[, parameters])\n\n"
     "ARGUMENTS\n"
     "    `operation`: the SQL text; `parameters`: a mapping (by name) or a sequence\n"
     "    (by position) of parameter values."},
    {TDoc::CursorExecuteMany,
     "Prepares and executes a batch database operation.\n\n"
     "SYNTAX\n    executemany(operation[, sequence of parameters])"},
    {TDoc::CursorClose, "Closes the cursor.\n\nSYNTAX\n    close()"},
    {TDoc::CursorFetchOne,
     "Fetches the next row of a query result set.\n\n"
     "SYNTAX\n    fetchone()\n\n"
     "RETURN VALUE\n    A row, or `None` when no more rows are available."},
    {TDoc::CursorFetchMany,
     "Fetches the next set of rows of a query result.\n\n"
     "SYNTAX\n    fetchmany([size=cursor.arraysize])\n\n"
     "RETURN VALUE\n    A list of rows; an empty list when no more rows are available."},
    {TDoc::CursorFetchAll,
     "Fetches all remaning rows of a query result.\n\n"
     "SYNTAX\n    fetchall()\n\n"
     "RETURN VALUE\n    A list of rows."},
    {TDoc::CursorRowCount,
     "A read-only attribute that specifies the number of rows that the last\n"
     "`execute*()` produced or affected.\n\n"
     "REMARKS\n    The attribute is -1 when no `execute*()` has run or the count is not known."},
    {TDoc::CursorLastRowId,
     "This read-only attribute is provided for compatibility with the DB API 2.0\n"
     "(PEP 249): the row id of the last inserted row."},
    {TDoc::CursorArraySize,
     "A read/write attribute that specifies the number of rows to fetch at a time\n"
     "with `fetchmany()`.\n\nREMARKS\n    The default is 1."},
    {TDoc::CursorDescription,
     "A read-only attribute that describes the columns in a rowset returned\n"
     "by the cursor.\n\n"
     "RETURN VALUE\n    A tuple of `description` objects, one per column.\n\n"
     "REMARKS\n    The attribute is `None` for operations that return no rows."},
    {TDoc::CursorRowNumber,
     "A read-only attribute that specifies the current 0-based index of the cursor\n"
     "in the result set.\n\nREMARKS\n    The attribute is `None` when the index is not known."},
    {TDoc::CursorNext,
     "Returns the next row from the currently executed SQL statement.\n\nSYNTAX\n    next()"},
    {TDoc::CursorScroll,
     "Scrolls the cursor in the result set to a new position.\n\n"
     "SYNTAX\n    scroll(value[, mode='relative'])"},
    {TDoc::CursorSetOutputSize,
     "This method is provided for compatibility with the DB API 2.0 (PEP 249).\n"
     "It does nothing."},
    {TDoc::CursorConnection,
     "A read-only attribute that specifies the `connection` object\n"
     "on which the cursor was created."},
    {TDoc::CursorCallProc,
     "Calls a stored database procedure with the given name.\n\n"
     "SYNTAX\n    .callproc(procname[ ,parameters])"},
    {TDoc::CursorAddTypeCast,
     "Defines a data type cast rule to use when fetching data from the cursor.\n\n"
     "SYNTAX\n"
     "    addtypecast(database type|module type object|column name|description|dictionary[, Python type])\n\n"
     "REMARKS\n    The rule affects this cursor only."},
    {TDoc::CursorClearTypeCast,
     "Removes all data type cast rules defined for the cursor.\n\nSYNTAX\n    cleartypecast()"},
    {TDoc::CursorRowType,
     "A read/write attribute that specifies the type of rows fetched with\n"
     "the `fetch*()` methods.\n\n"
     "REMARKS\n    One of `tuple` (the default), `list`, `dict` or `object`; an `object` row has one\n"
     "    attribute per column, named after it."},
    {TDoc::Warning,
     "This exception is raised for important warnings like data truncations while\n"
     "inserting. The `Warning` exception is a subclass of `Exception`."},
    {TDoc::Error,
     "This exception is the base class of all error exceptions. You can use\n"
     "it to catch all errors with one single `except` statement. The `Error`\n"
     "exception is a subclass of `Exception`."},
    {TDoc::InterfaceError,
     "This exception is raised for errors that are related to the database interface\n"
     "rather than the database itself. The `InterfaceError` exception is a subclass of `Error`."},
    {TDoc::DatabaseError,
     "This exception is raised for errors that are related to the database.\n"
     "The `DatabaseError` exception is a subclass of `Error`."},
    {TDoc::DataError,
     "This exception is raised for errors caused by issues with the processed data\n"
     "like division by zero or numeric value out of range. The `DataError`\n"
     "exception is a subclass of `DatabaseError`."},
    {TDoc::OperationalError,
     "This exception is raised for errors that are related to the database operation\n"
     "and not necessarily under the control of the programmer. The `OperationalError`\n"
     "exception is a subclass of `DatabaseError`."},
    {TDoc::IntegrityError,
     "This exception raised when the relational integrity of the database\n"
     "is affected, for example a foreign key check fails. The `IntegrityError`\n"
     "exception is a subclass of `DatabaseError`."},
    {TDoc::InternalError,
     "This exception is raised when the database encounters an internal error,\n"
     "for example the cursor is not valid anymore. The `InternalError`\n"
     "exception is a subclass of `DatabaseError`."},
    {TDoc::ProgrammingError,
     "This exception is raised for programming errors, for example, table not found\n"
     "or already exists, syntax error in the SQL statement, wrong number of parameters\n"
     "specified. The `ProgrammingError` exception is a subclass of `DatabaseError`."},
    {TDoc::NotSupportedError,
     "This exception is raised when a method or database API isn't supported\n"
     "by the database. The `NotSupportedError` exception is a subclass of `DatabaseError`."},
    {TDoc::BinaryType,
     "This type object describes an object that holds binary data. By default, this\n"
     "type is used to fetch BLOB-based columns from the cursor. It is a subclass\n"
     "of `bytes`.\n\n"
     "ATTRIBUTES\n    `value`: the data as a plain `bytes` object (read-only)."},
    {TDoc::BinaryValue, NOT_YET("binary.value", "member")},
    {TDoc::Description, "Describes a column in a rowset returned by the cursor."},
    {TDoc::DescriptionName, "The name of the column in the rowset."},
    {TDoc::DescriptionTypeCode, "The database type code."},
    {TDoc::DescriptionDisplaySize,
     "The actual length of the column in characters for a character column,\n"
     "`None` otherwise."},
    {TDoc::DescriptionInternalSize, "The size in bytes used by the connector to store the column data."},
    {TDoc::DescriptionPrecision,
     "The total number of significant digits for a numeric column,\n`None` otherwise."},
    {TDoc::DescriptionScale,
     "The number of digits in the fractional part for a numeric column,\n`None` otherwise."},
    {TDoc::DescriptionNullOk,
     "`Py_True` if the corresponding database column accepts `NULL` values,\n"
     "`Py_False` otherwise."},
    {TDoc::DbTypes,
     "Type objects are used to establish type correspondence between the database\n"
     "type codes of the `description` objects and the module's type groups; a code is\n"
     "tested with `in`, for example `cursor.description[0].type_code in NUMBER`.\n\n"
     "STRING\n    Text columns.\n\n"
     "BINARY\n    Binary (long) columns.\n\n"
     "NUMBER\n    Numeric columns.\n\n"
     "DATETIME\n    Date and time columns.\n\n"
     "ROWID\n    Row id columns."},
    {TDoc::Specific, NOT_YET("specific", "class")},
    {TDoc::NaN, NOT_YET("NaN", "type")},
    {TDoc::Infinity, NOT_YET("Infinity", "type")},
    {TDoc::NegInfinity, NOT_YET("NegInfinity", "type")},
    {TDoc::PoolClass, NOT_YET("connection_pool", "class")},
    {TDoc::PoolEnabled, NOT_YET("connection_pool.enabled", "attribute")},
    {TDoc::PoolIdAttr, NOT_YET("connection_pool.id", "attribute")},
    {TDoc::PoolMinSize, NOT_YET("connection_pool.min_size", "attribute")},
    {TDoc::PoolMaxSize, NOT_YET("connection_pool.max_size", "attribute")},
    {TDoc::PoolLifetime, NOT_YET("connection_pool.lifetime", "attribute")},
    {TDoc::PoolValidate, NOT_YET("connection_pool.validate", "attribute")},
};

#undef NOT_YET

}  // namespace

// Puts the module's docstring together from the title, the description, the version and the home
// page. It returns a new string on each call, so a caller that needs a lasting char pointer has to
// keep the string alive, unlike with DocString.
std::string GetModuleDoc(const TPythonModuleInfo& info) {
  // Only the description passes through CrLf, because the literal parts here already carry "\r\n";
  // converting the whole text would double their carriage returns. Each "\r\n\r\n" ends a line and
  // adds a blank one, and the text ends without a line break.
  return GetProductTitle(info) + "\r\n\r\n" + CrLf(ModuleDescription) + "\r\n\r\nVersion: " +
         info.GetVersion() + "\r\n\r\nHomepage:\r\n    " + GetHomePage(info);
}

// Looks up a docstring in its CR LF form. The pointer belongs to the static table below and stays
// valid until the program shuts down, so callers may store it, as Python's method and attribute
// tables do with their doc fields, and must not free it.
const char* DocString(TDoc doc) {
  // The lambda converts all texts together on the first call, and later calls only index the
  // result. If it throws, the static stays unset and the next call runs it again. The vector is
  // const, so it never reallocates and pointers given out earlier stay good.
  static const std::vector<std::string> texts = [] {
    // One slot per table entry, all empty strings at first. Full size is needed up front because
    // the loop fills slots by key and not in sequence.
    std::vector<std::string> t(std::size(DocTable));
    // The checked at() turns a key beyond the number of entries into std::out_of_range. Plain
    // indexing would write outside the vector instead.
    for (const TDocEntry& e : DocTable) t.at(static_cast<size_t>(e.Doc)) = CrLf(e.Text);
    // No pointers are taken before this return. They come from the finished static vector only, so
    // moving the local one out can't leave any of them dangling.
    return t;
  }();
  // A key past the last slot throws std::out_of_range here too. A null pointer is never returned.
  return texts.at(static_cast<size_t>(doc)).c_str();
}

// Maps the style to the word that DB API 2.0 defines for the module's `paramstyle`: "qmark" stands
// for `?` markers and "named" for `:name` markers. The result is a literal, so it needs no
// freeing.
const char* ParamStyleName(TPythonParamStyle style) {
  // Every style other than psQMark is reported as "named", so a further style added to the
  // enumeration needs its own case here.
  return style == psQMark ? "qmark" : "named";
}

// Gives one fixed set of formats for dates, times and numbers, the same for every caller. The
// reference is to a shared constant; code that needs a variation should copy it and change the
// copy.
const TFormatSettings& PythonFormatSettings() {
  // Filled once, on the first call. The lambda lets the object be const although its fields are
  // assigned one by one.
  static const TFormatSettings settings = [] {
    // Starts from a copy, so the shared defaults are not touched. Fields not set below keep the
    // values the defaults had at the first call.
    TFormatSettings s = DefaultFormatSettings();
    // A space can't be confused with the decimal point set next, so grouped digits read as 1 234
    // 567.5.
    s.ThousandSeparator = ' ';
    // A point, as in Python's own number literals, so that "1.5" has one meaning.
    s.DecimalSeparator = '.';
    // Kept equal to the dash written in ShortDateFormat below; change the two together.
    s.DateSeparator = '-';
    // Likewise matches the colons in LongTimeFormat.
    s.TimeSeparator = ':';
    // Year first with padded parts: 5 March 2024 is 2024-03-05. For four-digit years, sorting such
    // texts also sorts the dates.
    s.ShortDateFormat = "yyyy-mm-dd";
    // The letters mm follow hh here and so mean minutes, while in the date pattern they mean the
    // month. The pattern has no part for fractions of a second.
    s.LongTimeFormat = "hh:mm:ss";
    return s;
  }();
  return settings;
}
