/*
 * Lets SQLite order text with C++ comparison routines. A descriptor registers itself with SQLite
 * as the user argument of one shared trampoline, which casts it back and calls DoCompare; that
 * converts both keys to the routine's string type and runs the routine. The manager owns the
 * descriptors and keeps them while the connection is closed, so RegisterAll can register them on
 * the next one. Because SQLite holds raw descriptor pointers, a descriptor has to be unregistered
 * before it is destroyed.
 */
#include "sqlite_bridge/LiteCollationVirtual.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "platform/Strings.h"
#include "sqlite_bridge/LiteClassesConnection.h"

namespace {

// SQLite calls this through a C function pointer, so no exception may leave it. LiteCallback runs
// the comparison and answers whether it completed; only then is result used.
int LiteCollationTrampoline(void* argument, int length1, const void* key1, int length2, const void* key2) noexcept {
  auto* desc = static_cast<TCustomLiteCollationDesc*>(argument);
  if (!desc) return 0;
  int result = 0;
  const bool done = LiteCallback(
      desc->Connection.CallbackErrors(), [&] { result = desc->DoCompare(length1, key1, length2, key2); },
      [&](const std::exception_ptr&, const std::string&) {
        TSQLiteConnection& c = desc->Connection;
        // A collation callback has no way to return an error to SQLite, so interrupting the
        // running statement is how the failure stops it.
        if (c.Handle()) c.API().sqlite3_interrupt(c.Handle());
      });
  if (done) return result;
  // A consistent order while the interrupt takes effect: the bytes.
  const int common = std::min(length1, length2);
  // memcmp is skipped when a key is empty, since its pointer may then be null. For keys "ab" and
  // "abc" the two common bytes are equal and the shorter length gives -1.
  const int cmp = common > 0 ? std::memcmp(key1, key2, static_cast<size_t>(common)) : 0;
  if (cmp != 0) return cmp < 0 ? -1 : 1;
  return length1 < length2 ? -1 : length1 > length2 ? 1 : 0;
}

}  // namespace

TCustomLiteCollationDesc::TCustomLiteCollationDesc(TSQLiteConnection& connection, std::string name)
    : Connection(connection), Name(std::move(name)), TextEncoding(connection.UsesUtf8() ? SQLITE_UTF16 : SQLITE_UTF8) {}

void TCustomLiteCollationDesc::RegisterCollation() {
  TSQLite3API& api = Connection.API();
  // Without an open database nothing is registered and no error is raised; a descriptor held by
  // the manager waits for RegisterAll.
  if (!Connection.GetConnected() || !api.DatabaseHandle) return;
  api.sqlite3_create_collation(api.DatabaseHandle, Name.c_str(), TextEncoding, this, &LiteCollationTrampoline);
}

void TCustomLiteCollationDesc::UnregisterCollation() {
  TSQLite3API& api = Connection.API();
  if (!Connection.GetConnected() || !api.DatabaseHandle) return;
  // A null comparison routine deletes the collation. Name and encoding have to be those used to
  // register it, which is why neither is worked out again here.
  api.sqlite3_create_collation(api.DatabaseHandle, Name.c_str(), TextEncoding, nullptr, nullptr);
}

std::string TCustomLiteCollationDesc::AnsiKey(int length, const void* key) const {
  // A key length counts bytes, so UTF-16 keys are halved below: 6 bytes are 3 units. An empty or
  // null key becomes an empty string.
  if (length <= 0 || !key) return std::string();
  if (TextEncoding == SQLITE_UTF16)
    return WideToAnsi(std::u16string_view(static_cast<const char16_t*>(key), static_cast<size_t>(length / 2)));
  return std::string(static_cast<const char*>(key), static_cast<size_t>(length));
}

std::u16string TCustomLiteCollationDesc::WideKey(int length, const void* key) const {
  if (length <= 0 || !key) return std::u16string();
  if (TextEncoding == SQLITE_UTF16)
    return std::u16string(static_cast<const char16_t*>(key), static_cast<size_t>(length / 2));
  return AnsiToWide(std::string_view(static_cast<const char*>(key), static_cast<size_t>(length)));
}

