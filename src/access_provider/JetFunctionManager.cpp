/*
 * Builds the SQL functions of the Access library and adds them to a SQLite connection. Scalar
 * calls reach a descriptor's DoFunction, which reads the arguments, computes and writes the
 * result; aggregates get DoStep for a row and DoFinal for the group's result. A group's running
 * state lives in memory that SQLite allocates and zeroes, so groups don't mix although they share
 * a descriptor. RegisterFunctions needs no database, while RegisterTextFunctions takes one because
 * its search follows that database's sort order. Failures are raised as exceptions.
 */
#include "access_provider/JetFunctionManager.h"

#include <algorithm>

#include "jet/expr/JetQuerySqlFunctions.h"
#include "jet/expr/JetValueCast.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Bcd.h"
#include "platform/Format.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteClassesConnection.h"

namespace {

// The handler given with each registration; the descriptor's own
// DoFunction computes every call, so it is never what runs.
Variant EmptyFunction(const TLiteFunctionArgs&) { return Variant::Null(); }

}  // namespace

TJetFunctionDesc::TJetFunctionDesc(TSQLiteConnection& connection, const std::string& name, int32_t argCount)
    : TLiteFunctionDesc(connection, name, argCount, &EmptyFunction) {
  // Keeps every library entry with this name and argument count; DoFunction picks among them by
  // the actual arguments. Entries that share both give descriptors with equal lists, so it doesn't
  // matter which of them answers a call.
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

// Registered with -1, SQLite's mark for any number of arguments, because the wrapped function's
// own arguments follow the first two.
TJetInQueryDesc::TJetInQueryDesc(TSQLiteConnection& connection, const TSQLiteFunctionManager& functions)
    : TLiteFunctionDesc(connection, JetInQueryFunction, -1, &EmptyFunction), FFunctions(functions) {}

// Runs another function on behalf of a stored query, so that an error names the query. The first
// argument is the query's name, the second the function's name, the rest its arguments: a call
// with five arguments looks up a function of three.
void TJetInQueryDesc::DoFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  TSQLite3API& api = Connection.API();
  if (argc < 2) throw EJetError(Format("Wrong number of arguments for function \"%s\"", JetInQueryFunction));
  // The function found is remembered on argument 1. SQLite may drop that note at any time, and
  // does so when the argument isn't constant, so a missing one only means a new lookup.
  auto* target = static_cast<TCustomLiteFunctionDesc*>(api.sqlite3_get_auxdata(context, 1));
  if (!target) {
    const auto* chars = reinterpret_cast<const char*>(api.sqlite3_value_text(argv[1]));
    const std::string name = chars ? chars : "";
    target = FFunctions.FindFunction(name, argc - 2);
    // An aggregate can't be run through DoFunction, and finding this descriptor itself would make
    // the call recurse.
    if (!target || !target->IsScalar() || target == this)
      throw EJetError(Format("No function \"%s\" of %d arguments", name, argc - 2));
    // No destructor is given: the descriptor belongs to the function manager, and SQLite must not
    // free it.
    api.sqlite3_set_auxdata(context, 1, target, nullptr);
  }
  try {
    target->DoFunction(context, argc - 2, argv + 2);
  } catch (const Exception& e) {
    const std::string query = ReadArguments(1, argv)[0].AsString();
    const std::string named = "Stored query \"" + query + "\"";
    // An error that already starts with this query's name passes unchanged; otherwise nested calls
    // within one query would repeat the prefix at each level.
    if (e.Message().compare(0, named.size(), named) == 0) throw;
    throw EJetError(named + ": " + e.Message());
  }
}

namespace {

// The running state of one group of JET_VARIANCE, kept by SQLite.
struct TVarianceState {
  int64_t Count;
  double Mean;
  double Squares;  // the sum of squared distances from the mean
  // Taken from the second argument; nonzero divides by Count - 1, zero by Count.
  int64_t Sample;
};

}  // namespace

TJetVarianceDesc::TJetVarianceDesc(TSQLiteConnection& connection)
    : TCustomLiteFunctionDesc(connection, "JET_VARIANCE", 2) {}

