// Field mapping of the provider record set: finding the rule and converter
// of a field, and converting values on read and write.
#include <cstdlib>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessRecordSet.h"

namespace {
// Rules of the connection of a record set, when it has some.
TCRMapRulesIntf* ConnectionRules(TCRRecordSet& rs) {
  TCRConnection* c = rs.GetConnection();
  return c ? c->GetMapRules() : nullptr;
}

bool HasRules(const TCRMapRulesIntf* rules) { return rules && rules->GetRuleCount() > 0; }
}  // namespace

const TCRMapRuleIntf* TCRRecordSet::FindFieldDescRule(TCRFieldDesc* field) {
  if (!MapRulesEnabled) return nullptr;
  TCRMapRulesIntf* own = FOwnMapRules.get();
  TCRMapRulesIntf* conn = ConnectionRules(*this);
  const TCRMapRuleIntf* rule = nullptr;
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

bool TCRRecordSet::SameTypeFamily(uint16_t ruleType, uint16_t dataType) {
  if (ruleType == dtString) return dataType == dtString || dataType == dtExtString;
  if (ruleType == dtWideString) return dataType == dtWideString || dataType == dtExtWideString;
  return ruleType == dataType;
}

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
  if (SameTypeFamily(rule->GetFieldType(), dataType) &&
      (rule->GetFieldLength() == -1 || rule->GetFieldLength() == dbLength) &&
      (rule->GetFieldScale() == -1 || rule->GetFieldScale() == dbScale)) {
    rule = nullptr;
    return nullptr;
  }
  uint16_t source = dataType;
  if (source == dtVarBytes) source = dtBytes;
  else if (source == dtExtVarBytes) source = dtExtBytes;
  TCRMapRulesIntf* rules = FOwnMapRules ? FOwnMapRules.get() : ConnectionRules(*this);
  const TConverterManagerIntf* manager = rules ? rules->GetConverterManager() : nullptr;
  return manager ? manager->FindOnDemandConverter(source, rule->GetFieldType()) : nullptr;
}

const TOnDemandConverterIntf* TCRRecordSet::FindFieldDescMapRule(TCRFieldDesc* field, const TCRMapRuleIntf*& rule) {
  return FindMapRule(field->Name, field->DataType(), field->DBType, field->DBLength, field->DBScale, rule);
}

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

void TCRRecordSet::CreateFieldDescs() {
  TMemData::CreateFieldDescs();
  if (!MapRulesEnabled || (!HasRules(FOwnMapRules.get()) && !HasRules(ConnectionRules(*this)))) return;
  for (const auto& f : Fields()) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    if (!field) continue;
    field->MapRule = nullptr;
    field->Converter = nullptr;
    const TCRMapRuleIntf* rule = nullptr;
    const TOnDemandConverterIntf* converter = FindFieldDescMapRule(field, rule);
    if (!rule) continue;
    const uint16_t dt = field->DataType();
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
    field->MapRule = rule;
    if (!converter) continue;
    field->Converter = converter;
    field->MappedHasLengthPrefix = ::HasLengthPrefix(converter->GetDestType());
    if (rule->GetFieldLength() >= 0) field->MappedLength = rule->GetFieldLength();
    else if (IsBlobDataType(dt) && field->MappedHasLengthPrefix) field->MappedLength = 0xFFFF;
    else if (converter->HasCalcLength()) field->MappedLength = converter->CalcLength(field->Length);
    else if (field->MappedHasLengthPrefix) field->MappedLength = 32;
    else field->MappedLength = field->Length;
    if (rule->GetFieldScale() >= 0) field->MappedScale = rule->GetFieldScale();
    else if (converter->HasCalcScale()) field->MappedScale = converter->CalcScale(field->Scale);
    else field->MappedScale = field->Scale;
  }
}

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
    try {
      GetDateFromBuf(value, buffer, hasParent, form);
    } catch (...) {
      std::free(buffer);
      throw;
    }
  }
  return buffer;
}

