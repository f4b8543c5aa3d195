/*
 * Turns the version byte of an Access file into the set of offsets and sizes that the storage code
 * reads pages with. Detection from a file checks the signature first, then hands the first 21
 * bytes to the in-memory overload, which picks the engine type and builds the format. The member
 * defaults describe Jet 3, and the constructor overwrites what differs in later versions. The text
 * code page stays 0 until SetCodePage is called.
 */
#include "jet/storage/JetFormat.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/Files.h"
#include "platform/Strings.h"

TJetFormat::TJetFormat(TJetEngineType engineType) : EngineType(engineType) {
  Name = JetEngineNames[engineType];
  ReadOnly = engineType == jtJet3;
  DateTimeSettings = DefaultFormatSettings();
  // Fixed separators and patterns keep stored date text independent of whatever the default
  // settings hold.
  DateTimeSettings.DateSeparator = '-';
  DateTimeSettings.TimeSeparator = ':';
  DateTimeSettings.ShortDateFormat = "yyyy-mm-dd";
  DateTimeSettings.LongDateFormat = "yyyy-mm-dd hh:nn:ss";
  DateTimeSettings.ShortTimeFormat = "hh:nn:ss.zzzzzzz";
  DateTimeSettings.DecimalSeparator = '.';
  // Jet 3 keeps the defaults of the class, so a changed default changes the Jet 3 layout.
  if (engineType == jtJet3) return;

  PageSize = 4096;
  MaxDatabaseSize = 2147483648LL;
  MaxRowSize = 4060;
  HeaderMaskSize = 128;
  HeaderDateOffset = 114;
  PasswordSize = 40;
  SortOrderOffset = 110;
  SortOrderSize = 4;
  RowCountOffset = 16;
  NextAutoNumberOffset = 20;
  TableTypeOffset = 40;
  MaxColumnsOffset = 41;
  VariableColumnCountOffset = 43;
  ColumnCountOffset = 45;
  IndexSlotCountOffset = 47;
  IndexCountOffset = 51;
  OwnedPagesOffset = 55;
  FreeSpacePagesOffset = 59;
  IndexDefinitionsOffset = 63;
  ColumnNumberOffset = 5;
  ColumnSortOrderOffset = 11;
  // Minus one marks a field this layout lacks; offset 11 holds the column's sort order here.
  ColumnCodePageOffset = -1;
  ColumnFlagsOffset = 15;
  ColumnExtFlagsOffset = 16;
  ColumnLengthOffset = 23;
  ColumnVariableIndexOffset = 7;
  ColumnFixedOffsetOffset = 21;
  ColumnFixedRowOffset = 2;
  RowStartOffset = 14;
  DataPageRowCountOffset = 12;
  IndexPrefixLengthOffset = 24;
  IndexEntryMaskOffset = 27;
  PrevIndexPageOffset = 12;
  NextIndexPageOffset = 16;
  ChildTailIndexPageOffset = 20;
  IndexDefinitionSize = 12;
  ColumnDescriptorSize = 25;
  MaxLongValueRowSize = 4076;
  IndexEntryMaskSize = 453;
  SkipBeforeIndexFlags = 4;
  SkipAfterIndexFlags = 4;
  SkipBeforeIndexSlot = 4;
  SkipAfterIndexSlot = 4;
  SkipBeforeIndex = 4;
  NameLengthSize = 2;
  RowColumnCountSize = 2;
  RowVarOffsetSize = 2;
  DefaultCodePage = 1200;
  DefaultSortOrder = {1033, 0};
  TextCharSize = 2;
  IndexColumnBlockSize = 52;
  IndexInfoBlockSize = 28;
  if (engineType == jtJetMSISAM) CodecType = jcMSISAM;
  // The order of the enum values matters: jtJet14 and above take this block as well as the newer
  // sort order below.
  if (engineType >= jtJet12) {
    CodecType = jcOFFICE;
    LegacyNumericIndexes = false;
    NextComplexAutoNumberOffset = 28;
    ColumnComplexIdOffset = 11;
  }
  if (engineType >= jtJet14) DefaultSortOrder = {1033, 1};
  // Derived after PageSize is replaced: 4096 - 14 gives 4082, as 2048 - 14 gives the default 2034.
  DataPageFreeSpace = PageSize - 14;
  TextMaxSize = 255 * TextUnitSize;
}

const uint8_t* TJetFormat::HeaderMask() const { return JetHeaderMask().data(); }

std::unique_ptr<TJetFormat> TJetFormat::Detect(const uint8_t* bytes, int64_t size) {
  if (size <= 20) throw EJetError("Empty database file");
  TJetEngineType type;
  switch (bytes[20]) {
    case 0: type = jtJet3; break;
    case 1:
      // Version byte 1 is shared by two engines, so the 15 signature bytes at offset 4 decide
      // between them.
      type = std::memcmp(bytes + 4, JetMSISAMSignature, 15) == 0 ? jtJetMSISAM : jtJet4;
      break;
    case 2: type = jtJet12; break;
    case 3: type = jtJet14; break;
    case 5: type = jtJet16; break;
    case 6: type = jtJet17; break;
    default: throw EJetError("Unsupported database verson");
  }
  return std::make_unique<TJetFormat>(type);
}

namespace {

// The first 20 bytes of every Access file: the first page's type and a name
// of the engine. A file that begins otherwise (as far as it goes) is not an
// Access database; an empty one, or the start of a header cut short, is an
// empty database file.
void CheckAccessSignature(TFile& file, int64_t size) {
  static const char* const engines[] = {"Standard Jet DB", "Standard ACE DB", JetMSISAMSignature};
  uint8_t head[20] = {};
  // A short file is compared only as far as it goes. With size 0 nothing is compared, every
  // signature matches, and the size check below reports the file as empty.
  const int64_t count = std::min<int64_t>(size, 20);
  if (file.ReadAt(0, head, count) != count) throw EReadError("Stream read error");
  bool access = false;
  for (const char* engine : engines) {
    uint8_t signature[20] = {0, 1, 0, 0};
    // At most 16 characters fit after the 4-byte prefix; shorter names leave zeros that must match
    // too.
    std::memcpy(signature + 4, engine, std::strlen(engine));
    access = access || std::memcmp(head, signature, static_cast<size_t>(count)) == 0;
  }
  if (!access) throw EJetError("The file is not an Access database: " + file.FileName());
  if (size <= 20) throw EJetError("Empty database file");
}

}  // namespace

std::unique_ptr<TJetFormat> TJetFormat::Detect(TFile& file) {
  uint8_t head[21] = {};
  int64_t size = file.Size();
  // Must precede the 21-byte read, or a short file would fail with a read error instead of its own
  // message.
  CheckAccessSignature(file, size);
  if (file.ReadAt(0, head, 21) != 21) throw EReadError("Stream read error");
  return Detect(head, 21);
}

void TJetFormat::SetCodePage(int32_t codePage) {
  // CodePage starts at 0, so without the flag a first call with 0 would return here and leave
  // FTextCodePage unset.
  if (FCodePageSet && codePage == CodePage) return;
  CodePage = codePage != 0 ? codePage : DefaultCodePage;
  if (EngineType != jtJet3)
    FTextCodePage = CP_UTF16LE;
  else if (CodePage != 0 && IsKnownCodePage(CodePage))
    FTextCodePage = CodePage;
  else
    FTextCodePage = CP_UTF8;
  FCodePageSet = true;
}
