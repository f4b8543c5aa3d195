#include "access_provider/JetFunctionManager.h"

#include "jet/expr/JetQueryTranslator.h"
#include "jet/storage/JetConsts.h"
#include "platform/Format.h"

namespace {

// The handler given with each registration; the descriptor's own
// DoFunction computes every call, so it is never what runs.
Variant EmptyFunction(const TLiteFunctionArgs&) { return Variant::Null(); }

}  // namespace

TJetFunctionDesc::TJetFunctionDesc(TSQLiteConnection& connection, const std::string& name, int32_t argCount)
    : TLiteFunctionDesc(connection, name, argCount, &EmptyFunction) {
  for (const TJetFunctionInfo* info : JetFunctions().EntriesNamed(name))
    if (info->ArgCount == argCount) FEntries.push_back(info);
}

void TJetFunctionDesc::DoFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const TLiteFunctionArgs args = ReadArguments(argc, argv);
  const TJetFunctionInfo* info = TJetFunctions::Match(FEntries, args);
  if (!info) throw EJetError(Format("Invalid arguments for function \"%s\"", Name));
  Variant result;
  TJetFunctions::CallFunction(*info, args, result);
  WriteResult(context, result);
}

void TJetFunctionManager::RegisterFunctions() {
  const TJetFunctions& functions = JetFunctions();
  for (int i = 0; i < functions.GetCount(); ++i) {
    const TJetFunctionInfo& info = functions.GetItem(i);
    AddFunction(std::make_unique<TJetFunctionDesc>(FConnection, info.Name, info.ArgCount));
  }
  for (const TJetQuerySqlFunction& f : JetQuerySqlFunctions()) RegisterFunction(f.Name, f.ArgCount, f.Body);
}
