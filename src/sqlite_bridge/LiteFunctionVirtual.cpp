/*
 * Makes C++ callables usable as SQL scalar and aggregate functions. Each descriptor is registered
 * with SQLite as user data; on a call a trampoline fetches it back and runs DoFunction, DoStep or
 * DoFinal inside LiteCallback, so that an exception becomes an SQL error. TLiteFunctionDesc turns
 * the SQLite arguments into Variants, runs the callable and writes its Variant back as the result.
 * The manager owns the descriptors, and since SQLite keeps raw pointers to them, they are
 * unregistered before they are destroyed.
 */
#include "sqlite_bridge/LiteFunctionVirtual.h"

#include <algorithm>

#include "platform/Strings.h"
#include "sqlite_bridge/LiteClassesConnection.h"
#include "sqlite_bridge/LiteStaticVirtual.h"

namespace {

// The descriptor of a call. sqlite3_user_data is the one call that cannot
// go through an entry table: the table is what it leads to. The module
// uses the system library in both modes, whose user-data field this is.
TCustomLiteFunctionDesc* DescOf(sqlite3_context* context) {
  return context ? static_cast<TCustomLiteFunctionDesc*>(::sqlite3_user_data(context)) : nullptr;
}

void ReportToContext(TCustomLiteFunctionDesc* desc, sqlite3_context* context, const std::string& message) {
  // The message length is passed explicitly, so SQLite need not search for a terminating zero.
  // SQLite copies the text, so the string may die after the call.
  desc->Connection.API().sqlite3_result_error(context, message.c_str(), static_cast<int>(message.size()));
}

// Entered from SQLite's C code, which an exception must not cross. When DoFunction throws, the
// handler sets the message as the call's error and the statement fails with it.
void LiteScalarTrampoline(sqlite3_context* context, int argc, sqlite3_value** argv) noexcept {
  TCustomLiteFunctionDesc* desc = DescOf(context);
  // Returning without setting a result makes the SQL function yield NULL.
  if (!desc) return;
  LiteCallback(
      desc->Connection.CallbackErrors(), [&] { desc->DoFunction(context, argc, argv); },
      [&](const std::exception_ptr&, const std::string& message) { ReportToContext(desc, context, message); });
}

// Runs once per row of a group. An error set here makes the aggregate's statement fail, as in the
// scalar case.
void LiteStepTrampoline(sqlite3_context* context, int argc, sqlite3_value** argv) noexcept {
  TCustomLiteFunctionDesc* desc = DescOf(context);
  if (!desc) return;
  LiteCallback(
      desc->Connection.CallbackErrors(), [&] { desc->DoStep(context, argc, argv); },
      [&](const std::exception_ptr&, const std::string& message) { ReportToContext(desc, context, message); });
}

// SQLite also calls this for an aggregate over no rows, in which case no step came before it.
void LiteFinalTrampoline(sqlite3_context* context) noexcept {
  TCustomLiteFunctionDesc* desc = DescOf(context);
  if (!desc) return;
  LiteCallback(
      desc->Connection.CallbackErrors(), [&] { desc->DoFinal(context); },
      [&](const std::exception_ptr&, const std::string& message) { ReportToContext(desc, context, message); });
}

}  // namespace

// TextEncoding is fixed here and used for both registering and unregistering, because SQLite tells
// functions apart by name, argument count and encoding.
TCustomLiteFunctionDesc::TCustomLiteFunctionDesc(TSQLiteConnection& connection, std::string name,
                                                 int32_t argCount)
    : Connection(connection),
      Name(std::move(name)),
      ArgCount(argCount),
      TextEncoding(connection.UsesUtf8() ? SQLITE_UTF16 : SQLITE_UTF8) {}

void TCustomLiteFunctionDesc::RegisterFunction() {
  TSQLite3API& api = Connection.API();
  if (!api.GetLoaded()) api.Load();
  // With no open database the function is only kept by its owner; RegisterAll registers it once
  // the connection is open.
  if (!Connection.GetConnected() || !api.DatabaseHandle) return;
  const std::string name = Connection.EncodeString(Name);
  // SQLite takes either a scalar routine or a step and final pair, so the unused pointers have to
  // be null.
  if (IsScalar())
    api.sqlite3_create_function(api.DatabaseHandle, name.c_str(), ArgCount, TextEncoding, this,
                                &LiteScalarTrampoline, nullptr, nullptr);
  else
    api.sqlite3_create_function(api.DatabaseHandle, name.c_str(), ArgCount, TextEncoding, this, nullptr,
                                &LiteStepTrampoline, &LiteFinalTrampoline);
}

