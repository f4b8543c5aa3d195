// Collations (unit LiteCollationVirtual): text comparison routines
// registered with SQLite. A descriptor per collation holds the routine;
// the connection's collation manager owns the descriptors and registers
// them through the entry table. The unit's own collation "UniNoCase"
// compares Unicode text without regard to case.
//
// A routine that throws goes through the callback boundary: the error is
// kept on the connection, SQLite is interrupted, and the comparison
// answers a consistent order (the bytes compared) so that SQLite's sort
// stays sound until the interrupt ends the statement; the caller of the
// step then gets the routine's error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TSQLiteConnection;

using TLiteAnsiCompare = std::function<int(const std::string&, const std::string&)>;
using TLiteWideCompare = std::function<int(const std::u16string&, const std::u16string&)>;

class TCustomLiteCollationDesc {
public:
  TCustomLiteCollationDesc(TSQLiteConnection& connection, std::string name);
  virtual ~TCustomLiteCollationDesc() = default;
  TCustomLiteCollationDesc(const TCustomLiteCollationDesc&) = delete;
  TCustomLiteCollationDesc& operator=(const TCustomLiteCollationDesc&) = delete;

  void RegisterCollation();
  void UnregisterCollation();
  // <0, 0, >0 for SQLite's two keys (bytes in TextEncoding).
  virtual int DoCompare(int length1, const void* key1, int length2, const void* key2) = 0;

  TSQLiteConnection& Connection;
  const std::string Name;
  // SQLITE_UTF16 when the connection passes text as UTF-8, else SQLITE_UTF8.
  int32_t TextEncoding;

protected:
  std::string AnsiKey(int length, const void* key) const;
  std::u16string WideKey(int length, const void* key) const;
};

// Keys handed to the routine as 8-bit text (TLiteAnsiCollationDesc is the
// same rule under its own name).
class TLiteCollationDesc : public TCustomLiteCollationDesc {
public:
  TLiteCollationDesc(TSQLiteConnection& connection, std::string name, TLiteAnsiCompare compare);
  int DoCompare(int length1, const void* key1, int length2, const void* key2) override;
  TLiteAnsiCompare Compare;
};

class TLiteAnsiCollationDesc : public TLiteCollationDesc {
public:
  using TLiteCollationDesc::TLiteCollationDesc;
};

// Keys handed to the routine as UTF-16 text.
class TLiteWideCollationDesc : public TCustomLiteCollationDesc {
public:
  TLiteWideCollationDesc(TSQLiteConnection& connection, std::string name, TLiteWideCompare compare);
  int DoCompare(int length1, const void* key1, int length2, const void* key2) override;
  TLiteWideCompare Compare;
};

class TSQLiteCollationManager {
public:
  explicit TSQLiteCollationManager(TSQLiteConnection& connection) : FConnection(connection) {}
  // Unregisters every collation; never throws.
  virtual ~TSQLiteCollationManager();
  TSQLiteCollationManager(const TSQLiteCollationManager&) = delete;
  TSQLiteCollationManager& operator=(const TSQLiteCollationManager&) = delete;

  // A descriptor of the same name (case-sensitive) is removed first.
  void AddCollation(std::unique_ptr<TCustomLiteCollationDesc> desc);
  void RemoveCollation(TCustomLiteCollationDesc* desc);
  TCustomLiteCollationDesc* FindCollation(const std::string& name) const;
  void RegisterCollation(const std::string& name, TLiteAnsiCompare compare);
  void RegisterAnsiCollation(const std::string& name, TLiteAnsiCompare compare);
  void RegisterWideCollation(const std::string& name, TLiteWideCompare compare);
  void UnregisterCollation(const std::string& name);
  void UnregisterAnsiCollation(const std::string& name) { UnregisterCollation(name); }
  void UnregisterWideCollation(const std::string& name) { UnregisterCollation(name); }
  void RegisterDefaultCollations();
  void UnregisterDefaultCollations();
  // Registers every descriptor with SQLite again (after a new connect).
  void RegisterAll();
  void UnregisterAll();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

protected:
  TSQLiteConnection& FConnection;
  std::vector<std::unique_ptr<TCustomLiteCollationDesc>> FItems;
};

// "UniNoCase": both texts upper-cased unit by unit (towupper under the
// process locale), compared as unsigned 16-bit units; a shorter equal
// prefix comes first. -1, 0 or 1.
int UniNoCaseCompare(const std::u16string& a, const std::u16string& b);
