// The Access function table, the lookup of an entry for a call, and the
// common frame of every call (Null rule, argument check, dispatch).
#include "jet/expr/JetFunctions.h"

#include "foundation/CRParser.h"
#include "jet/storage/JetConsts.h"
#include "platform/Format.h"
#include "platform/Strings.h"

const Variant& TJetFunctionCall::Arg(int index) const {
  // Static, so the reference handed back for a missing argument stays valid after the return;
  // bodies can read optional arguments without testing Count first.
  static const Variant empty;
  if (index < 0 || index >= Count()) return empty;
  return Args[static_cast<size_t>(index)];
}

void TJetFunctions::AddFunction(const char* name, int32_t id, std::initializer_list<TJetArgumentType> argTypes,
                                TJetCheckArgumentNull checkNull, TJetFunctionBody body) {
  TJetFunctionInfo info;
  info.Name = name;
  info.Id = id;
  info.ArgCount = static_cast<int32_t>(argTypes.size());
  info.ArgTypes.assign(argTypes.begin(), argTypes.end());
  info.CheckNull = checkNull;
  info.Body = body;
  // Growing the vector can move its elements, while EntriesNamed, FindFunction and Match hand out
  // pointers to them, so no entry may be added once lookups have begun.
  Items.push_back(std::move(info));
}

TJetFunctions::TJetFunctions() {
#include "jet/expr/JetFunctionTable.inc"
}

std::vector<const TJetFunctionInfo*> TJetFunctions::EntriesNamed(std::string_view name) const {
  std::vector<const TJetFunctionInfo*> entries;
  for (const TJetFunctionInfo& info : Items)
    if (AsciiSameText(info.Name, name)) entries.push_back(&info);
  return entries;
}

// Table order decides between entries of equal name and count: a Null or Empty last argument fits
// every kind, so the earliest such entry wins.
const TJetFunctionInfo* TJetFunctions::FindFunction(std::string_view name, std::span<const Variant> args) const {
  for (const TJetFunctionInfo& info : Items)
    if (info.ArgCount == static_cast<int32_t>(args.size()) && AsciiSameText(info.Name, name) &&
        ArgumentsMatch(info, args))
      return &info;
  return nullptr;
}

const TJetFunctionInfo* TJetFunctions::Match(std::span<const TJetFunctionInfo* const> entries,
                                             std::span<const Variant> args) {
  for (const TJetFunctionInfo* info : entries)
    if (info->ArgCount == static_cast<int32_t>(args.size()) && ArgumentsMatch(*info, args)) return info;
  return nullptr;
}

namespace {

bool IsIntegerLike(const Variant& v) { return v.IsOrdinal(); }
bool IsFloatLike(const Variant& v) {
  TVarType t = v.VarType() & varTypeMask;
  return t == varSingle || t == varDouble || t == varCurrency || VarIsFMTBcd(v);
}
bool IsDate(const Variant& v) { return (v.VarType() & varTypeMask) == varDate; }

bool ArgumentFits(TJetArgumentType kind, const Variant& v) {
  if (v.IsEmptyOrNull()) return true;
  switch (kind) {
    case atString: return v.IsText();
    case atOrdinal: return IsIntegerLike(v);
    case atNumeric: return IsIntegerLike(v) || IsFloatLike(v);
    case atBoolean: return (v.VarType() & varTypeMask) == varBoolean;
    // Text passes here whether or not it reads as a date; the body finds that out when it converts
    // the value.
    case atDate: return IsDate(v) || IsIntegerLike(v) || IsFloatLike(v) || v.IsText();
    case atAny: return v.IsText() || IsIntegerLike(v) || IsFloatLike(v) || IsDate(v);
  }
  return false;
}

}  // namespace

// Looks at the last argument only, so a wrong kind in an earlier position gets through and is left
// to the body's own conversions.
bool TJetFunctions::ArgumentsMatch(const TJetFunctionInfo& info, std::span<const Variant> args) {
  if (args.empty()) return true;
  size_t last = args.size() - 1;
  if (last >= info.ArgTypes.size()) return false;
  return ArgumentFits(info.ArgTypes[last], args[last]);
}

void TJetFunctions::CallFunction(const TJetFunctionInfo& info, std::span<const Variant> args, Variant& result) {
  // Cleared before the arguments are read, so result must not be one of the args; the early
  // returns below rely on it for their Null answer.
  result = Variant::Null();
  // The Null rule runs ahead of the count and kind check: under caAll, one Null argument yields
  // Null even where the others would be refused.
  if (info.CheckNull == caAll) {
    for (const Variant& a : args)
      if (a.IsEmptyOrNull()) return;
  } else if (info.CheckNull == caFirst) {
    if (!args.empty() && args[0].IsEmptyOrNull()) return;
  }
  if (static_cast<int32_t>(args.size()) != info.ArgCount || !ArgumentsMatch(info, args))
    throw EJetError(Format("Invalid arguments for function \"%s\"", info.Name));
  if (!info.Body) throw EJetError(Format("Unknown function info %d", info.Id));
  // The frame holds references to the entry and to the caller's result, so the body writes
  // straight into result and must not keep the frame after it returns.
  TJetFunctionCall call(info, args, result);
  info.Body(call);
}

void JetFunctionNotSupported(const std::string& name) {
  throw EJetError(Format("The \"%s\" function is not supported yet", name));
}

const TJetFunctions& JetFunctions() {
  // A function-local static is built on the first call, once even if several threads arrive
  // together.
  static const TJetFunctions functions;
  return functions;
}

namespace {

std::unique_ptr<TLexemList> MakeJetKeywords() {
  auto list = std::make_unique<TLexemList>();
  list->Add("CREATE", jkCREATE);
  list->Add("ALTER", jkALTER);
  list->Add("DROP", jkDROP);
  list->Add("VIRTUAL", jkVIRTUAL);
  list->Add("TABLE", jkTABLE);
  list->Add("VIEW", jkVIEW);
  const TJetFunctions& functions = JetFunctions();
  for (int i = 0; i < functions.GetCount(); ++i) {
    const TJetFunctionInfo& info = functions.GetItem(i);
    // A name has one entry per argument count but needs one keyword: the first entry's id is kept
    // and later ones are skipped, as is a function whose name is already a statement keyword.
    if (list->IndexOf(info.Name) < 0) list->Add(info.Name, info.Id);
  }
  list->Sort();
  list->BuildLengthIndex();
  return list;
}

}  // namespace

const TLexemList& JetKeywords() {
  static const std::unique_ptr<TLexemList> keywords = MakeJetKeywords();
  return *keywords;
}
