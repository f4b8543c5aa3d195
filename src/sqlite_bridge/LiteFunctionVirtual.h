// SQL user functions (unit LiteFunctionVirtual): the framework's routines
// registered as SQLite scalar functions and aggregates, with arguments and
// results as variants. A descriptor per function holds its handler; the
// connection's function manager owns the descriptors and registers them
// through the entry table. SQLite calls fixed trampolines that find the
// descriptor with sqlite3_user_data and dispatch to it through the
// callback boundary: an error of a handler reaches the code that stepped
// the statement with its own class and message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ClassRef.h"
#include "platform/Variant.h"

class TSQLiteConnection;

using TLiteFunctionArgs = std::vector<Variant>;
// A scalar handler: argument values to the result.
using TLiteScalarFunc = std::function<Variant(const TLiteFunctionArgs&)>;
// An aggregate's step (arguments of one row) and final (the result). The
// handlers keep whatever state they need themselves.
using TLiteStepFunc = std::function<void(const TLiteFunctionArgs&)>;
using TLiteFinalFunc = std::function<Variant()>;

class TCustomLiteFunctionDesc {
public:
  TCustomLiteFunctionDesc(TSQLiteConnection& connection, std::string name, int32_t argCount);
  virtual ~TCustomLiteFunctionDesc() = default;
  TCustomLiteFunctionDesc(const TCustomLiteFunctionDesc&) = delete;
  TCustomLiteFunctionDesc& operator=(const TCustomLiteFunctionDesc&) = delete;

  // Registers the descriptor with SQLite (the result is not examined).
  void RegisterFunction();
  // Removes it from SQLite while the connection is connected.
  void UnregisterFunction();

  virtual bool IsScalar() const = 0;
  virtual void DoFunction(sqlite3_context* context, int argc, sqlite3_value** argv) = 0;
  virtual void DoStep(sqlite3_context* context, int argc, sqlite3_value** argv) = 0;
  virtual void DoFinal(sqlite3_context* context) = 0;

  TSQLiteConnection& Connection;
  const std::string Name;
  const int32_t ArgCount;
  // SQLITE_UTF16 when the connection passes text as UTF-8, else SQLITE_UTF8.
  int32_t TextEncoding;
};

class TLiteFunctionDesc : public TCustomLiteFunctionDesc {
public:
  TLiteFunctionDesc(TSQLiteConnection& connection, std::string name, int32_t argCount, TLiteScalarFunc scalar);
  TLiteFunctionDesc(TSQLiteConnection& connection, std::string name, int32_t argCount, TLiteStepFunc step,
                    TLiteFinalFunc final);

  bool IsScalar() const override { return static_cast<bool>(ScalarFunc); }
  void DoFunction(sqlite3_context* context, int argc, sqlite3_value** argv) override;
  void DoStep(sqlite3_context* context, int argc, sqlite3_value** argv) override;
  void DoFinal(sqlite3_context* context) override;

  // The arguments as variants (INTEGER 64-bit, FLOAT double, TEXT text,
  // BLOB byte array, NULL Null).
  TLiteFunctionArgs ReadArguments(int argc, sqlite3_value** argv);
  // The result into SQLite by the storage class of the variant's type.
  void WriteResult(sqlite3_context* context, const Variant& value);

  TLiteScalarFunc ScalarFunc;
  TLiteStepFunc StepFunc;
  TLiteFinalFunc FinalFunc;
};

class TSQLiteFunctionManager {
public:
  explicit TSQLiteFunctionManager(TSQLiteConnection& connection) : FConnection(connection) {}
  // Unregisters every function; never throws.
  virtual ~TSQLiteFunctionManager();
  TSQLiteFunctionManager(const TSQLiteFunctionManager&) = delete;
  TSQLiteFunctionManager& operator=(const TSQLiteFunctionManager&) = delete;

  // A descriptor of the same name (case-sensitive) and argument count is
  // removed first; then the new one is registered and kept.
  void AddFunction(std::unique_ptr<TCustomLiteFunctionDesc> desc);
  void RemoveFunction(TCustomLiteFunctionDesc* desc);
  TCustomLiteFunctionDesc* FindFunction(const std::string& name, int32_t argCount) const;
  void RegisterFunction(const std::string& name, int32_t argCount, TLiteScalarFunc function);
  void RegisterAggregateFunction(const std::string& name, int32_t argCount, TLiteStepFunc step,
                                 TLiteFinalFunc final);
  void UnregisterFunctionByName(const std::string& name, int32_t argCount);
  // Registers every descriptor with SQLite (when connected).
  void RegisterAll();
  void UnregisterAll();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

protected:
  TSQLiteConnection& FConnection;
  std::vector<std::unique_ptr<TCustomLiteFunctionDesc>> FItems;
};
