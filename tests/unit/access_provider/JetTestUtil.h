// Helpers of the Access provider tests: connections to the test files (or
// to copies in a temporary folder), statements run straight on SQLite with
// tagged cells (see VirtualTestUtil.h), and statements run through the
// provider's record set.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../TestData.h"
#include "../sqlite_bridge/VirtualTestUtil.h"
#include "access_provider/JetCommand.h"
#include "access_provider/JetEngine.h"
#include "platform/Strings.h"

inline std::string DataFile(const std::string& name) { return TestDataDir() + "/" + name; }

// The Access files of the test data (not the encrypted one).
inline std::vector<std::string> TestFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(TestDataDir())) {
    std::string name = entry.path().filename().string();
    if (name.find("encrypted") != std::string::npos) continue;
    std::string ext = entry.path().extension().string();
    if (ext == ".mdb" || ext == ".accdb") files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::unique_ptr<TJetVirtualConnection> NewJetConnection(const std::string& path, bool readOnly = true,
                                                               bool connect = true) {
  auto connection = CreateObject<TJetVirtualConnection>();
  connection->SetOption(optDatabase, Variant(path));
  connection->SetOption(optReadOnly, Variant(readOnly));
  if (connect) connection->Connect("");
  return connection;
}

inline std::unique_ptr<TJetVirtualConnection> OpenData(const std::string& file) {
  return NewJetConnection(DataFile(file));
}

// A temporary folder removed with the object.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "jetengine-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    FPath = buffer.data();
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Copies a test file into the folder under a name; answers its path.
  std::string Copy(const std::string& file, const std::string& as = std::string()) const {
    std::filesystem::path target = std::filesystem::path(FPath) / (as.empty() ? file : as);
    std::filesystem::copy_file(DataFile(file), target);
    return target.string();
  }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// A statement run through the provider's record set, every cell read back
// as a variant text ("NULL" for null); detectTypes: prepared before it
// opens, and columns without a declared type take the type of their
// values, as the Python cursor does it.
inline Rows RecordSetRows(TCRConnection& connection, const std::string& sql, bool detectTypes = false) {
  TCRRecordSetPtr recordSet(connection.GetRecordSetClass().Create().release());
  recordSet->SetConnection(&connection);
  if (detectTypes) recordSet->SetOption(optDetectTypesFromData, Variant(true));
  recordSet->SetSQL(sql);
  if (detectTypes) recordSet->Prepare();
  recordSet->Open();
  void* buffer = recordSet->AllocRecBuf();
  Rows rows;
  try {
    recordSet->SetToBegin();
    for (;;) {
      recordSet->GetNextRecord(buffer);
      if (recordSet->GetEof()) break;
      std::vector<std::string> row;
      for (TFieldDesc* field : recordSet->Fields()) {
        if (recordSet->GetNull(field, buffer)) {
          row.push_back("NULL");
          continue;
        }
        row.push_back(VarToStr(recordSet->GetFieldAsVariant(field, buffer)));
      }
      rows.push_back(row);
    }
  } catch (...) {
    TData::FreeRecBuf(buffer);
    throw;
  }
  TData::FreeRecBuf(buffer);
  return rows;
}

// The message of the error a call raises ("" when none).
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}