void TCRRecordSet::ConvertStringBuffer(void* buffer, void* dest, uint16_t dataType, bool hasParent) {
  switch (dataType) {
    case dtDate: PutDateToBuf(dest, buffer, hasParent, dfDate); break;
    case dtTime: PutDateToBuf(dest, buffer, hasParent, dfTime); break;
    case dtDateTime: PutDateToBuf(dest, buffer, hasParent, dfMSecs); break;
    default: break;
  }
}

namespace {
struct BufferGuard {
  void* buffer;
  void* original;
  ~BufferGuard() {
    if (buffer != original) std::free(buffer);
  }
};

std::string ValueText(TData& data, TCRFieldDesc* field, const void* value, uint16_t len) {
  try {
    return VarToStr(data.GetDataAsVariant(value, len, field->DataType(), field->SubDataType(), field->HasParent(),
                                          field->Fixed));
  } catch (...) {
    return std::string();
  }
}

[[noreturn]] void RaiseMappingError(TCRRecordSet& rs, TCRFieldDesc* field, TConvertStatusCode status,
                                    const std::string& valueText) {
  TCRMapRulesIntf* rules = rs.GetOwnMapRules() ? rs.GetOwnMapRules() : nullptr;
  if (!rules && rs.GetConnection()) rules = rs.GetConnection()->GetMapRules();
  const TConverterManagerIntf* manager = rules ? rules->GetConverterManager() : nullptr;
  std::string message = manager ? manager->StatusMessage(status) : std::string("Value can't be converted: %s");
  std::string text;
  size_t at = message.find("%s");
  if (at != std::string::npos) text = message.substr(0, at) + valueText + message.substr(at + 2);
  else text = message;
  text = "Field: " + field->Name + "\r\n" + text;
  if (manager) manager->RaiseMappingError(text);
  throw EProviderDataMappingError(text);
}

// Variant getters read a converted value inline.
uint16_t InlineDataType(uint16_t dataType) {
  switch (dataType) {
    case dtExtString: return dtString;
    case dtExtWideString: return dtWideString;
    case dtExtVarBytes: return dtVarBytes;
    default: return dataType;
  }
}
}  // namespace

void TCRRecordSet::ConvertFieldValue(TCRFieldDesc* field, const void* src, uint16_t& len, void* dest) {
  const uint16_t fetchType = field->DataType();
  BufferGuard guard{AllocStringBuffer(const_cast<void*>(src), fetchType, field->HasParent(), true),
                    const_cast<void*>(src)};
  TFieldConversion info;
  info.StringHeap = StringHeap();
  info.Source = guard.buffer;
  info.SourceLen = field->HasLengthPrefix() ? len : field->Length;
  info.SourceScale = field->Scale;
  info.Dest = dest;
  // The destination holds GetLength (a mapped length above 65535 is cut
  // there), never more.
  info.DestLen = field->GetLength();
  info.DestScale = field->MappedScale;
  info.IgnoreConvertErrors = field->MapRule && field->MapRule->GetIgnoreErrors();
  info.Format = field->MapRule ? field->MapRule->GetFormat() : std::string();
  TConvertStatusCode status = field->Converter->Convert(info);
  if (status != csSuccessCode && !info.IgnoreConvertErrors) {
    std::string valueText = ValueText(*this, field, src, len);
    len = 0;
    RaiseMappingError(*this, field, status, valueText);
  }
  len = field->MappedHasLengthPrefix ? static_cast<uint16_t>(info.DestLen < 0 ? 0 : info.DestLen) : 0;
}

void TCRRecordSet::GetFieldData(TFieldDesc* field, const void* src, uint16_t& len, void* dest, bool needConvert) {
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  if (needConvert && f && f->Converter) {
    ConvertFieldValue(f, src, len, dest);
    return;
  }
  TMemData::GetFieldData(field, src, len, dest, needConvert);
}

