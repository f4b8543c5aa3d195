// Field mapping of the provider record set: finding the rule and converter
// of a field, and converting values on read and write.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "memdata/MemBlob.h"
#include "memdata/MemHeap.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessRecordSet.h"

namespace {
// Rules of the connection of a record set, when it has some.
TCRMapRulesIntf* ConnectionRules(TCRRecordSet& rs) {
  // A record set without a connection has no connection rules, so callers must accept nil here.
  TCRConnection* c = rs.GetConnection();
  return c ? c->GetMapRules() : nullptr;
}

// A rule set that exists but holds no rules counts as none, which lets CreateFieldDescs skip its
// pass over the fields.
bool HasRules(const TCRMapRulesIntf* rules) { return rules && rules->GetRuleCount() > 0; }

bool IsTextOrBytesType(uint16_t dt) {
  switch (dt) {
    case dtString: case dtWideString: case dtExtString: case dtExtWideString:
    case dtBytes: case dtVarBytes: case dtExtBytes: case dtExtVarBytes:
      return true;
    default:
      return false;
  }
}
}  // namespace

// Tries four lookups in order and stops at the first hit: own rule by field name, connection rule
// by field name, own rule by database type, connection rule by database type. A connection rule
// naming the field therefore beats an own rule that only matches its type. A nil or unnamed field
// goes straight to the two type lookups. The rule belongs to its rule set, not to the caller.
const TCRMapRuleIntf* TCRRecordSet::FindFieldDescRule(TCRFieldDesc* field) {
  if (!MapRulesEnabled) return nullptr;
  TCRMapRulesIntf* own = FOwnMapRules.get();
  TCRMapRulesIntf* conn = ConnectionRules(*this);
  const TCRMapRuleIntf* rule = nullptr;
  // The conditional yields a temporary string whichever side is taken; binding it to a const
  // reference keeps it alive to the end of the method.
  const std::string& name = field ? field->Name : std::string();
  const uint16_t dbType = field ? field->DBType : 0;
  const int32_t dbLength = field ? field->DBLength : -1;
  const int32_t dbScale = field ? field->DBScale : -1;
  if (!name.empty() && own) rule = own->FindFieldRule(name, dbType, dbLength, dbScale);
  if (!rule && !name.empty() && conn) rule = conn->FindFieldRule(name, dbType, dbLength, dbScale);
  if (!rule && own) rule = own->FindDBTypeRule(dbType, dbLength, dbScale);
  if (!rule && conn) rule = conn->FindDBTypeRule(dbType, dbLength, dbScale);
  return rule;
}

// The test is one-way: a dtString rule accepts a dtExtString field, but a dtExtString rule accepts
// only dtExtString.
bool TCRRecordSet::SameTypeFamily(uint16_t ruleType, uint16_t dataType) {
  if (ruleType == dtString) return dataType == dtString || dataType == dtExtString;
  if (ruleType == dtWideString) return dataType == dtWideString || dataType == dtExtWideString;
  return ruleType == dataType;
}

// The result and `rule` must be read together. Both nil means that no rule applies or that the
// column already has the wanted form; a rule with a nil result means that a rule applies but no
// converter was found for it.
const TOnDemandConverterIntf* TCRRecordSet::FindMapRule(const std::string& name, uint16_t dataType, uint16_t dbType,
                                                        int32_t dbLength, int32_t dbScale,
                                                        const TCRMapRuleIntf*& rule) {
  TCRFieldDesc probe;
  probe.Name = name;
  probe.DBType = dbType;
  probe.DBLength = dbLength;
  probe.DBScale = dbScale;
  rule = FindFieldDescRule(&probe);
  if (!rule) return nullptr;
  // -1 in a rule means that any length or scale will do. For example, a dtString rule of length 20
  // on a dtExtString column of database length 20 changes nothing and is dropped, while length 10
  // on the same column goes on to the converter lookup.
  if (SameTypeFamily(rule->GetFieldType(), dataType) &&
      (rule->GetFieldLength() == -1 || rule->GetFieldLength() == dbLength) &&
      (rule->GetFieldScale() == -1 || rule->GetFieldScale() == dbScale)) {
    rule = nullptr;
    return nullptr;
  }
  // Variable-length bytes are looked up under the plain bytes type, so converters are found by
  // dtBytes or dtExtBytes as source.
  uint16_t source = dataType;
  if (source == dtVarBytes) source = dtBytes;
  else if (source == dtExtVarBytes) source = dtExtBytes;
  // When the record set has own rules, their converter manager is asked even if the rule itself
  // came from the connection.
  TCRMapRulesIntf* rules = FOwnMapRules ? FOwnMapRules.get() : ConnectionRules(*this);
  const TConverterManagerIntf* manager = rules ? rules->GetConverterManager() : nullptr;
  return manager ? manager->FindOnDemandConverter(source, rule->GetFieldType()) : nullptr;
}

