// The .NET-like class library of the framework: encodings, memory access
// and builders, errors and the cancellation token.
#pragma once

#include "foundation/CLREncoding.h"
#include "foundation/CLRExceptions.h"
#include "foundation/CLRMemory.h"
