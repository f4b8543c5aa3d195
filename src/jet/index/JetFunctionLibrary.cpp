/*
 * Runs a library function by offering its id to the text, number and date parts in turn, and
 * supplies the error, size-limit, date and code-page helpers those parts share.
 */
#include "jet/index/JetFunctionLibrary.h"

#include "jet/storage/JetConsts.h"
#include "platform/Format.h"
#include "platform/Strings.h"

bool JetRunFunction(int32_t id, std::span<const Variant> args, Variant& result) {
  return JetRunTextFunction(id, args, result) || JetRunNumberFunction(id, args, result) ||
         JetRunDateFunction(id, args, result);
}

namespace jetfn {

void InvalidArguments(const std::string& name) {
  throw EJetError(Format("Invalid arguments for function \"%s\"", name));
}

void NotSupported(const std::string& name) {
  throw EJetError(Format("The \"%s\" function is not supported yet", name));
}

void CheckTextSize(int64_t units, int64_t bytesPerUnit, const char* name) {
  // Dividing the limit, rather than multiplying the units, keeps the test free of overflow: at 2
  // bytes per unit, 500000000 units pass and 500000001 raise the error.
  if (units > JetMaxTextBytes / bytesPerUnit)
    throw EJetError(Format("The result of function \"%s\" is too long", name));
}

bool ArgAsDate(const Variant& value, TDateTime& result) {
  if (value.IsEmptyOrNull()) return false;
  if (value.VarType() == varDate) {
    result = value.AsDateTime();
    return true;
  }
  if (value.IsText()) return TryStrToDateTime(value.AsString(), result);
  if (value.IsOrdinal() || value.IsNumeric()) {
    result = value.AsDouble();
    return true;
  }
  return false;
}

int CharCodePage() {
  const int cp = ProcessCodePage();
  return cp == CP_UTF8 ? 1252 : cp;
}

}  // namespace jetfn