const TOnDemandConverterIntf* TCRRecordSet::FindFieldDescMapRule(TCRFieldDesc* field, const TCRMapRuleIntf*& rule) {
  return FindMapRule(field->Name, field->DataType(), field->DBType, field->DBLength, field->DBScale, rule);
}

// Looks the converter up by database type instead of fetch type, because its answer is what
// decides the fetch type. Unlike FindMapRule it has no shortcut for a rule that matches the column
// already.
const TFetchConverterIntf* TCRRecordSet::FindFieldMapRule(const std::string& name, uint16_t dbType, int32_t dbLength,
                                                          int32_t dbScale) {
  TCRFieldDesc probe;
  probe.Name = name;
  probe.DBType = dbType;
  probe.DBLength = dbLength;
  probe.DBScale = dbScale;
  const TCRMapRuleIntf* rule = FindFieldDescRule(&probe);
  if (!rule) return nullptr;
  TCRMapRulesIntf* rules = FOwnMapRules ? FOwnMapRules.get() : ConnectionRules(*this);
  const TConverterManagerIntf* manager = rules ? rules->GetConverterManager() : nullptr;
  return manager ? manager->FindFetchConverter(dbType, dbLength, dbScale, rule->GetFieldType()) : nullptr;
}

// Attaches the rule, converter and mapped length, scale and prefix flag to each provider field
// once the base has described them. The read and write methods below look only at these fields'
// members and do not search the rules again.
void TCRRecordSet::CreateFieldDescs() {
  TMemData::CreateFieldDescs();
  if (!MapRulesEnabled || (!HasRules(FOwnMapRules.get()) && !HasRules(ConnectionRules(*this)))) return;
  for (const auto& f : Fields()) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    if (!field) continue;
    // Cleared first, so that a field which leaves the loop early through one of the `continue`
    // lines is unmapped.
    field->MapRule = nullptr;
    field->Converter = nullptr;
    const TCRMapRuleIntf* rule = nullptr;
    const TOnDemandConverterIntf* converter = FindFieldDescMapRule(field, rule);
    if (!rule) continue;
    const uint16_t dt = field->DataType();
    // FindMapRule compared the rule with the database length and scale; this compares it with the
    // field's own. A dtString rule of length 30 on a column of database length 10 gets past the
    // first test, yet if the field is dtString with Length 30 there is still nothing to convert.
    if (dt == rule->GetFieldType()) {
      const bool lengthOk = rule->GetFieldLength() == -1 || rule->GetFieldLength() == field->Length;
      const bool scaleOk = rule->GetFieldScale() == -1 || rule->GetFieldScale() == field->Scale;
      bool sameForm;
      switch (dt) {
        case dtString: case dtExtString: case dtWideString: case dtExtWideString:
        case dtBytes: case dtVarBytes: case dtExtVarBytes:
          sameForm = lengthOk;
          break;
        case dtBCD: case dtFMTBCD:
          sameForm = lengthOk && scaleOk;
          break;
        default:
          sameForm = true;
      }
      if (sameForm) continue;
    }
    // The rule is kept even when no converter exists; reads and writes test Converter, so such a
    // field still goes through the base methods.
    field->MapRule = rule;
    if (!converter) continue;
    field->Converter = converter;
    // Taken from the converter's destination type, and set before the length because the length
    // choice falls back to 32 for prefixed types with no better source.
    field->MappedHasLengthPrefix = ::HasLengthPrefix(converter->GetDestType());
    // A long value read as text or bytes is sized per value (each read
    // passes the value's own length, see ConvertedCapacity); the field's
    // length is the most a value can have, the 16-bit length limit.
    if (rule->GetFieldLength() >= 0) field->MappedLength = rule->GetFieldLength();
    else if (IsBlobDataType(dt) && IsTextOrBytesType(converter->GetDestType())) field->MappedLength = 0xFFFF;
    else if (converter->HasCalcLength()) field->MappedLength = converter->CalcLength(field->Length);
    else if (field->MappedHasLengthPrefix) field->MappedLength = 32;
    else field->MappedLength = field->Length;
    // The scale follows the same preference: the rule's, then the converter's calculation, then
    // the field's own.
    if (rule->GetFieldScale() >= 0) field->MappedScale = rule->GetFieldScale();
    else if (converter->HasCalcScale()) field->MappedScale = converter->CalcScale(field->Scale);
    else field->MappedScale = field->Scale;
  }
}