TLiteCollationDesc::TLiteCollationDesc(TSQLiteConnection& connection, std::string name, TLiteAnsiCompare compare)
    : TCustomLiteCollationDesc(connection, std::move(name)), Compare(std::move(compare)) {}

int TLiteCollationDesc::DoCompare(int length1, const void* key1, int length2, const void* key2) {
  return Compare(AnsiKey(length1, key1), AnsiKey(length2, key2));
}

TLiteWideCollationDesc::TLiteWideCollationDesc(TSQLiteConnection& connection, std::string name,
                                               TLiteWideCompare compare)
    : TCustomLiteCollationDesc(connection, std::move(name)), Compare(std::move(compare)) {}

int TLiteWideCollationDesc::DoCompare(int length1, const void* key1, int length2, const void* key2) {
  return Compare(WideKey(length1, key1), WideKey(length2, key2));
}

TSQLiteCollationManager::~TSQLiteCollationManager() {
  // Exceptions stop here because one leaving a destructor would end the process. The connection is
  // still used, so it must outlive the manager.
  try {
    UnregisterAll();
  } catch (...) {
  }
}

void TSQLiteCollationManager::AddCollation(std::unique_ptr<TCustomLiteCollationDesc> desc) {
  // The old descriptor has to go first: unregistering it after the new one was registered would
  // delete the new collation, as both share the name.
  if (TCustomLiteCollationDesc* old = FindCollation(desc->Name)) RemoveCollation(old);
  desc->RegisterCollation();
  FItems.push_back(std::move(desc));
}

void TSQLiteCollationManager::RemoveCollation(TCustomLiteCollationDesc* desc) {
  // SQLite must drop its raw pointer before the erase destroys the descriptor; desc is dangling
  // after this method.
  desc->UnregisterCollation();
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(), [desc](const auto& d) { return d.get() == desc; }),
               FItems.end());
}

TCustomLiteCollationDesc* TSQLiteCollationManager::FindCollation(const std::string& name) const {
  for (const auto& d : FItems)
    if (d->Name == name) return d.get();
  return nullptr;
}

void TSQLiteCollationManager::RegisterCollation(const std::string& name, TLiteAnsiCompare compare) {
  AddCollation(std::make_unique<TLiteCollationDesc>(FConnection, name, std::move(compare)));
}

void TSQLiteCollationManager::RegisterAnsiCollation(const std::string& name, TLiteAnsiCompare compare) {
  AddCollation(std::make_unique<TLiteAnsiCollationDesc>(FConnection, name, std::move(compare)));
}

void TSQLiteCollationManager::RegisterWideCollation(const std::string& name, TLiteWideCompare compare) {
  AddCollation(std::make_unique<TLiteWideCollationDesc>(FConnection, name, std::move(compare)));
}

void TSQLiteCollationManager::UnregisterCollation(const std::string& name) {
  if (TCustomLiteCollationDesc* d = FindCollation(name)) RemoveCollation(d);
}

void TSQLiteCollationManager::RegisterDefaultCollations() { RegisterWideCollation("UniNoCase", &UniNoCaseCompare); }

void TSQLiteCollationManager::UnregisterDefaultCollations() { UnregisterWideCollation("UniNoCase"); }

void TSQLiteCollationManager::RegisterAll() {
  for (const auto& d : FItems) d->RegisterCollation();
}

void TSQLiteCollationManager::UnregisterAll() {
  for (const auto& d : FItems) d->UnregisterCollation();
  // The descriptors are gone after this, so a later RegisterAll has nothing left to register.
  FItems.clear();
}

int UniNoCaseCompare(const std::u16string& a, const std::u16string& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    // Works on single units, so the halves of a surrogate pair are compared separately and the
    // order is not strictly by code point. For "ab" and "ABC" both common units match after
    // upper-casing, and the sizes 2 and 3 then give -1.
    const auto x = static_cast<uint16_t>(std::towupper(static_cast<wint_t>(a[i])));
    const auto y = static_cast<uint16_t>(std::towupper(static_cast<wint_t>(b[i])));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}