void TCustomLiteFunctionDesc::UnregisterFunction() {
  TSQLite3API& api = Connection.API();
  if (!Connection.GetConnected() || !api.DatabaseHandle) return;
  const std::string name = Connection.EncodeString(Name);
  // Null for all three routines deletes the function that has this name, argument count and
  // encoding; an overload with another argument count stays.
  api.sqlite3_create_function(api.DatabaseHandle, name.c_str(), ArgCount, TextEncoding, nullptr, nullptr,
                              nullptr, nullptr);
}

TLiteFunctionDesc::TLiteFunctionDesc(TSQLiteConnection& connection, std::string name, int32_t argCount,
                                     TLiteScalarFunc scalar)
    : TCustomLiteFunctionDesc(connection, std::move(name), argCount), ScalarFunc(std::move(scalar)) {}

TLiteFunctionDesc::TLiteFunctionDesc(TSQLiteConnection& connection, std::string name, int32_t argCount,
                                     TLiteStepFunc step, TLiteFinalFunc final)
    : TCustomLiteFunctionDesc(connection, std::move(name), argCount),
      StepFunc(std::move(step)),
      FinalFunc(std::move(final)) {}

void TLiteFunctionDesc::DoFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const TLiteFunctionArgs args = ReadArguments(argc, argv);
  // If the callable throws, WriteResult is not reached and the trampoline reports the error
  // instead.
  WriteResult(context, ScalarFunc(args));
}

void TLiteFunctionDesc::DoStep(sqlite3_context*, int argc, sqlite3_value** argv) {
  // The callable gets only the row's arguments, so any running total has to live in state that
  // StepFunc and FinalFunc share. FinalFunc has to return that total and make the state ready for
  // the next group.
  StepFunc(ReadArguments(argc, argv));
}

void TLiteFunctionDesc::DoFinal(sqlite3_context* context) { WriteResult(context, FinalFunc()); }

// Builds one Variant per argument, in order, chosen by the storage class of the value itself, so
// the same parameter may arrive as an integer in one row and as text in the next.
TLiteFunctionArgs TLiteFunctionDesc::ReadArguments(int argc, sqlite3_value** argv) {
  TSQLite3API& api = Connection.API();
  TLiteFunctionArgs args;
  // A negative count cast to size_t would ask for a huge reservation.
  args.reserve(static_cast<size_t>(std::max(argc, 0)));
  for (int i = 0; i < argc; ++i) {
    sqlite3_value* v = argv[i];
    switch (api.sqlite3_value_type(v)) {
      case SQLITE_INTEGER:
        args.emplace_back(static_cast<int64_t>(api.sqlite3_value_int64(v)));
        break;
      case SQLITE_FLOAT:
        args.emplace_back(api.sqlite3_value_double(v));
        break;
      case SQLITE_TEXT:
        if (Connection.UsesUtf8() && !Connection.GetUseUnicode() && ProcessCodePage() == CP_UTF8) {
          // The 8-bit text wanted is UTF-8 itself: taken as SQLite holds
          // it, without a round trip through UTF-16.
          const auto* bytes = reinterpret_cast<const char*>(api.sqlite3_value_text(v));
          // The size is asked for after the text, because fetching the text may convert the value
          // and change its byte count. The explicit length also keeps embedded zero characters.
          const int n = api.sqlite3_value_bytes(v);
          args.emplace_back(std::string(bytes ? bytes : "", bytes ? static_cast<size_t>(n) : 0));
        } else if (Connection.UsesUtf8()) {
          const auto* units = static_cast<const char16_t*>(api.sqlite3_value_text16(v));
          // As above, the units are fetched before their size. The size is in bytes, so 10 bytes
          // make 5 UTF-16 units.
          const int bytes = api.sqlite3_value_bytes16(v);
          std::u16string text(units ? units : u"", units ? static_cast<size_t>(bytes / 2) : 0);
          if (Connection.GetUseUnicode()) args.emplace_back(std::move(text));
          else args.emplace_back(WideToAnsi(text));
        } else {
          const auto* bytes = reinterpret_cast<const char*>(api.sqlite3_value_text(v));
          const int n = api.sqlite3_value_bytes(v);
          args.emplace_back(std::string(bytes ? bytes : "", bytes ? static_cast<size_t>(n) : 0));
        }
        break;
      case SQLITE_BLOB: {
        const auto* bytes = static_cast<const uint8_t*>(api.sqlite3_value_blob(v));
        const int n = api.sqlite3_value_bytes(v);
        // SQLite returns a null pointer for an empty blob, which becomes an empty byte array and
        // stays distinct from the Null of an SQL NULL.
        args.push_back(VarArrayOfBytes(std::span<const uint8_t>(bytes, bytes ? static_cast<size_t>(n) : 0)));
        break;
      }
      case SQLITE_NULL:
        args.push_back(Variant::Null());
        break;
      default:
        throw Exception("Unknown data type");
    }
  }
  return args;
}