// The caller learns whether it owns the answer by comparing it with `value`: equal means nothing
// was allocated. With copyValue false the buffer stays zeroed and `value` is not read, which suits
// a buffer the converter is about to fill.
void* TCRRecordSet::AllocStringBuffer(void* value, uint16_t dataType, bool hasParent, bool copyValue) {
  size_t size;
  TDateFormat form;
  switch (dataType) {
    case dtDate: size = 4; form = dfDate; break;
    case dtTime: size = 4; form = dfTime; break;
    case dtDateTime: size = 8; form = dfMSecs; break;
    default: return value;
  }
  void* buffer = std::calloc(1, size);
  if (!buffer) throw std::bad_alloc();
  if (copyValue) {
    // No guard owns the buffer until this method returns, so a failing date read has to free it
    // here.
    try {
      GetDateFromBuf(value, buffer, hasParent, form);
    } catch (...) {
      std::free(buffer);
      throw;
    }
  }
  return buffer;
}

// The way back from AllocStringBuffer. Other types need nothing, since the converter was given the
// destination itself and has already written there.
void TCRRecordSet::ConvertStringBuffer(void* buffer, void* dest, uint16_t dataType, bool hasParent) {
  switch (dataType) {
    case dtDate: PutDateToBuf(dest, buffer, hasParent, dfDate); break;
    case dtTime: PutDateToBuf(dest, buffer, hasParent, dfTime); break;
    case dtDateTime: PutDateToBuf(dest, buffer, hasParent, dfMSecs); break;
    default: break;
  }
}

namespace {
// Frees the buffer only if AllocStringBuffer made a new one; otherwise the pointer is the caller's
// own memory.
struct BufferGuard {
  void* buffer;
  void* original;
  ~BufferGuard() {
    if (buffer != original) std::free(buffer);
  }
};

// Serves only the error message, so a value that cannot be read gives an empty text; an exception
// from here would hide the mapping error being reported.
std::string ValueText(TData& data, TCRFieldDesc* field, const void* value, uint16_t len) {
  try {
    return VarToStr(data.GetDataAsVariant(value, len, field->DataType(), field->SubDataType(), field->HasParent(),
                                          field->Fixed));
  } catch (...) {
    return std::string();
  }
}

// Without a manager, a field Price holding abc gives "Field: Price", a line break and "Value can't
// be converted: abc". The final throw also covers a manager whose RaiseMappingError returns, so
// control never goes back to the caller.
[[noreturn]] void RaiseMappingError(TCRRecordSet& rs, TCRFieldDesc* field, TConvertStatusCode status,
                                    const std::string& valueText) {
  TCRMapRulesIntf* rules = rs.GetOwnMapRules() ? rs.GetOwnMapRules() : nullptr;
  if (!rules && rs.GetConnection()) rules = rs.GetConnection()->GetMapRules();
  const TConverterManagerIntf* manager = rules ? rules->GetConverterManager() : nullptr;
  std::string message = manager ? manager->StatusMessage(status) : std::string("Value can't be converted: %s");
  std::string text;
  // The value is spliced in by position instead of being formatted, so a percent sign inside it
  // has no effect.
  size_t at = message.find("%s");
  if (at != std::string::npos) text = message.substr(0, at) + valueText + message.substr(at + 2);
  else text = message;
  text = "Field: " + field->Name + "\r\n" + text;
  if (manager) manager->RaiseMappingError(text);
  throw EProviderDataMappingError(text);
}

}  // namespace

