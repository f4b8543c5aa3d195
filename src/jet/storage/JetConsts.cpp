/*
 * Defines the storage code's shared name lists, key tails and signature, and computes the header
 * mask. JetCatalogNames is indexed by TJetCatalogName, so its entries and the enum must change
 * together: jnTables is 18 and picks "Tables".
 */
#include "jet/storage/JetConsts.h"

const std::array<const char*, 7> JetEngineNames = {
    "VERSION_3", "VERSION_4", "MSISAM", "VERSION_12", "VERSION_14", "VERSION_16", "VERSION_17"};

const std::array<const char*, 28> JetCatalogNames = {
    "Id", "Name", "Owner", "ParentId", "Type", "DateCreate", "DateUpdate", "Flags", "LvProp",
    "Database", "ForeignName", "Connect",
    "ObjectId", "Attribute", "Flag", "Expression", "Name1", "Name2",
    "Tables", "Databases", "Relationships",
    "MSysACEs", "MSysRelationships", "MSysQueries", "MSysComplexColumns", "MSysDb",
    "SummaryInfo", "UserDefined"};

const std::vector<uint8_t> JetEmptyBytes;
const std::vector<uint8_t> JetDateTimeExtKeyTail = {0, 0, 0, 0, 0, 0, 2};
const std::vector<uint8_t> JetTextKeyTail = {0xFF, 0x02, 0x80, 0xFF, 0x80};
// Fifteen characters and the terminating zero fill the array exactly; a longer text would not
// compile.
const char JetMSISAMSignature[16] = "MSISAM Database";

const std::array<uint8_t, 128>& JetHeaderMask() {
  // RC4 keystream of the key C7 DA 39 6B (0x6B39DAC7 little-endian).
  static const std::array<uint8_t, 128> mask = [] {
    const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
      // The four key bytes repeat over the 256 steps, and the mask keeps j a valid index: 0xC7
      // gives 199, then 199 + 1 + 0xDA = 418 wraps to 162.
      j = (j + s[i] + key[i % 4]) & 0xFF;
      std::swap(s[i], s[j]);
    }
    std::array<uint8_t, 128> out{};
    for (int n = 0, i = 0, j = 0; n < 128; ++n) {
      i = (i + 1) & 0xFF;
      j = (j + s[i]) & 0xFF;
      std::swap(s[i], s[j]);
      out[n] = s[(s[i] + s[j]) & 0xFF];
    }
    return out;
  }();
  return mask;
}

