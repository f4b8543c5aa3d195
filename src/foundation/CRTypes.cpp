#include "foundation/CRTypes.h"
