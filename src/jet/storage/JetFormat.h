// The layout constants of one Access file version. docs/file-format.md
// describes every layout this code reads or writes; each field below names
// its row there.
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

  // The version's name (JetEngineNames) and type.
  std::string Name;
  TJetEngineType EngineType;  // file-format.md: header page, version
  // The code page of 8-bit text, as SetCodePage chose it.
  int32_t CodePage = 0;  // file-format.md: header page, code page
  // Jet 3 files are written like the others; nothing consults this.
  bool ReadOnly = false;
  TJetCodecType CodecType = jcJET;  // file-format.md: header page, encoding key (only Jet and ACE open)

  int32_t PageSize = 2048;                 // file-format.md: sizes per version, page size
  int64_t MaxDatabaseSize = 1073741824;    // file-format.md: sizes per version, largest file
  int32_t MaxRowSize = 2012;               // file-format.md: sizes per version, largest row
  int32_t DataPageFreeSpace = 2034;        // file-format.md: sizes per version, free space of an empty data page
  int32_t TextUnitSize = 2;                // file-format.md: sizes per version, text unit
  int32_t TextMaxSize = 510;               // file-format.md: sizes per version, largest short text
  int32_t MaskOffset = 24;                 // file-format.md: header page, the masked area (start)
  int32_t HeaderMaskSize = 126;            // file-format.md: header page, the masked area (size)
  int32_t HeaderDateOffset = -1;           // file-format.md: header page, creation date
  int32_t PasswordOffset = 66;             // file-format.md: header page, database password
  int32_t PasswordSize = 20;               // file-format.md: header page, database password (size)
  int32_t SortOrderOffset = 58;            // file-format.md: header page, database sort order
  int32_t SortOrderSize = 2;               // file-format.md: header page, database sort order (4: with version)
  int32_t CodePageOffset = 60;             // file-format.md: header page, code page
  int32_t EncodingKeyOffset = 62;          // file-format.md: header page, encoding key
  int32_t NextDefinitionPageOffset = 4;    // file-format.md: definition header, next definition page
  int32_t RowCountOffset = 12;             // file-format.md: definition header, row count
  int32_t NextAutoNumberOffset = 16;       // file-format.md: definition header, auto-number counter
  int32_t NextComplexAutoNumberOffset = -1;  // file-format.md: definition header, complex-column auto-number counter
  int32_t TableTypeOffset = 20;            // file-format.md: definition header, table type
  int32_t MaxColumnsOffset = 21;           // file-format.md: definition header, maximum column count
  int32_t VariableColumnCountOffset = 23;  // file-format.md: definition header, number of variable-length columns
  int32_t ColumnCountOffset = 25;          // file-format.md: definition header, number of columns
  int32_t IndexSlotCountOffset = 27;       // file-format.md: definition header, number of logical indexes
  int32_t IndexCountOffset = 31;           // file-format.md: definition header, number of real indexes
  int32_t OwnedPagesOffset = 35;           // file-format.md: definition header, owned-pages usage map
  int32_t FreeSpacePagesOffset = 39;       // file-format.md: definition header, free-space-pages usage map
  int32_t IndexDefinitionsOffset = 43;     // file-format.md: definition header, end of the header
  int32_t ColumnTypeOffset = 0;            // file-format.md: column descriptors, type code
  int32_t ColumnNumberOffset = 1;          // file-format.md: column descriptors, column number
  int32_t ColumnPrecisionOffset = 11;      // file-format.md: column descriptors, precision
  int32_t ColumnScaleOffset = 12;          // file-format.md: column descriptors, scale
  int32_t ColumnSortOrderOffset = 9;       // file-format.md: column descriptors, sort-order value (version at +3)
  int32_t ColumnCodePageOffset = 11;       // file-format.md: column descriptors, code page
  int32_t ColumnComplexIdOffset = -1;      // file-format.md: column descriptors, complex-column id
  int32_t ColumnFlagsOffset = 13;          // file-format.md: column descriptors, flags
  int32_t ColumnExtFlagsOffset = -1;       // file-format.md: column descriptors, extended flags
  int32_t ColumnLengthOffset = 16;         // file-format.md: column descriptors, length
  int32_t ColumnVariableIndexOffset = 3;   // file-format.md: column descriptors, variable index
  int32_t ColumnFixedOffsetOffset = 14;    // file-format.md: column descriptors, offset in the fixed part
  int32_t ColumnFixedRowOffset = 1;        // file-format.md: row layout, fixed-length columns
  int32_t RowStartOffset = 10;             // file-format.md: data page, row-offset table
  int32_t UsageMapStartOffset = 5;         // file-format.md: usage maps, inline map, bitmap
  int32_t UsageMapPageDataOffset = 4;      // file-format.md: usage maps, usage-map page, bitmap
  int32_t ReferenceMapPagesOffset = 1;     // file-format.md: usage maps, reference map, map page of slot k
  int32_t FreeSpaceOffset = 2;             // file-format.md: data page, free space
  int32_t DataPageRowCountOffset = 8;      // file-format.md: data page, row count
  int32_t MaxRowsPerDataPage = 255;        // file-format.md: data page, row count (at most 255)
  int32_t IndexPrefixLengthOffset = 20;    // file-format.md: index pages, prefix length
  int32_t IndexEntryMaskOffset = 22;       // file-format.md: index pages, entry mask
  int32_t PrevIndexPageOffset = 8;         // file-format.md: index pages, previous page of the level
  int32_t NextIndexPageOffset = 12;        // file-format.md: index pages, next page of the level
  int32_t ChildTailIndexPageOffset = 16;   // file-format.md: index pages, child tail page
  int32_t IndexDefinitionSize = 8;         // file-format.md: real-index entries (size)
  int32_t ColumnDescriptorSize = 18;       // file-format.md: column descriptors (size)
  int32_t RowOffsetSize = 2;               // file-format.md: data page, row-offset table (per row)
  int32_t LongValueSize = 12;              // file-format.md: long values, the 12-byte reference
  int32_t MaxInlineLongValueSize = 64;     // file-format.md: long values, inline
  int32_t MaxLongValueRowSize = 2032;      // file-format.md: long values, single row
  int32_t MaxCompressedTextSize = 1024;    // file-format.md: values inside rows, compressed text
  int32_t IndexEntryMaskSize = 226;        // file-format.md: index pages, entry mask (size)
  int32_t SkipBeforeIndexFlags = 0;        // file-format.md: real-index column blocks, not read before the flags
  int32_t SkipAfterIndexFlags = 0;         // file-format.md: real-index column blocks, not read after the flags
  int32_t SkipBeforeIndexSlot = 0;         // file-format.md: logical-index entries, not read (first)
  int32_t SkipAfterIndexSlot = 0;          // file-format.md: logical-index entries, not read (last)
  int32_t SkipBeforeIndex = 0;             // file-format.md: real-index column blocks, not read (first)
  int32_t NameLengthSize = 1;              // file-format.md: column names, the length
  int32_t RowColumnCountSize = 1;          // file-format.md: row layout, column count
  int32_t RowVarOffsetSize = 1;            // file-format.md: row layout, variable-column trailer
  bool LegacyNumericIndexes = true;        // file-format.md: sizes per version, legacy numeric index keys
  int32_t DefaultCodePage = 0;             // file-format.md: sizes per version, default code page
  TJetSortOrder DefaultSortOrder{1033, -1};  // file-format.md: sizes per version, default sort order
  int32_t TextCharSize = 1;                // file-format.md: sizes per version, stored text character
  int32_t IndexColumnBlockSize = 39;       // file-format.md: real-index column blocks (size)
  int32_t IndexInfoBlockSize = 20;         // file-format.md: logical-index entries (size)
  int32_t DefinitionLocationOffset = 4;    // file-format.md: data page, owner
  // Dates turned into text and back inside the storage.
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
