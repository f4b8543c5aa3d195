// Operator codes of filter expressions, of virtual-table constraints and of
// the values of the file storage's search patterns: one numbering for every
// layer that passes a comparison on.
#pragma once

#include <cstdint>

enum TExpressionType : uint8_t {
  ntUnknown = 0, ntEqual = 1, ntMore = 2, ntLess = 3, ntMoreEqual = 4, ntLessEqual = 5,
  ntNoEqual = 6, ntAnd = 7, ntOr = 8, ntNot = 9, ntField = 10, ntValue = 11, ntTrue = 12,
  ntFalse = 13, ntLike = 14, ntNotLike = 15, ntIn = 16, ntNotIn = 17, ntLower = 18, ntUpper = 19,
  ntBetween = 20, ntNotBetween = 21, ntYear = 22, ntMonth = 23, ntDay = 24, ntHour = 25,
  ntMinute = 26, ntSecond = 27, ntDate = 28, ntTime = 29, ntTrim = 30, ntTrimLeft = 31,
  ntTrimRight = 32, ntPlus = 33, ntMinus = 34, ntMul = 35, ntDiv = 36, ntMatch = 37, ntGlob = 38,
  ntRegExp = 39, ntIsNull = 40, ntIsNotNull = 41
};
