/*
 * Gives the function bodies their common refusals as EJetError, a date reader that returns false
 * instead, and a code page choice.
 */
#include "jet/expr/JetFunctionLibrary.h"

#include "jet/expr/JetValueCast.h"
#include "jet/storage/JetConsts.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace jetfn {

void InvalidArguments(const std::string& name) {
  throw EJetError(Format("Invalid arguments for function \"%s\"", name));
}

void CheckTextSize(int64_t units, int64_t bytesPerUnit, const char* name) {
  // Dividing the limit avoids overflow in a product: at 2 bytes per unit, 500000000 passes and
  // 500000001 throws.
  if (units > JetMaxTextBytes / bytesPerUnit)
    throw EJetError(Format("The result of function \"%s\" is too long", name));
}

bool ArgAsDate(const Variant& value, TDateTime& result) {
  Variant date;
  if (!CastVariant(value, varDate, date)) return false;
  result = date.AsDateTime();
  return true;
}

int CharCodePage() {
  const int cp = ProcessCodePage();
  return cp == CP_UTF8 ? 1252 : cp;
}

}  // namespace jetfn