// Readers that allocate the destination must size it with this same count, because the converter
// is told it may fill that much.
int32_t TCRRecordSet::ConvertedCapacity(TCRFieldDesc* field, const void* src) {
  const int32_t limit = field->GetLength();
  const uint16_t fetchType = field->DataType();
  const uint16_t mapped = field->GetDataType();
  if (!IsBlobDataType(fetchType) || !IsTextOrBytesType(mapped)) return limit;
  // A long value: room for the whole value in the destination's units (as
  // the long-value readers count them), never more than the field holds.
  auto* blob = dynamic_cast<TBlob*>(GetObjectFromBuf(src));
  // Anything other than a TBlob at the address counts as size 0, which leaves a capacity of 0.
  const int64_t size = blob ? blob->GetDataSize() : 0;
  int64_t units = size;
  if (mapped == dtWideString || mapped == dtExtWideString) {
    // Odd sizes round up: 7 raw bytes need 4 wide units. A dtMemo keeps its byte count, as each
    // 8-bit byte gives at most one wide unit.
    if (fetchType != dtMemo) units = (size + 1) / 2;        // UTF-16 content or raw bytes as units
  } else if (mapped == dtString || mapped == dtExtString) {
    // One UTF-16 unit takes at most three bytes in UTF-8, so 10 bytes of wide text are 5 units and
    // get room for 15.
    if (fetchType == dtWideMemo) units = 3 * ((size + 1) / 2);  // UTF-16 to 8-bit text
  }
  return static_cast<int32_t>(std::min<int64_t>(units, limit));
}

// On entry `len` is the stored length of the source, on return the converted length. The return
// value keeps the written count even for mapped types without a prefix, where `len` becomes 0;
// GetFieldValueBuffer relies on it for heap-held types.
int32_t TCRRecordSet::ConvertFieldValue(TCRFieldDesc* field, const void* src, uint16_t& len, void* dest,
                                        int32_t destLen) {
  const uint16_t fetchType = field->DataType();
  BufferGuard guard{AllocStringBuffer(const_cast<void*>(src), fetchType, field->HasParent(), true),
                    const_cast<void*>(src)};
  TFieldConversion info;
  info.StringHeap = StringHeap();
  info.Source = guard.buffer;
  // Only length-prefixed types carry a length per value; the others are passed with the field's
  // declared length.
  info.SourceLen = field->HasLengthPrefix() ? len : field->Length;
  info.SourceScale = field->Scale;
  info.Dest = dest;
  // The destination holds destLen units (at most GetLength, where a mapped
  // length above 65535 is cut), never more. A value longer than that is
  // cut by the converter, which reports it: an error unless the rule
  // ignores errors.
  info.DestLen = destLen;
  info.DestScale = field->MappedScale;
  info.IgnoreConvertErrors = field->MapRule && field->MapRule->GetIgnoreErrors();
  info.Format = field->MapRule ? field->MapRule->GetFormat() : std::string();
  TConvertStatusCode status = field->Converter->Convert(info);
  if (status != csSuccessCode && !info.IgnoreConvertErrors) {
    // The text must be taken before `len` is zeroed, since reading the source value needs its
    // length.
    std::string valueText = ValueText(*this, field, src, len);
    len = 0;
    RaiseMappingError(*this, field, status, valueText);
  }
  // Limits what the converter reports to the room it had: with 20 units, a reported 25 becomes 20
  // and -1 becomes 0. The inner max keeps the upper bound from falling below 0, which std::clamp
  // does not allow.
  const int32_t written = std::clamp(info.DestLen, 0, std::max(destLen, 0));
  len = field->MappedHasLengthPrefix ? static_cast<uint16_t>(written) : 0;
  return written;
}

void TCRRecordSet::ConvertFieldValue(TCRFieldDesc* field, const void* src, uint16_t& len, void* dest) {
  ConvertFieldValue(field, src, len, dest, ConvertedCapacity(field, src));
}

void TCRRecordSet::GetFieldData(TFieldDesc* field, const void* src, uint16_t& len, void* dest, bool needConvert) {
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  if (needConvert && f && f->Converter) {
    ConvertFieldValue(f, src, len, dest);
    return;
  }
  TMemData::GetFieldData(field, src, len, dest, needConvert);
}

