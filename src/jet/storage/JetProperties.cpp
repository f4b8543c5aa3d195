/*
 * Decodes a binary property blob into maps of named, typed values and looks them up without regard
 * to ASCII case. Load walks the blob chunk by chunk: a name chunk fills a pool, and other chunks
 * pick a map by owner name and add records whose names are indexes into that pool. A name chunk
 * must therefore come before the records that use it. The maps live in a vector, with an index by
 * upper-cased name beside it.
 */
#include <cstring>

#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"
#include "platform/Strings.h"

void TJetPropertyMap::AddProperty(TJetProperty property) {
  if (Find(property.Name)) return;  // the first of a name wins
  Properties.push_back(std::move(property));
}

const TJetProperty* TJetPropertyMap::Find(const std::string& name) const {
  for (const auto& p : Properties)
    if (AsciiSameText(p.Name, name)) return &p;
  return nullptr;
}

const TJetValue* TJetPropertyMap::GetValue(const std::string& name) const {
  const TJetProperty* p = Find(name);
  return p ? &p->Value : nullptr;
}

TJetPropertyMap& TJetPropertyMaps::GetOrAddMap(const std::string& name, int32_t mapType) {
  // Names that differ only in ASCII case share one map, which keeps the spelling and mapType of
  // the first call.
  std::string key = AsciiUpperCase(name);
  auto it = FByName.find(key);
  if (it != FByName.end()) return *it->second;
  // Each map has its own heap allocation, so the pointers in FByName and references already
  // returned stay valid when the vector grows.
  FMaps.push_back(std::make_unique<TJetPropertyMap>(name, mapType));
  FByName[key] = FMaps.back().get();
  return *FMaps.back();
}

const TJetPropertyMap* TJetPropertyMaps::Find(const std::string& name) const {
  auto it = FByName.find(AsciiUpperCase(name));
  return it == FByName.end() ? nullptr : it->second;
}

namespace {

[[noreturn]] void Damaged() { throw EJetError("Damaged property data"); }

}  // namespace

void TJetPropertyMaps::Load(const TBytes& blob) {
  if (blob.empty()) return;
  if (blob.size() < 4) throw EJetError("Unknown property map type");
  if (std::memcmp(blob.data(), "MR2\0", 4) != 0 && std::memcmp(blob.data(), "KKD\0", 4) != 0)
    throw EJetError("Unknown property map type");
  TJetColumn textDecoder(FOwner, jtText);
  // Chunks and records are bounded by the checks below; the reader keeps
  // every read inside the blob besides.
  const TJetSpanReader r(blob);
  // Reads a two-byte length and that many bytes of text, and moves pos past both.
  auto readName = [&](size_t& pos, size_t end) {
    if (pos + 2 > end) Damaged();
    size_t n = r.Ordered(pos, 2, joLITTLE_ENDIAN);
    pos += 2;
    if (pos + n > end) Damaged();
    auto text = r.Bytes(pos, n);
    pos += n;
    return textDecoder.DecodeTextToAnsi(text.data(), text.size());
  };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(r.Ordered(at, 4, joLITTLE_ENDIAN)); };
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(r.Ordered(at, 2, joLITTLE_ENDIAN)); };

  std::vector<std::string> pool;
  std::map<uint8_t, std::unique_ptr<TJetColumn>> decoders;
  size_t pos = 4;
  // A value that does not decode is damaged property data too.
  try {
    while (pos < blob.size()) {
      if (pos + 6 > blob.size()) Damaged();
      uint32_t length = u32(pos);
      int16_t type = static_cast<int16_t>(u16(pos + 4));
      // The length counts its own six-byte header, so the minimum of 6 also guarantees that the
      // loop advances.
      if (length < 6 || length > blob.size() - pos) Damaged();
      size_t body = pos + 6, end = pos + length;
      if (type == 0x80) {
        // A new name chunk replaces the pool, so indexes in later records start again from 0.
        pool.clear();
        size_t p = body;
        while (p < end) pool.push_back(readName(p, end));
      } else {
        std::string owner;
        size_t p = body;
        if (p < end) {
          if (p + 4 > end) Damaged();
          uint32_t ownerLength = u32(p);
          if (ownerLength < 4 || ownerLength > end - p) Damaged();
          // ownerLength includes its own four bytes and the name's two-byte length. At 12, six
          // bytes of text remain; at 6 or less the owner stays the empty string.
          if (ownerLength > 6) {
            size_t q = p + 4;
            owner = readName(q, p + ownerLength);
          }
          p += ownerLength;
        }
        // The map is created even when no records follow. A second chunk for the same owner adds
        // to the existing map.
        TJetPropertyMap& map = GetOrAddMap(owner, type);
        while (p < end) {
          if (p + 8 > end) Damaged();
          uint32_t recordLength = u16(p);
          if (recordLength < 8 || recordLength > end - p) Damaged();
          bool ddl = r.Byte(p + 2) != 0;
          uint8_t typeCode = r.Byte(p + 3);
          uint32_t nameIndex = u16(p + 4);
          uint32_t valueLength = u16(p + 6);
          if (nameIndex >= pool.size() || valueLength > recordLength - 8) Damaged();
          // This type only selects the decoding; the property keeps the stored typeCode.
          uint8_t decodeType = typeCode == jtMemo ? jtText
                               : typeCode == jtOle ? jtBinary
                               : typeCode == jtBoolean ? jtByte
                                                       : typeCode;
          TJetValue value;
          // A zero-length value of a known type is still added, with a default TJetValue.
          if (TJetDataType::FindTypeDesc(decodeType) && decodeType != jtNull && valueLength > 0) {
            auto& dec = decoders[decodeType];
            if (!dec) dec = std::make_unique<TJetColumn>(FOwner, decodeType);
            auto stored = r.Bytes(p + 8, valueLength);
            TBytes bytes(stored.begin(), stored.end());
            if (decodeType == jtComplex || decodeType == jtMemo || decodeType == jtOle)
              value = TJetValue::Bytes(decodeType, bytes);
            else
              value = dec->ReadValue(bytes, joLITTLE_ENDIAN);
          } else if (!TJetDataType::FindTypeDesc(decodeType)) {
            throw EJetError(::Format("Unrecognized data type %d", decodeType));
          }
          map.AddProperty(TJetProperty{pool[nameIndex], typeCode, std::move(value), ddl});
          p += recordLength;
        }
      }
      pos = end;
    }
  } catch (const EJetDamagedValue&) {
    // Maps and properties added before the failure remain in this object.
    Damaged();
  }
}
