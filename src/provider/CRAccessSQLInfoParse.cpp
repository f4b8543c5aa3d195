#include "provider/CRAccessSQLInfo.h"

#include "provider/CRAccessOptions.h"

// Statement scanners of the SQL info. They read with the dialect's lexer.

void TSQLInfo::ParseTablesInfo(const std::string&, TCRTablesInfo&) const { CRACCESS_ASSERT(FParserClass != nullptr); }

void TSQLInfo::ParseColumnsInfo(const std::string&, TCRColumnsInfo&) const { CRACCESS_ASSERT(FParserClass != nullptr); }
