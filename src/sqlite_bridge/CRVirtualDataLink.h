// Temporary link to the SQLite lexer and date parsing of the bridge.
#pragma once
#include <string>
#include "foundation/CRParser.h"
#include "foundation/CRTimeStamp.h"
#include "platform/DateTime.h"
inline TSQLParserClassRef VirtualDataParserClass() { return &TSQLParser::Class(); }
// Nothing here folds case, so the caller passes the word already in upper case.
inline bool IsVirtualDataKeyword(const std::string& upper) { return SQLKeywordLexems().IndexOf(upper) >= 0; }
// Integer division by 1000 and multiplying back drop the fraction of a second: 1999 ms becomes
// 1000. Unparsable text gives 0, the same value as midnight on 1899-12-30.
inline double VirtualTextToDateTime(uint16_t, const std::string& text) { TDateTime v = 0; if (!TryStrToDateTime(text, v)) return 0; return MillisecondsToDateTime(DateTimeToMilliseconds(v) / 1000 * 1000); }
inline TSQLTimeStampOffset VirtualTextToSQLTimeStampOffset(const std::string& text) { TSQLTimeStampOffset v; ParseSQLTimeStampOffset(v, text, 3); return v; }