// The reverse of ConvertFieldValue: the source has the mapped type, length and scale, the
// destination the fetch type's, and BackConvert does the work.
void TCRRecordSet::PutFieldData(TFieldDesc* field, void* valueBuf, void* lenBuf, const void* value, uint16_t len,
                                bool needConvert, bool noRound) {
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  if (!(needConvert && f && f->Converter)) {
    TMemData::PutFieldData(field, valueBuf, lenBuf, value, len, needConvert, noRound);
    return;
  }
  const uint16_t fetchType = f->DataType();
  // For date types the converter fills a separate buffer, and the record changes only in the last
  // line, so a raised error leaves the stored date as it was. Other types are written straight
  // into valueBuf.
  BufferGuard guard{AllocStringBuffer(valueBuf, fetchType, f->HasParent(), false), valueBuf};
  TFieldConversion info;
  info.StringHeap = StringHeap();
  info.Source = const_cast<void*>(value);
  info.SourceLen = f->MappedHasLengthPrefix ? len : f->MappedLength;
  info.SourceScale = f->MappedScale;
  info.Dest = guard.buffer;
  info.DestLen = f->Length;
  info.DestScale = f->Scale;
  info.IgnoreConvertErrors = f->MapRule && f->MapRule->GetIgnoreErrors();
  info.Format = f->MapRule ? f->MapRule->GetFormat() : std::string();
  TConvertStatusCode status = f->Converter->BackConvert(info);
  if (status != csSuccessCode && !info.IgnoreConvertErrors) {
    // The converter may already have changed the value's bytes, so the stored length is set to 0
    // before raising and the old length no longer applies to them.
    if (f->HasLengthPrefix() && lenBuf) WriteWord(lenBuf, 0);
    RaiseMappingError(*this, f, status, std::string());
  }
  // Also reached after a failed conversion whose rule ignores errors; what the converter left is
  // then stored, with a negative length taken as 0.
  if (f->HasLengthPrefix() && lenBuf) WriteWord(lenBuf, static_cast<uint16_t>(info.DestLen < 0 ? 0 : info.DestLen));
  ConvertStringBuffer(guard.buffer, valueBuf, fetchType, f->HasParent());
}

