// The layout constants of one Access file version.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jet/storage/JetConsts.h"
#include "platform/FormatSettings.h"

class TFile;

enum TJetCodecType : uint8_t { jcNONE, jcJET, jcMSISAM, jcOFFICE };

struct TJetSortOrder {
  int16_t Value = 0;
  int16_t Version = 0;
  bool operator==(const TJetSortOrder&) const = default;
};

class TJetFormat {
public:
  explicit TJetFormat(TJetEngineType engineType);

  // Reads the start of the file and returns the format of its version.
  // "The file is not an Access database: <name>" when it does not begin as
  // one, "Empty database file" for 20 bytes or fewer, "Unsupported database
  // verson" for an unknown version byte.
  static std::unique_ptr<TJetFormat> Detect(TFile& file);
  static std::unique_ptr<TJetFormat> Detect(const uint8_t* bytes, int64_t size);

  // Chooses the code page of 8-bit text: 0 takes DefaultCodePage. Text of
  // Jet 3 files is 8-bit in that code page (code page 0 reads as UTF-8);
  // later versions always store UTF-16.
  void SetCodePage(int32_t codePage);
  // The code page through which the file's 8-bit text is converted
  // (CP_UTF8 when the code page is 0 or unknown; 1200 from Jet 4 on).
  int32_t TextCodePage() const { return FTextCodePage; }

  std::string Name;
  TJetEngineType EngineType;
  int32_t CodePage = 0;
  bool ReadOnly = false;
  TJetCodecType CodecType = jcJET;

  int32_t PageSize = 2048;
  int64_t MaxDatabaseSize = 1073741824;
  int32_t MaxRowSize = 2012;
  int32_t DataPageFreeSpace = 2034;
  int32_t TextUnitSize = 2;
  int32_t TextMaxSize = 510;
  int32_t MaskOffset = 24;
  int32_t HeaderMaskSize = 126;
  int32_t HeaderDateOffset = -1;
  int32_t PasswordOffset = 66;
  int32_t PasswordSize = 20;
  int32_t SortOrderOffset = 58;
  int32_t SortOrderSize = 2;
  int32_t CodePageOffset = 60;
  int32_t EncodingKeyOffset = 62;
  int32_t NextDefinitionPageOffset = 4;
  int32_t RowCountOffset = 12;
  // Jet 3 keeps the counter at 16; at 20 stands the table type.
  int32_t NextAutoNumberOffset = 16;
  int32_t NextComplexAutoNumberOffset = -1;
  int32_t TableTypeOffset = 20;
  int32_t MaxColumnsOffset = 21;
  int32_t VariableColumnCountOffset = 23;
  int32_t ColumnCountOffset = 25;
  int32_t IndexSlotCountOffset = 27;
  int32_t IndexCountOffset = 31;
  int32_t OwnedPagesOffset = 35;
  int32_t FreeSpacePagesOffset = 39;
  int32_t IndexDefinitionsOffset = 43;
  int32_t ColumnTypeOffset = 0;
  int32_t ColumnNumberOffset = 1;
  int32_t ColumnPrecisionOffset = 11;
  int32_t ColumnScaleOffset = 12;
  int32_t ColumnSortOrderOffset = 9;
  int32_t ColumnCodePageOffset = 11;
  int32_t ColumnComplexIdOffset = -1;
  int32_t ColumnFlagsOffset = 13;
  int32_t ColumnExtFlagsOffset = -1;
  int32_t ColumnLengthOffset = 16;
  int32_t ColumnVariableIndexOffset = 3;
  int32_t ColumnFixedOffsetOffset = 14;
  int32_t ColumnFixedRowOffset = 1;
  int32_t RowStartOffset = 10;
  int32_t UsageMapStartOffset = 5;
  int32_t UsageMapPageDataOffset = 4;
  int32_t ReferenceMapPagesOffset = 1;
  int32_t FreeSpaceOffset = 2;
  int32_t DataPageRowCountOffset = 8;
  int32_t MaxRowsPerDataPage = 255;
  int32_t IndexPrefixLengthOffset = 20;
  int32_t IndexEntryMaskOffset = 22;
  int32_t PrevIndexPageOffset = 8;
  int32_t NextIndexPageOffset = 12;
  int32_t ChildTailIndexPageOffset = 16;
  int32_t IndexDefinitionSize = 8;
  int32_t ColumnDescriptorSize = 18;
  int32_t RowOffsetSize = 2;
  int32_t LongValueSize = 12;
  int32_t MaxInlineLongValueSize = 64;
  int32_t MaxLongValueRowSize = 2032;
  int32_t MaxCompressedTextSize = 1024;
  int32_t IndexEntryMaskSize = 226;
  int32_t SkipBeforeIndexFlags = 0;
  int32_t SkipAfterIndexFlags = 0;
  int32_t SkipBeforeIndexSlot = 0;
  int32_t SkipAfterIndexSlot = 0;
  int32_t SkipBeforeIndex = 0;
  int32_t NameLengthSize = 1;
  int32_t RowColumnCountSize = 1;
  int32_t RowVarOffsetSize = 1;
  bool LegacyNumericIndexes = true;
  int32_t DefaultCodePage = 0;
  TJetSortOrder DefaultSortOrder{1033, -1};
  int32_t TextCharSize = 1;
  int32_t IndexColumnBlockSize = 39;
  int32_t IndexInfoBlockSize = 20;
  int32_t DefinitionLocationOffset = 4;
  TFormatSettings DateTimeSettings;

  const uint8_t* HeaderMask() const;

  // The index layout under the names the index code uses.
  int32_t IndexDataEntrySize() const { return IndexDefinitionSize; }
  int32_t IndexPrevPageOffset() const { return PrevIndexPageOffset; }
  int32_t IndexNextPageOffset() const { return NextIndexPageOffset; }
  int32_t IndexChildTailPageOffset() const { return ChildTailIndexPageOffset; }
  int32_t IndexDataSkipBefore() const { return SkipBeforeIndex; }
  int32_t IndexDataSkipAfterRoot() const { return SkipBeforeIndexFlags; }
  int32_t IndexDataSkipAfterFlags() const { return SkipAfterIndexFlags; }
  int32_t IndexSkipBefore() const { return SkipBeforeIndexSlot; }
  int32_t IndexSkipAfter() const { return SkipAfterIndexSlot; }

private:
  int32_t FTextCodePage = 0;
  bool FCodePageSet = false;
};
