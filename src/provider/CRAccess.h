// The provider classes every engine builds on (unit CRAccess), split by
// topic: option ids and enumerations, SQL dialect information, connection,
// command, parameters, transaction, field descriptor, record set, metadata
// and bulk loader.
#pragma once

#include "provider/CRAccessCommand.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessFieldDesc.h"
#include "provider/CRAccessLoader.h"
#include "provider/CRAccessMapping.h"
#include "provider/CRAccessMetaData.h"
#include "provider/CRAccessOptions.h"
#include "provider/CRAccessParams.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/CRAccessSQLInfo.h"
#include "provider/CRAccessTransaction.h"
#include "provider/CRAccessValue.h"