void TCRRecordSet::PutFieldData(TFieldDesc* field, void* valueBuf, void* lenBuf, const void* value, uint16_t len,
                                bool needConvert, bool noRound) {
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  if (!(needConvert && f && f->Converter)) {
    TMemData::PutFieldData(field, valueBuf, lenBuf, value, len, needConvert, noRound);
    return;
  }
  const uint16_t fetchType = f->DataType();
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
    if (f->HasLengthPrefix() && lenBuf) WriteWord(lenBuf, 0);
    RaiseMappingError(*this, f, status, std::string());
  }
  if (f->HasLengthPrefix() && lenBuf) WriteWord(lenBuf, static_cast<uint16_t>(info.DestLen < 0 ? 0 : info.DestLen));
  ConvertStringBuffer(guard.buffer, valueBuf, fetchType, f->HasParent());
}

void* TCRRecordSet::ConvertedValueBuffer(TCRFieldDesc* field, const void* value, uint16_t& len, bool hasParent) {
  const uint16_t mapped = field->GetDataType();
  void* buffer = std::calloc(1, static_cast<size_t>(GetBufferSize(mapped, field->GetLength())) + 2);
  if (!buffer) throw std::bad_alloc();
  try {
    BufferGuard second{AllocStringBuffer(buffer, mapped, hasParent, false), buffer};
    ConvertFieldValue(field, value, len, second.buffer);
    ConvertStringBuffer(second.buffer, buffer, mapped, hasParent);
  } catch (...) {
    std::free(buffer);
    throw;
  }
  return buffer;
}

Variant TCRRecordSet::ConvertedValueAsVariant(TCRFieldDesc* field, const void* value, uint16_t len,
                                              bool useRollback, bool asInline) {
  struct Free {
    void* p;
    ~Free() { std::free(p); }
  } buffer{ConvertedValueBuffer(field, value, len, false)};
  uint16_t mapped = field->GetDataType();
  if (asInline) mapped = InlineDataType(mapped);
  return GetDataAsVariant(buffer.p, len, mapped, field->SubDataType(), false, field->Fixed, useRollback);
}

void TCRRecordSet::GetFieldValueBuffer(TFieldDesc* field, void* value, uint16_t len, uint16_t dataType,
                                       bool hasParent, bool fixed, void*& outValue, bool& native) {
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  if (!f || !f->Converter) {
    TMemData::GetFieldValueBuffer(field, value, len, dataType, hasParent, fixed, outValue, native);
    return;
  }
  outValue = ConvertedValueBuffer(f, value, len, f->HasParent());
  native = false;
}

// The in-memory record set reads a field in its stored (fetch) type; a
// converted field is read in its mapped type here.
namespace {
TCRFieldDesc* ConvertedField(TFieldDesc* field) {
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  return f && f->Converter && !f->HasParent() ? f : nullptr;
}
}  // namespace

Variant TCRRecordSet::ConvertedRecordValue(TCRFieldDesc* field, void* recBuf, bool useRollback, bool asInline) {
  if (GetNull(field, recBuf)) return Variant::Null();
  auto* rec = static_cast<uint8_t*>(recBuf);
  const uint16_t len = field->HasLengthPrefix() ? ReadWord(rec + field->Offset) : 0;
  return ConvertedValueAsVariant(field, rec + field->DataOffset, len, useRollback, asInline);
}

Variant TCRRecordSet::GetFieldAsVariant(TFieldDesc* field, void* recBuf, bool useRollback) {
  TCRFieldDesc* f = ConvertedField(field);
  if (!f) return TMemData::GetFieldAsVariant(field, recBuf, useRollback);
  return ConvertedRecordValue(f, recBuf, useRollback, false);
}

Variant TCRRecordSet::GetFieldValueAsVariant(TFieldDesc* field, void* recBuf, bool useRollback, bool asInline) {
  TCRFieldDesc* f = ConvertedField(field);
  if (!f) return TMemData::GetFieldValueAsVariant(field, recBuf, useRollback, asInline);
  return ConvertedRecordValue(f, recBuf, useRollback, asInline);
}

Variant TCRRecordSet::GetBufferValueAsVariant(TFieldDesc* field, void* value, uint16_t len, bool useRollback,
                                              bool asInline) {
  TCRFieldDesc* f = ConvertedField(field);
  if (!f) return TMemData::GetBufferValueAsVariant(field, value, len, useRollback, asInline);
  return ConvertedValueAsVariant(f, value, len, useRollback, asInline);
}