namespace {
// A block of the run-time heap, as Marshal::AllocMemory hands out and
// Marshal::FreeMemory frees (the readers free a copy that way); freed here
// unless released.
void* AllocRuntimeBlock(size_t size) {
  // malloc(0) may answer null without having failed, so at least one byte is requested and null
  // can only mean out of memory.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

struct MarshalBlock {
  void* p = nullptr;
  ~MarshalBlock() {
    std::free(p);
  }
  void* Release() {
    void* r = p;
    p = nullptr;
    return r;
  }
};

// A string heap block to give back.
struct HeapBlock {
  TStringHeap* heap;
  void* p;
  ~HeapBlock() {
    if (heap && p) heap->Deallocate(p);
  }
};

// A new Marshal block holding `count` units of `unit` bytes from `p` and a
// NUL unit.
void* InlineCopy(const void* p, int32_t count, int32_t unit) {
  // Two zero bytes follow for either unit size: 3 wide units take 6 + 2 = 8 bytes. A count of 0 or
  // less copies nothing, so `p` may then be null.
  const size_t bytes = static_cast<size_t>(std::max(count, 0)) * static_cast<size_t>(unit);
  void* block = AllocRuntimeBlock(bytes + 2);
  if (bytes) std::memcpy(block, p, bytes);
  std::memset(static_cast<uint8_t*>(block) + bytes, 0, 2);
  return block;
}
}  // namespace

// On success the caller owns outValue and frees it as a run-time heap block. Until the release in
// the last line the local guards own every buffer, so an exception from the conversion leaks
// nothing.
void TCRRecordSet::GetFieldValueBuffer(TFieldDesc* field, void* value, uint16_t& len, uint16_t& dataType,
                                       bool& hasParent, bool& fixed, void*& outValue, bool& native) {
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  if (!f || !f->Converter) {
    TMemData::GetFieldValueBuffer(field, value, len, dataType, hasParent, fixed, outValue, native);
    return;
  }
  // The value converted into a fresh buffer of the mapped type, sized for
  // this value. The copy is answered in record form: the value at the
  // address, its length in len. Heap-held mapped types (whose block the
  // converter puts in the string heap) are answered inline, as the text or
  // bytes of the same family, so that the copy owns all its memory.
  const uint16_t mapped = f->GetDataType();
  const int32_t capacity = ConvertedCapacity(f, value);
  MarshalBlock buffer;
  // The two extra bytes leave room for a terminating NUL unit, and zeroing makes a pointer the
  // converter did not set read as null further down.
  const size_t size = static_cast<size_t>(GetBufferSize(mapped, capacity)) + 2;
  buffer.p = AllocRuntimeBlock(size);
  std::memset(buffer.p, 0, size);
  int32_t written;
  {
    // The inner scope frees the date buffer as soon as its content is in record form in `buffer`.
    BufferGuard second{AllocStringBuffer(buffer.p, mapped, hasParent, false), buffer.p};
    written = ConvertFieldValue(f, value, len, second.buffer, capacity);
    ConvertStringBuffer(second.buffer, buffer.p, mapped, hasParent);
  }
  uint16_t answered = mapped;
  auto* bytes = static_cast<uint8_t*>(buffer.p);
  switch (mapped) {
    case dtVarBytes: {
      // The converter writes the length word before the bytes.
      const int32_t n = std::min<int32_t>(ReadWord(bytes), capacity);
      // Source and target overlap, hence memmove: with a length word of 5, bytes 2 to 6 move to 0
      // to 4 and len becomes 5.
      std::memmove(bytes, bytes + 2, static_cast<size_t>(n));
      len = static_cast<uint16_t>(n);
      break;
    }
    case dtExtString: case dtExtWideString: case dtExtBytes: case dtExtVarBytes: {
      // Here the buffer holds just a pointer to the converter's string heap block. The guard gives
      // that block back at the end of the case, after the inline copy is made.
      HeapBlock block{StringHeap(), ReadPtr(bytes)};
      const auto* p = static_cast<const uint8_t*>(block.p);
      const int32_t blockSize = p ? TStringHeap::SizeOf(p) : 0;
      int32_t n;
      void* copy;
      if (mapped == dtExtString) {
        // The count is held within the block less its terminator: a block of 6 bytes yields at
        // most 5 characters, and no block yields 0.
        n = std::clamp(written, 0, std::max(blockSize - 1, 0));
        copy = InlineCopy(p, n, 1);
        answered = dtString;
      } else if (mapped == dtExtWideString) {
        // The same bound in wide units: a block of 10 bytes less the 2-byte terminator holds at
        // most 4.
        n = std::clamp(written, 0, std::max((blockSize - 2) / 2, 0));
        copy = InlineCopy(p, n, 2);
        answered = dtWideString;
      } else if (mapped == dtExtVarBytes) {
        // The converter's block starts with its length word.
        n = blockSize >= 2 ? std::min<int32_t>(ReadWord(p), blockSize - 2) : 0;
        copy = InlineCopy(p ? p + 2 : nullptr, n, 1);
        answered = dtVarBytes;
      } else {
        // Plain bytes have no terminator, so the whole block may count.
        n = std::clamp(written, 0, blockSize);
        copy = InlineCopy(p, n, 1);
        answered = dtBytes;
      }
      // Drops the buffer that held only the pointer; the copy takes its place under the same
      // guard.
      std::free(buffer.Release());
      buffer.p = copy;
      len = static_cast<uint16_t>(std::min(n, 0xFFFF));
      break;
    }
    default:
      break;
  }
  dataType = answered;
  hasParent = false;
  fixed = false;
  native = false;
  outValue = buffer.Release();
}

// The in-memory record set reads a field in its stored (fetch) type; a
// converted field is read in its mapped type, through GetFieldValueBuffer
// as every other reader does.
Variant TCRRecordSet::GetFieldAsVariant(TFieldDesc* field, void* recBuf, bool useRollback) {
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  // Fields inside a parent object stay with the base reader even when they have a converter.
  if (!f || !f->Converter || f->HasParent()) return TMemData::GetFieldAsVariant(field, recBuf, useRollback);
  return GetFieldValueAsVariant(field, recBuf, useRollback, false);
}