// Updates mean and squares in one pass, without keeping the values. For 2, 4, 6 the mean goes 2,
// 3, 4 and Squares 0, 2, 8.
void TJetVarianceDesc::DoStep(sqlite3_context* context, int argc, sqlite3_value** argv) {
  TSQLite3API& api = Connection.API();
  auto* state = static_cast<TVarianceState*>(api.sqlite3_aggregate_context(context, sizeof(TVarianceState)));
  if (!state) throw EJetError("Out of memory");
  // Null values are left out, as every aggregate leaves them out.
  if (argc != 2 || api.sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  const double x = api.sqlite3_value_double(argv[0]);
  state->Sample = api.sqlite3_value_int64(argv[1]);
  ++state->Count;
  const double delta = x - state->Mean;
  state->Mean += delta / static_cast<double>(state->Count);
  // Uses the distance from the old mean times that from the new one, so the mean must be updated
  // between the two lines.
  state->Squares += delta * (x - state->Mean);
}

void TJetVarianceDesc::DoFinal(sqlite3_context* context) {
  TSQLite3API& api = Connection.API();
  // Size 0 allocates nothing: the state is null when no step ran for the group.
  auto* state = static_cast<TVarianceState*>(api.sqlite3_aggregate_context(context, 0));
  const int64_t n = state ? state->Count : 0;
  const int64_t divisor = state && state->Sample ? n - 1 : n;
  // Gives Null for a group without values, and for a sample of one value. With Squares 8 from
  // three values the result is 4 for a sample, 8/3 otherwise.
  if (divisor <= 0) {
    api.sqlite3_result_null(context);
    return;
  }
  api.sqlite3_result_double(context, state->Squares / static_cast<double>(divisor));
}

namespace {

// The running state of one group of JET_EXACT_SUM, kept by SQLite (zeroed
// at its start): the values summed, and their sum once there is one; the
// average asked for.
struct TExactSumState {
  int64_t Count;
  TBcd Sum;
  int64_t Average;
};

}  // namespace

TJetExactSumDesc::TJetExactSumDesc(TSQLiteConnection& connection)
    : TLiteFunctionDesc(connection, "JET_EXACT_SUM", 3, &EmptyFunction) {}

// Sums in decimal, so 0.1 and 0.2 give exactly 0.3. The third argument goes to both the conversion
// and the overflow report.
void TJetExactSumDesc::DoStep(sqlite3_context* context, int argc, sqlite3_value** argv) {
  TSQLite3API& api = Connection.API();
  auto* state = static_cast<TExactSumState*>(api.sqlite3_aggregate_context(context, sizeof(TExactSumState)));
  if (!state) throw EJetError("Out of memory");
  if (argc != 3 || api.sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  const TLiteFunctionArgs args = ReadArguments(argc, argv);
  const TBcd value = JetExactBcd(args[0], args[2]);
  state->Average = args[1].AsInt64();
  try {
    // The first value is stored, not added, so the zeroed Sum is never used as a number.
    state->Sum = state->Count ? BcdAdd(state->Sum, value) : value;
  } catch (const EOverflow&) {
    JetQueryFailure(args[2], "Overflow");
  }
  ++state->Count;
}

void TJetExactSumDesc::DoFinal(sqlite3_context* context) {
  TSQLite3API& api = Connection.API();
  auto* state = static_cast<TExactSumState*>(api.sqlite3_aggregate_context(context, 0));
  if (!state || !state->Count) {
    api.sqlite3_result_null(context);
    return;
  }
  // Count holds only non-Null values, so an average leaves Nulls out of the divisor too.
  const TBcd result = state->Average ? BcdDivide(state->Sum, Int64ToBcd(state->Count)) : state->Sum;
  WriteResult(context, JetExactValue(BcdToDecimal(result)));
}

namespace {

// The running state of one group of JET_FIRST or JET_LAST: a copy of the
// value kept (nil before the first row).
struct TFirstLastState {
  sqlite3_value* Value;
};

}  // namespace

TJetFirstLastDesc::TJetFirstLastDesc(TSQLiteConnection& connection, bool last)
    : TCustomLiteFunctionDesc(connection, last ? "JET_LAST" : "JET_FIRST", 1), FLast(last) {}

// Unlike the sums, Null counts as a value here: for Null, 5, 7 JET_FIRST gives Null and JET_LAST
// gives 7.
void TJetFirstLastDesc::DoStep(sqlite3_context* context, int argc, sqlite3_value** argv) {
  TSQLite3API& api = Connection.API();
  auto* state = static_cast<TFirstLastState*>(api.sqlite3_aggregate_context(context, sizeof(TFirstLastState)));
  if (!state) throw EJetError("Out of memory");
  if (argc != 1 || (state->Value && !FLast)) return;
  // The argument is valid only during this call, hence the copy. It is made before the old one is
  // freed, so if memory runs out the state still holds a valid value for DoFinal to free.
  sqlite3_value* copy = api.sqlite3_value_dup(argv[0]);
  if (!copy) throw EJetError("Out of memory");
  if (state->Value) api.sqlite3_value_free(state->Value);
  state->Value = copy;
}

void TJetFirstLastDesc::DoFinal(sqlite3_context* context) {
  TSQLite3API& api = Connection.API();
  // SQLite finishes every group it began, also when a statement stops
  // early, so the copy is freed here.
  auto* state = static_cast<TFirstLastState*>(api.sqlite3_aggregate_context(context, 0));
  if (!state || !state->Value) {
    api.sqlite3_result_null(context);
    return;
  }
  // SQLite takes its own copy of the result, so ours can be freed right after.
  api.sqlite3_result_value(context, state->Value);
  api.sqlite3_value_free(state->Value);
  state->Value = nullptr;
}

TJetInStrTextDesc::TJetInStrTextDesc(TSQLiteConnection& connection, const TJetDatabase& database, int32_t argCount)
    : TLiteFunctionDesc(connection, "JET_INSTR_TEXT", argCount, &EmptyFunction),
      FOrder(database.SortOrder, database.Format()) {}

void TJetInStrTextDesc::DoFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const TLiteFunctionArgs args = ReadArguments(argc, argv);
  WriteResult(context, JetInStr(args, [this](const std::u16string& s, const std::u16string& f, size_t from) {
                return Find(s, f, from);
              }));
}

// Cuts the text into pieces and makes a sort key of each: 250 units give pieces of 100, 100 and
// 50, and a pair straddling the first cut shortens that piece to 99. Existing elements of keys are
// reused, and surplus ones from a longer text dropped at the end.
void TJetInStrTextDesc::PieceKeys(std::u16string_view text, std::vector<TBytes>& keys) {
  // Well below the characters a key holds; a piece never ends inside a
  // surrogate pair.
  constexpr size_t piece = 100;
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) {
    size_t n = std::min(piece, text.size() - at);
    if (at + n < text.size() && text[at + n - 1] >= 0xD800 && text[at + n - 1] <= 0xDBFF) --n;
    if (keys.size() <= count) keys.emplace_back();
    FOrder.Key(WideToUtf8(text.substr(at, n)), keys[count]);
    at += n;
  }
  keys.resize(count);
}

