// The bulk loader base (unit CRAccess): rows put into one table column by
// column. The caller prepares a load for a table, hands over values with
// PutColumnData (column, row, value) for consecutive rows, and finishes:
//
//   loader->SetConnection(c); loader->TableName = "T";
//   loader->CreateColumnsFromTable();      // or columns added by hand
//   loader->PrepareLoad();
//   loader->PutColumnData(0, 1, a1); loader->PutColumnData(1, 1, b1);
//   loader->PutColumnData(0, 2, a2);       // row 1 is written here
//   loader->FlushRowsIfFull();             // writes the last row
//   loader->Finish();
//
// TCRLoader keeps the table name, the loader columns and the row position
// and checks every call; TCRSimpleLoader turns each row into one
// execution of a prepared "INSERT INTO T(A,B) VALUES (?,?)" whose
// parameters (one per column) receive the values. Engines derive from
// TCRSimpleLoader and supply the command class.
//
// A blob handed over by reference (variant kind 0x400D) is held by the
// loader with a reference of its own until its row is written; releasing
// that reference also clears the parameter, so the parameter never points
// at a blob the loader no longer holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CRTypes.h"
#include "platform/ClassRef.h"
#include "platform/Variant.h"

class TCRCommand;
class TCRConnection;
class TCRTransaction;
class TCRLoader;
class TFieldDesc;
class TSharedObject;

// One target column of a load.
class TCRLoaderColumn : public TObject {
public:
  TCRLoaderColumn() = default;
  virtual void SetDataType(uint16_t value) { DataType = value; }

  int32_t FieldNo = -1;  // the table column's actual field number, once matched
  std::string Name;
  uint16_t DataType = 0;
  uint16_t SubDataType = 0;
  int32_t Size = 0;      // length of text (characters) and bytes
  int32_t DataSize = 0;  // bytes of the value in a record
  int32_t Precision = 0;
  int32_t Scale = 0;
};

// The loader's columns (owned).
class TCRLoaderColumns : public TCRObjectList {
public:
  int32_t Count() const { return TCRObjectList::Count(); }
  TCRLoaderColumn* GetItem(int32_t index) const;
  // Replaces (and frees) the column at index.
  void SetItem(int32_t index, std::unique_ptr<TCRLoaderColumn> column);
  // Names compared after locale-aware upper-casing; -1 when none.
  int32_t FindIndexByName(const std::string& name) const;
  TCRLoaderColumn* FindByName(const std::string& name) const;
  // Exception "Invalid column name" when none matches.
  TCRLoaderColumn* ColumnByName(const std::string& name) const;
};

class TCRLoaderClass : public TMetaClass<TCRLoader> {
public:
  using TMetaClass::TMetaClass;
};

class TCRLoader {
  ACCESS_CLASS_ROOT(TCRLoader, TCRLoaderClass)
public:
  TCRLoader() = default;
  virtual ~TCRLoader() = default;
  TCRLoader(const TCRLoader&) = delete;
  TCRLoader& operator=(const TCRLoader&) = delete;

  virtual void SetConnection(TCRConnection* value) { FConnection = value; }
  virtual void SetTransaction(TCRTransaction* value) { FTransaction = value; }
  // Name, types and sizes of a column from a field description.
  virtual void FillColumnFromField(TCRLoaderColumn& column, const TFieldDesc& field);
  virtual void Prepare() {}
  virtual void PutColumnDataInternal(int32_t /*column*/, int32_t /*row*/, const Variant& /*value*/) {}
  virtual bool IsPutAllowed(int32_t /*column*/, int32_t /*row*/, int32_t /*expectedRow*/) { return true; }
  // Options 21 (quote names) and 95 (null parameters after each row);
  // any other id fails an assertion whose text is the id.
  virtual bool SetOption(int32_t option, const Variant& value);
  virtual bool GetOption(int32_t option, Variant& value);
  virtual std::unique_ptr<TCRLoaderColumn> CreateColumn() { return std::make_unique<TCRLoaderColumn>(); }
  virtual void PrepareLoad();
  virtual void DoPrepareLoad() { PrepareLoad(); }
  virtual void Reset();
  virtual void FlushRowsIfFull() {}
  virtual void Finish() {}
  // Row counted from 1; only the row being filled or the next one. A
  // refused call changes nothing.
  virtual void PutColumnData(int32_t column, int32_t row, const Variant& value);

  // "TableName must be defined" for an empty or blank name.
  void CheckTableName() const;
  // The columns of the table (read-only ones skipped while
  // SkipReadOnlyFields), from an empty query of the connection.
  void CreateColumnsFromTable();
  // Columns added by hand take the field number of the table column of
  // their name.
  void CheckColumnsFromTable();
  // The row being filled is dropped when it has not been written.
  void CancelRow();

  TCRConnection* GetConnection() const { return FConnection; }
  TCRTransaction* GetTransaction() const { return FTransaction; }
  TCRLoaderColumns& Columns() { return FColumns; }
  int32_t GetCurrentRow() const { return FCurrentRow; }
  int32_t GetFlushedRows() const { return FFlushedRows; }

  std::string TableName;
  bool SkipReadOnlyFields = true;

protected:
  // Second construction phase (engines make their command here).
  virtual void AfterConstruction() {}
  // The table name as it goes into generated SQL.
  virtual std::string TableNameForSQL() const;
  // Runs the row-position checks of PutColumnData.
  void CheckPut(int32_t column, int32_t row);

  TCRConnection* FConnection = nullptr;
  TCRTransaction* FTransaction = nullptr;
  TCRLoaderColumns FColumns;
  int32_t FCurrentRow = -1;
  int32_t FFlushedRows = 0;
  bool FHoldsSharedObjects = false;
  bool FQuoteNames = false;
  bool FNullParamsAfterFlush = true;
};

// A loader that writes each row with one execution of a prepared INSERT.
class TCRSimpleLoader : public TCRLoader {
  ACCESS_CLASS(TCRSimpleLoader, TCRLoader)
public:
  TCRSimpleLoader();
  // Releases the blob references it still holds.
  ~TCRSimpleLoader() override;

  void Prepare() override;
  void PutColumnDataInternal(int32_t column, int32_t row, const Variant& value) override;
  bool IsPutAllowed(int32_t column, int32_t row, int32_t expectedRow) override;
  void Reset() override;
  void FlushRowsIfFull() override;
  void Finish() override;
  void PutColumnData(int32_t column, int32_t row, const Variant& value) override;

  // The engine's command of the inserts.
  virtual std::unique_ptr<TCRCommand> CreateCommand() = 0;
  // Executes the command once with the current values.
  virtual void FlushRows();
  // After a written row: the loader's blob references released (their
  // parameters cleared); every parameter null while NullParamsAfterFlush.
  void ResetParams();

  TCRCommand* GetCommand() const { return FCommand.get(); }
  // The statement text of the last Prepare.
  std::string GetInsertSQL() const;

protected:
  // The command comes from the engine's class.
  void AfterConstruction() override;
  // Lets go of the blob reference taken for a column (clearing its
  // parameter when it still shows that blob).
  void ReleaseHeld(size_t column);
  void ReleaseAllHeld();

  std::unique_ptr<TCRCommand> FCommand;
  // The blob each column's parameter holds for the loader (one reference).
  std::vector<TSharedObject*> FHeld;
};