// Picks the SQLite result call from the Variant's type: the type maps to a data type, and that to
// a storage class. An unmapped type throws, which the trampoline turns into an SQL error.
void TLiteFunctionDesc::WriteResult(sqlite3_context* context, const Variant& value) {
  TSQLite3API& api = Connection.API();
  if (value.IsNull()) {
    api.sqlite3_result_null(context);
    return;
  }
  bool isDateTime = false;
  const uint16_t dataType = TSQLiteTypes::GetVarDataType(value.VarType());
  // This call also sets isDateTime, which the text case needs to choose between the date format
  // and the connection's own text conversion.
  switch (TSQLiteTypes::GetSQLiteType(dataType, isDateTime)) {
    case SQLITE_INTEGER:
      // 64-bit: a result beyond 32 bits keeps its value.
      api.sqlite3_result_int64(context, value.AsInt64());
      break;
    case SQLITE_FLOAT:
      api.sqlite3_result_double(context, value.AsDouble());
      break;
    case SQLITE_TEXT: {
      const std::string text = isDateTime ? TSQLiteTypes::ValueToText(dataType, 0, value)
                                          : Connection.GetTypes().VariantToText(value);
      // SQLITE_TRANSIENT makes SQLite copy the text before the call returns; text is a local that
      // dies at the end of this case. An empty string still has a non-null data pointer, so it
      // stays empty text and does not become NULL.
      api.sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    case SQLITE_BLOB: {
      const std::vector<uint8_t> bytes = TSQLiteTypes::VariantToBytes(value);
      // An empty vector may have a null data pointer, which sqlite3_result_blob would turn into
      // NULL; a zero-length zeroblob keeps the result an empty blob.
      if (bytes.empty()) api.sqlite3_result_zeroblob(context, 0);
      else api.sqlite3_result_blob(context, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      break;
    }
    case SQLITE_NULL:
      api.sqlite3_result_null(context);
      break;
    default:
      throw Exception("Unknown data type");
  }
}

TSQLiteFunctionManager::~TSQLiteFunctionManager() {
  // A destructor must not let an exception out. The connection is still consulted here, so it must
  // outlive the manager.
  try {
    UnregisterAll();
  } catch (...) {
  }
}

void TSQLiteFunctionManager::AddFunction(std::unique_ptr<TCustomLiteFunctionDesc> desc) {
  // Removal comes first, since unregistering the old descriptor later would delete the new
  // function under the same name and argument count. The same name with another count is a
  // separate overload and is kept.
  if (TCustomLiteFunctionDesc* old = FindFunction(desc->Name, desc->ArgCount)) RemoveFunction(old);
  desc->RegisterFunction();
  FItems.push_back(std::move(desc));
}

void TSQLiteFunctionManager::RemoveFunction(TCustomLiteFunctionDesc* desc) {
  // Done before the erase, so that SQLite no longer points at the descriptor when it is destroyed.
  // The caller's pointer is invalid afterwards.
  desc->UnregisterFunction();
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(), [desc](const auto& d) { return d.get() == desc; }),
               FItems.end());
}

TCustomLiteFunctionDesc* TSQLiteFunctionManager::FindFunction(const std::string& name, int32_t argCount) const {
  for (const auto& d : FItems)
    if (d->Name == name && d->ArgCount == argCount) return d.get();
  return nullptr;
}

void TSQLiteFunctionManager::RegisterFunction(const std::string& name, int32_t argCount, TLiteScalarFunc function) {
  AddFunction(std::make_unique<TLiteFunctionDesc>(FConnection, name, argCount, std::move(function)));
}

void TSQLiteFunctionManager::RegisterAggregateFunction(const std::string& name, int32_t argCount,
                                                       TLiteStepFunc step, TLiteFinalFunc final) {
  AddFunction(std::make_unique<TLiteFunctionDesc>(FConnection, name, argCount, std::move(step), std::move(final)));
}

void TSQLiteFunctionManager::UnregisterFunctionByName(const std::string& name, int32_t argCount) {
  // An unknown name or argument count is ignored without an error.
  if (TCustomLiteFunctionDesc* d = FindFunction(name, argCount)) RemoveFunction(d);
}

void TSQLiteFunctionManager::RegisterAll() {
  if (!FConnection.GetConnected()) return;
  // Descriptors registered before are registered again with the same key, which replaces the entry
  // in SQLite.
  for (const auto& d : FItems) d->RegisterFunction();
}

void TSQLiteFunctionManager::UnregisterAll() {
  // On a closed connection there is nothing to unregister, but the descriptors are destroyed
  // either way, so functions have to be added anew before RegisterAll has any effect.
  if (FConnection.GetConnected())
    for (const auto& d : FItems) d->UnregisterFunction();
  FItems.clear();
}