// Tries each position from the zero-based index on and compares sort keys, so text that the
// database's order treats as equal matches. A candidate has as many UTF-16 units as the text
// sought. FSought and FCandidate are overwritten by each search.
size_t TJetInStrTextDesc::Find(const std::u16string& s, const std::u16string& f, size_t from) {
  const size_t n = f.size();
  auto pair = [&](size_t at) {  // s[at - 1] and s[at] are a surrogate pair
    return at > 0 && at < s.size() && s[at - 1] >= 0xD800 && s[at - 1] <= 0xDBFF && s[at] >= 0xDC00 && s[at] <= 0xDFFF;
  };
  PieceKeys(f, FSought);
  for (size_t i = from; i + n <= s.size(); ++i) {
    // A surrogate pair is never cut.
    if (pair(i) || pair(i + n)) continue;
    // A key leaves out trailing spaces: spaces must stand where find has them.
    bool spaces = true;
    // Done before the keys, as it is much cheaper and rules out many positions.
    for (size_t k = 0; k < n && spaces; ++k) spaces = (s[i + k] == u' ') == (f[k] == u' ');
    if (!spaces) continue;
    PieceKeys(std::u16string_view(s).substr(i, n), FCandidate);
    if (FCandidate == FSought) return i;
  }
  return std::u16string::npos;
}

void TJetFunctionManager::RegisterTextFunctions(const TJetDatabase& database) {
  for (int32_t argCount : {2, 3}) AddFunction(std::make_unique<TJetInStrTextDesc>(FConnection, database, argCount));
}

void TJetFunctionManager::RegisterFunctions() {
  const TJetFunctions& functions = JetFunctions();
  for (int i = 0; i < functions.GetCount(); ++i) {
    const TJetFunctionInfo& info = functions.GetItem(i);
    AddFunction(std::make_unique<TJetFunctionDesc>(FConnection, info.Name, info.ArgCount));
  }
  for (const TJetQuerySqlFunction& f : JetQuerySqlFunctions()) RegisterFunction(f.Name, f.ArgCount, f.Body);
  // The manager is passed by reference and searched at call time, so functions added later, such
  // as those of RegisterTextFunctions, are found as well.
  AddFunction(std::make_unique<TJetInQueryDesc>(FConnection, *this));
  AddFunction(std::make_unique<TJetVarianceDesc>(FConnection));
  AddFunction(std::make_unique<TJetExactSumDesc>(FConnection));
  AddFunction(std::make_unique<TJetFirstLastDesc>(FConnection, false));
  AddFunction(std::make_unique<TJetFirstLastDesc>(FConnection, true));
}
