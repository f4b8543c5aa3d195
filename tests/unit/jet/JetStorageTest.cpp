#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "JetTestUtil.h"
#include "jet/index/JetCursor.h"
#include "jet/index/JetIndex.h"
#include "jet/storage/JetCacheCheck.h"
#include "jet/storage/JetDatabase.h"
#include "jet/storage/JetRow.h"
#include "jet/storage/JetUsageMap.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"

namespace {

std::string OpenError(const std::string& path, bool readOnly = true) {
  try {
    TJetDatabase db;
    db.Open(path, readOnly, false);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(opened)";
}

// The message of the EJetError that f raises, "(no error)" when none.
template <class F>
std::string JetErrorText(F f) {
  try {
    f();
  } catch (const EJetError& e) {
    return e.Message();
  }
  return std::string("(no error)");
}

TEST(JetFormat, HeaderMaskIsTheRc4KeystreamOfTheFixedKey) {
  const uint8_t expected[8] = {0xB5, 0x6F, 0x03, 0x62, 0x61, 0x08, 0xC2, 0x55};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(JetHeaderMask()[i], expected[i]) << i;
}

TEST(JetFormat, DetectionByVersionByte) {
  struct Case {
    int version;
    bool msisam;
    const char* name;
  } cases[] = {{0, false, "VERSION_3"},  {1, false, "VERSION_4"},  {1, true, "MSISAM"},
               {2, false, "VERSION_12"}, {3, false, "VERSION_14"}, {5, false, "VERSION_16"},
               {6, false, "VERSION_17"}};
  for (const auto& c : cases) {
    uint8_t head[21] = {};
    head[20] = static_cast<uint8_t>(c.version);
    if (c.msisam) std::memcpy(head + 4, "MSISAM Database", 15);
    EXPECT_EQ(TJetFormat::Detect(head, 21)->Name, c.name);
  }
  for (int v : {4, 7, 255}) {
    uint8_t head[21] = {};
    head[20] = static_cast<uint8_t>(v);
    try {
      TJetFormat::Detect(head, 21);
      ADD_FAILURE() << v;
    } catch (const EJetError& e) {
      EXPECT_EQ(e.Message(), "Unsupported database verson");
    }
  }
  uint8_t head[21] = {};
  EXPECT_THROW(TJetFormat::Detect(head, 20), EJetError);
  TJetFormat jet3(jtJet3), jet4(jtJet4), ace14(jtJet14);
  EXPECT_EQ(jet3.PageSize, 2048);
  EXPECT_EQ(jet4.RowCountOffset, 16);
  EXPECT_EQ(jet3.ColumnDescriptorSize, 18);
  EXPECT_EQ(ace14.DefaultSortOrder, (TJetSortOrder{1033, 1}));
  EXPECT_EQ(TJetFormat(jtJet12).NextComplexAutoNumberOffset, 28);
  jet4.SetCodePage(1252);
  EXPECT_EQ(jet4.CodePage, 1252);
  EXPECT_EQ(jet4.TextCodePage(), CP_UTF16LE);
  jet3.SetCodePage(1252);
  EXPECT_EQ(jet3.TextCodePage(), 1252);
  TJetFormat noCodePage(jtJet3);
  noCodePage.SetCodePage(0);  // a header without a code page: UTF-8
  EXPECT_EQ(noCodePage.TextCodePage(), CP_UTF8);
}

TEST(JetDatabase, EveryFileOpensWithItsVersionAndCodePage) {
  struct Case {
    const char* file;
    TJetEngineType type;
  } cases[] = {{"jet3-northwind.mdb", jtJet3}, {"jet4-query.mdb", jtJet4},
               {"ace12-sample.accdb", jtJet12}, {"ace14-calc.accdb", jtJet14},
               {"ace16-bigint.accdb", jtJet16}, {"ace17-extdate.accdb", jtJet17}};
  for (const auto& c : cases) {
    TJetDatabase db;
    db.Open(DataFile(c.file), true, false);
    EXPECT_EQ(db.Format().EngineType, c.type) << c.file;
    EXPECT_EQ(db.HeaderCodePage, 1252) << c.file;
    EXPECT_EQ(db.SortOrder.Value, 1033) << c.file;
  }
}

TEST(JetDatabase, RefusalsCarryTheirExactMessages) {
  auto jet4 = ReadAll(DataFile("jet4-query.mdb"));
  auto badVersion = jet4;
  badVersion[20] = 4;
  auto msisam = jet4;
  std::memcpy(msisam.data() + 4, "MSISAM Database", 15);
  std::vector<uint8_t> truncated(jet4.begin(), jet4.begin() + 1000);
  EXPECT_EQ(OpenError(DataFile("no-such.mdb")), "Database file does not exist: " + DataFile("no-such.mdb"));
  EXPECT_EQ(OpenError(WriteTemp("empty.mdb", {})), "Empty database file");
  EXPECT_EQ(OpenError(WriteTemp("twenty.mdb", std::vector<uint8_t>(jet4.begin(), jet4.begin() + 20))),
            "Empty database file");
  // What does not begin as an Access file is named, whatever its size.
  auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
  std::vector<uint8_t> sqlite = text(std::string("SQLite format 3") + '\0' + std::string(4080, 'x'));
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
           {"zeros.mdb", std::vector<uint8_t>(20, 0)}, {"short.txt", text("hi\n")},
           {"notes.txt", text("Meeting notes: nothing was decided.\n")}, {"sqlite.mdb", sqlite}}) {
    std::string path = WriteTemp(name, bytes);
    EXPECT_EQ(OpenError(path), "The file is not an Access database: " + path);
  }
  EXPECT_EQ(OpenError(WriteTemp("version4.mdb", badVersion)), "Unsupported database verson");
  EXPECT_EQ(OpenError(WriteTemp("msisam.mdb", msisam)), "Unknown codec type");
  EXPECT_EQ(OpenError(WriteTemp("truncated.mdb", truncated)),
            "Database file damaged: cut short at byte 1000, inside page 0");
  EXPECT_EQ(OpenError(DataFile("ace14-encrypted.accdb")), "Encrypted databases are not supported yet");
}

TEST(JetDatabase, ExclusiveOpenShutsOutASecondOpenInTheSameProcess) {
  auto path = CopyOf("jet4-index.mdb");
  TJetDatabase first;
  first.Open(path, false, true);
  std::string message = OpenError(path);
  EXPECT_EQ(message.rfind("Unable to open file \"" + path + "\": ", 0), 0u) << message;
  first.Close();
  EXPECT_EQ(OpenError(path), "(opened)");
  TJetDatabase never;
  never.Close();  // silent
  EXPECT_THROW(never.StartTransaction(0), EJetError);
  EXPECT_THROW(never.GetTable("x"), EJetError);
}

TEST(JetByteBuffer, GettersAndTheirErrors) {
  TJetByteBuffer b(8);
  const uint8_t bytes[8] = {0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03};
  std::memcpy(b.Data(), bytes, 8);
  EXPECT_EQ(b.GetShortAt(0), 32767);
  EXPECT_EQ(b.GetShortAt(2), -1);
  EXPECT_EQ(b.Get3ByteIntAt(2), 16777215);
  EXPECT_EQ(b.GetSizedIntAt(2, 2), -1);
  EXPECT_EQ(b.GetSizedIntAt(2, 3), 16777215);
  EXPECT_EQ(b.GetShortAtOrdered(5, joBIG_ENDIAN), 0x0102);
  EXPECT_EQ(JetErrorText([&] { b.GetSizedIntAt(0, 5); }), "Invalid number of bytes 5");
  EXPECT_EQ(JetErrorText([&] { b.ResetToMark(); }), "Invalid mark position");
  // Reads outside the data raise instead of reading past it.
  EXPECT_EQ(JetErrorText([&] { b.GetIntAt(6); }), "Invalid page data: 4 bytes at offset 6, data ends at 8");
  EXPECT_THROW(b.GetBytesAt(-1, 2), EJetError);
  b.SetLimit(4);
  EXPECT_THROW(b.GetByteAt(4), EJetError);
}

TEST(JetByteBuffer, GetBytesIntoRangeChecksBothSides) {
  TJetByteBuffer b(6);
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(b.Data(), bytes, 6);
  struct Case {
    int32_t position, index, count;
    TBytes expected;     // the target after the read
    int32_t after;       // the buffer's position after the read
    const char* error;   // nullptr when the read succeeds
  };
  const Case cases[] = {
      {0, 1, 3, {0, 1, 2, 3, 0}, 3, nullptr},
      {4, 3, 2, {0, 0, 0, 5, 6}, 6, nullptr},
      {2, 5, 0, {0, 0, 0, 0, 0}, 2, nullptr},  // empty read at the array's end
      {0, 3, 3, {0, 0, 0, 0, 0}, 0, "Invalid target range: 3 bytes at index 3, array holds 5"},
      {0, -1, 1, {0, 0, 0, 0, 0}, 0, "Invalid target range: 1 bytes at index -1, array holds 5"},
      {0, 0, -1, {0, 0, 0, 0, 0}, 0, "Invalid target range: -1 bytes at index 0, array holds 5"},
      {5, 0, 2, {0, 0, 0, 0, 0}, 5, "Invalid page data: 2 bytes at offset 5, data ends at 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "position " << c.position << " index " << c.index << " count "
                                      << c.count);
    TBytes target(5, 0);
    b.SetPosition(c.position);
    EXPECT_EQ(JetErrorText([&] { b.GetBytesIntoRange(target, c.index, c.count); }),
              c.error ? c.error : "(no error)");
    EXPECT_EQ(target, c.expected);
    EXPECT_EQ(b.Position(), c.after);
  }
  // The whole-array form reads as many bytes as the array holds.
  TBytes whole(4, 0);
  b.SetPosition(1);
  b.GetBytesInto(whole);
  EXPECT_EQ(whole, (TBytes{2, 3, 4, 5}));
  EXPECT_EQ(b.Position(), 5);
}

TEST(JetPageChannel, JournalWritesReachTheFileOnlyAtCommit) {
  auto path = CopyOf("jet4-index.mdb");
  auto original = ReadAll(path);
  TJetDatabase db;
  db.Open(path, false, true);
  TJetPageChannel& ch = db.PageChannel();
  auto page = ch.NewPageBuffer();
  ch.ReadPage(*page, 3);
  EXPECT_EQ(JetErrorText([&] { ch.WritePage(*page, 3); }), "No write operation in progress");
  EXPECT_EQ(JetErrorText([&] { ch.AllocateNewPage(); }), "No write operation in progress");

  // Rollback: the journal's image is read back while writing, the file's
  // bytes afterwards, and the file stays byte-identical.
  db.StartTransaction(0);
  page->Data()[100] ^= 0xFF;
  ch.WritePage(*page, 3);
  ch.WritePage(*page, 3);  // one slot per page
  EXPECT_EQ(ch.Journal().Count(), 1);
  auto again = ch.NewPageBuffer();
  ch.ReadPage(*again, 3);
  EXPECT_EQ(again->Data()[100], page->Data()[100]);
  int32_t pages = ch.PageCount();
  EXPECT_EQ(ch.AllocateNewPage(), pages);
  EXPECT_EQ(ch.AllocateNewPage(), pages + 1);
  ch.ReadPage(*again, pages + 1);
  EXPECT_EQ(again->Data()[0], 0);
  EXPECT_EQ(JetErrorText([&] { db.StartTransaction(0); }), "Page cache is not empty");
  db.Rollback();
  ch.ReadPage(*again, 3);
  EXPECT_EQ(again->Data()[100], original[3 * 4096 + 100]);
  EXPECT_EQ(ch.PageCount(), pages);
  EXPECT_EQ(ReadAll(path), original);

  // Commit writes exactly the journalled pages and grows the file.
  db.StartTransaction(0);
  ch.WritePage(*page, 3);
  int32_t added = ch.AllocateNewPage();
  EXPECT_FALSE(db.GlobalUsageMap().ContainsPage(added));  // taken from the free pages
  auto header = ch.NewPageBuffer();
  ch.ReadPage(*header, 0);  // the header page comes from the file, unmasked
  EXPECT_EQ(header->GetIntAt(62), 0);
  std::set<int32_t> journalled;
  for (const auto& [n, image] : ch.Journal().Images()) journalled.insert(n);
  EXPECT_TRUE(journalled.count(3) && journalled.count(added));
  db.Commit();
  db.StartTransaction(0);  // the journal is empty again
  db.Rollback();
  db.Close();
  auto now = ReadAll(path);
  ASSERT_EQ(now.size(), original.size() + 4096);
  EXPECT_EQ(added, static_cast<int32_t>(original.size() / 4096));
  for (size_t i = 0; i < original.size(); ++i) {
    if (!journalled.count(static_cast<int32_t>(i / 4096))) {
      ASSERT_EQ(now[i], original[i]) << i;
    }
  }
  EXPECT_EQ(now[3 * 4096 + 100], static_cast<uint8_t>(original[3 * 4096 + 100] ^ 0xFF));
  for (size_t i = original.size(); i < now.size(); ++i) ASSERT_EQ(now[i], 0) << i;
}

// Reads and changes byte 100 of a page through the channel.
struct TBytePoke {
  explicit TBytePoke(TJetPageChannel& channel) : Channel(channel), Page(channel.NewPageBuffer()) {}
  uint8_t Read(int32_t n) {
    auto b = Channel.NewPageBuffer();
    Channel.ReadPage(*b, n);
    return b->Data()[100];
  }
  void Write(int32_t n, uint8_t value, bool beneath = false) {
    Channel.ReadPage(*Page, n);
    Page->Data()[100] = value;
    if (beneath)
      Channel.WritePageBeneath(*Page, n);
    else
      Channel.WritePage(*Page, n);
  }
  TJetPageChannel& Channel;
  std::unique_ptr<TJetByteBuffer> Page;
};

// Savepoints of the channel of a writable copy of jet4-index.mdb, watched
// through byte 100 of its pages.
class JetChannelSavepoints : public ::testing::Test {
protected:
  void SetUp() override {
    path = CopyOf("jet4-index.mdb");
    original = ReadAll(path);
    db.Open(path, false, true);
    pages = ch().PageCount();
    poke = std::make_unique<TBytePoke>(ch());
  }
  TJetPageChannel& ch() { return db.PageChannel(); }
  uint8_t byteOf(int32_t n) { return poke->Read(n); }
  void write(int32_t n, uint8_t value) { poke->Write(n, value); }
  // The byte as the file holds it.
  uint8_t fileByte(int32_t n) const { return original[static_cast<size_t>(n) * 4096 + 100]; }

  std::string path;
  TBytes original;
  TJetDatabase db;
  int32_t pages = 0;
  std::unique_ptr<TBytePoke> poke;
};

TEST_F(JetChannelSavepoints, NestAndUndoOnlyTheirOwnChanges) {
  TJetPageChannel& ch = this->ch();
  const uint8_t file3 = fileByte(3), file4 = fileByte(4);

  db.StartTransaction(1);
  write(3, 0xA1);  // before any savepoint: the transaction's
  ch.StartSavepoint();  // a statement
  write(3, 0xB2);
  const int32_t statementPage = ch.AllocateNewPage();
  ch.StartSavepoint();  // its first row
  write(3, 0xC3);
  write(4, 0xC4);
  ch.AllocateNewPage();
  EXPECT_EQ(ch.Journal().SavepointDepth(), 2);
  ch.RollbackToSavepoint();  // the row fails: the statement's state is back
  EXPECT_EQ(byteOf(3), 0xB2);
  EXPECT_EQ(byteOf(4), file4);
  EXPECT_EQ(ch.PageCount(), pages + 1);
  EXPECT_FALSE(ch.Journal().Contains(4));
  ch.StartSavepoint();  // its second row succeeds
  write(4, 0xD4);
  write(3, 0xD3);
  ch.ReleaseSavepoint();
  EXPECT_EQ(ch.Journal().SavepointDepth(), 1);
  EXPECT_EQ(byteOf(4), 0xD4);
  ch.RollbackToSavepoint();  // the statement fails: the released row goes too
  EXPECT_EQ(byteOf(3), 0xA1);
  EXPECT_EQ(byteOf(4), file4);
  EXPECT_EQ(ch.PageCount(), pages);
  EXPECT_FALSE(ch.Journal().Contains(statementPage));
  EXPECT_EQ(ch.Journal().Count(), 1);
  EXPECT_THROW(ch.RollbackToSavepoint(), Exception);  // none open any more
  EXPECT_THROW(ch.ReleaseSavepoint(), Exception);

  // A savepoint left open is dropped with the write operation.
  ch.StartSavepoint();
  write(4, 0xE4);
  db.Rollback();
  EXPECT_EQ(ch.Journal().SavepointDepth(), 0);
  EXPECT_EQ(byteOf(3), file3);
  db.Close();
  EXPECT_EQ(ReadAll(path), original);
}

// A row's savepoint opened before its statement changed anything shares
// the statement's undo level; each still gives back exactly its own changes,
// also of a page the transaction changed before the statement.
TEST_F(JetChannelSavepoints, RowSavepointsFirstInTheirStatementUndoOnlyTheirOwnChanges) {
  TJetPageChannel& ch = this->ch();
  const uint8_t file4 = fileByte(4);

  db.StartTransaction(1);
  write(3, 0xA1);       // the transaction's, before the statement
  ch.StartSavepoint();  // the statement
  ch.StartSavepoint();  // its first row, before any change
  EXPECT_EQ(ch.Journal().SavepointDepth(), 2);
  write(3, 0xB1);
  write(4, 0xB2);
  ch.AllocateNewPage();
  ch.RollbackToSavepoint();  // the row fails
  EXPECT_EQ(ch.Journal().SavepointDepth(), 1);
  EXPECT_EQ(byteOf(3), 0xA1);
  EXPECT_EQ(byteOf(4), file4);
  EXPECT_EQ(ch.PageCount(), pages);
  ch.StartSavepoint();  // the next row succeeds
  write(3, 0xC1);
  ch.ReleaseSavepoint();
  ch.StartSavepoint();  // a row after a change of the statement fails
  write(3, 0xD1);
  write(4, 0xD2);
  ch.RollbackToSavepoint();
  EXPECT_EQ(byteOf(3), 0xC1);
  EXPECT_EQ(byteOf(4), file4);
  ch.StartSavepoint();  // another one succeeds
  write(4, 0xE2);
  ch.ReleaseSavepoint();
  EXPECT_EQ(byteOf(4), 0xE2);
  ch.RollbackToSavepoint();  // the statement fails: the transaction's state
  EXPECT_EQ(ch.Journal().SavepointDepth(), 0);
  EXPECT_EQ(byteOf(3), 0xA1);
  EXPECT_EQ(byteOf(4), file4);
  EXPECT_EQ(ch.Journal().Count(), 1);
  db.Rollback();
  db.Close();
  EXPECT_EQ(ReadAll(path), original);
}

// A page written beneath the innermost savepoint (a row's) outlives that
// savepoint's rollback and not the rollback of the one around it, also
// when the two share an undo level.
TEST_F(JetChannelSavepoints, APageWrittenBeneathARowSavepointOutlivesOnlyItsRollback) {
  TJetPageChannel& ch = this->ch();
  const uint8_t file4 = fileByte(4), file5 = fileByte(5);
  db.StartTransaction(1);
  write(3, 0xA1);
  ch.StartSavepoint();  // the statement
  for (bool shared : {true, false}) {
    ch.StartSavepoint();  // a row: first in its statement, then after a change
    write(3, 0xB1);
    poke->Write(4, 0xB2, true);
    EXPECT_EQ(ch.Journal().SavepointDepth(), 2);
    ch.RollbackToSavepoint();
    EXPECT_EQ(byteOf(3), shared ? 0xA1 : 0xC1) << shared;
    EXPECT_EQ(byteOf(4), 0xB2) << shared;
    write(3, 0xC1);
  }
  ch.StartSavepoint();
  poke->Write(5, 0xD5, true);
  ch.ReleaseSavepoint();
  ch.RollbackToSavepoint();  // the statement: everything beneath goes too
  EXPECT_EQ(byteOf(3), 0xA1);
  EXPECT_EQ(byteOf(4), file4);
  EXPECT_EQ(byteOf(5), file5);
  EXPECT_EQ(ch.Journal().SavepointDepth(), 0);
  db.Rollback();
  db.Close();
  EXPECT_EQ(ReadAll(path), original);
}

TEST(JetPageChannel, PageStampsMoveWithTheirPageOnly) {
  auto path = CopyOf("jet4-index.mdb");
  TJetDatabase db;
  db.Open(path, false, true);
  TJetPageChannel& ch = db.PageChannel();
  TBytePoke poke(ch);
  auto write = [&](int32_t n, uint8_t value) { poke.Write(n, value); };
  auto page = ch.NewPageBuffer();
  db.StartTransaction(1);
  write(3, 0xA1);
  const uint64_t s3 = ch.PageStamp(3), s4 = ch.PageStamp(4);
  write(4, 0xA2);  // another page: page 3 keeps its stamp
  EXPECT_EQ(ch.PageStamp(3), s3);
  EXPECT_NE(ch.PageStamp(4), s4);
  ch.ReadPage(*page, 3);  // reading changes nothing
  EXPECT_EQ(ch.PageStamp(3), s3);

  // A savepoint rolled back moves the pages it restores, and only those.
  ch.StartSavepoint();
  write(3, 0xB1);
  const uint64_t b3 = ch.PageStamp(3), a4 = ch.PageStamp(4);
  ch.RollbackToSavepoint();
  EXPECT_NE(ch.PageStamp(3), b3);
  EXPECT_NE(ch.PageStamp(3), s3);
  EXPECT_EQ(ch.PageStamp(4), a4);
  ch.StartSavepoint();
  write(4, 0xB2);
  const uint64_t r4 = ch.PageStamp(4);
  ch.ReleaseSavepoint();
  EXPECT_EQ(ch.PageStamp(4), r4);

  // A commit keeps every stamp (the file holds what the journal held); a
  // rollback moves every page.
  ch.WriteJournalToFile();
  EXPECT_EQ(ch.PageStamp(4), r4);
  db.Commit();
  const uint64_t c5 = ch.PageStamp(5);
  db.StartTransaction(1);
  write(3, 0xC1);
  db.Rollback();
  EXPECT_NE(ch.PageStamp(4), r4);
  EXPECT_NE(ch.PageStamp(5), c5);
  db.Close();
}

// The copies a statement keeps of a table's pages read again (the inner
// side of a correlated subquery), watched through byte 100 of page 3: a
// copy answers while its statement runs and its page stays as read, never
// after. (Another handle changes the byte in the file behind the channel;
// the channel writes no more after that.)
TEST(JetPageChannel, AStatementsCopiesServeItAloneWhileTheirPagesStay) {
  auto path = CopyOf("jet4-index.mdb");
  TJetDatabase db;
  db.Open(path, false, true);
  TJetPageChannel& ch = db.PageChannel();
  auto behind = [&](uint8_t value) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(3 * 4096 + 100);
    file.put(static_cast<char>(value));
  };
  auto page = ch.NewPageBuffer();
  auto seen = [&](TJetPageCopies copies) {
    ch.ReadPage(*page, 3, copies);
    return page->Data()[100];
  };
  using enum TJetPageCopies;
  // A commit of the page: its new image, not the copy of the old.
  ch.NewStatement();
  const uint8_t original = seen(Statement);
  db.StartTransaction(0);
  page->Data()[100] = static_cast<uint8_t>(original ^ 0xFF);
  ch.WritePage(*page, 3);
  db.Commit();
  EXPECT_EQ(seen(None), original ^ 0xFF);
  // A rollback (of another page): no copy stands for the file any more.
  EXPECT_EQ(seen(Statement), original ^ 0xFF);
  db.StartTransaction(0);
  TBytePoke(ch).Write(4, 0x55);
  db.Rollback();
  behind(0x11);
  EXPECT_EQ(seen(None), 0x11);
  // Read once: no copy answers the next read.
  behind(0x22);
  EXPECT_EQ(seen(None), 0x22);
  // Kept for the statement: every read of the statement takes it.
  ch.NewStatement();
  EXPECT_EQ(seen(Statement), 0x22);
  behind(0x33);
  EXPECT_EQ(seen(None), 0x22);
  EXPECT_EQ(seen(SecondRead), 0x22);
  EXPECT_EQ(seen(Statement), 0x22);
  // The next statement reads the file.
  ch.NewStatement();
  EXPECT_EQ(seen(None), 0x33);
  db.Close();
}

TEST(JetDatabase, CatalogLookupsAndTables) {
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  TJetTable& a = db.GetTable("customers");
  TJetTable& b = db.GetTable("Customers");
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(&db.GetTable("MSysObjects"), db.SystemCatalog);
  try {
    db.GetTable("Nope");
    ADD_FAILURE();
  } catch (const EJetError& e) {
    EXPECT_EQ(e.Message(), "Table \"Nope\" is not found in the system catalog");
  }
  EXPECT_EQ(db.ReadTable("", 1, 0, 1), nullptr);
  // A stored query is no table.
  ASSERT_NE(db.FindCatalogEntry(db.TablesParentId, "Invoices"), nullptr);
  EXPECT_THROW(db.GetTable("Invoices"), EJetError);
  // Jet 3 text in the header's code page: the table named with "ä".
  EXPECT_NE(db.FindCatalogEntry(db.TablesParentId, "Ums\xC3\xA4tze"), nullptr);
  TJetTable& orders = db.GetTable("Orders");
  // The Jet 3 auto-number counter lies before the table type byte.
  EXPECT_EQ(orders.LastAutoNumber, 11077);
  EXPECT_EQ(orders.TableType, 'N');
  EXPECT_EQ(orders.RowCount, 830);
  EXPECT_NE(orders.GetPrimaryKey(), nullptr);
  EXPECT_TRUE(orders.IsColumnUnique(*orders.FindColumn("OrderID"), true));
  EXPECT_NE(orders.FindIndex({"OrderID"}, jfEXACT_MATCH), nullptr);
}

TEST(JetCursor, ScanSearchAndPositionRestore) {
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  TJetTable& catalog = *db.SystemCatalog;
  const TJetCursorClass* cursorClass = &TJetCursor::Class();  // made through its class reference
  std::unique_ptr<TJetCursor> made = cursorClass->Create(catalog);
  EXPECT_EQ(made->ClassName(), "TJetCursor");
  TJetCursor& cursor = *made;
  const TJetColumn& id = catalog.GetColumn("Id");
  ASSERT_TRUE(cursor.FindFirstByValue(id, TJetValue::Integer(jtLong, db.TablesParentId)));
  EXPECT_EQ(cursor.GetCurrentRow({"Name"})->GetAsString("Name"), "Tables");
  TJetRowId at = cursor.CurrentRowId();
  TJetColumnSet none;
  none.AddString("Name", "no such object");
  EXPECT_FALSE(cursor.FindNextRow(none));
  EXPECT_TRUE(SameRowId(cursor.CurrentRowId(), at));
  EXPECT_EQ(cursor.GetCurrentRow({"Name"})->GetAsString("Name"), "Tables");
  EXPECT_FALSE(cursor.FindFirstRow(none));
  TJetColumnSet empty;  // matches every live row
  int rows = 0;
  cursor.Reset();
  while (cursor.FindNextRow(empty)) ++rows;
  EXPECT_EQ(rows, static_cast<int>(db.Catalog().size()));
  TJetColumnSet ci;
  ci.AddString("Name", "TABLES");
  EXPECT_FALSE(cursor.FindFirstRow(ci));
  cursor.ColumnMatcher = jmCASE_INSENSITIVE;
  EXPECT_TRUE(cursor.FindFirstRow(ci));
}

TEST(JetValue, ComparisonOperatorsFollowSqlNullRules) {
  TJetFormat f(jtJet4);
  TJetDataType text(jtText, f), longType(jtLong, f), guid(jtGuid, f), date(jtDateTime, f);
  auto pattern = [](TJetValue v, TExpressionType op) {
    v.Operator = op;
    return v;
  };
  TJetValue five = TJetValue::Integer(jtLong, 5), null;
  struct Case {
    TJetValue row;
    TExpressionType op;
    bool expected;
  } cases[] = {
      {TJetValue::Integer(jtLong, 4), ntLess, true},  {TJetValue::Integer(jtLong, 5), ntEqual, true},
      {TJetValue::Integer(jtLong, 6), ntMore, true},  {TJetValue::Integer(jtLong, 5), ntNoEqual, false},
      {TJetValue::Integer(jtLong, 5), ntMoreEqual, true}, {TJetValue::Integer(jtLong, 5), ntLessEqual, true},
      {null, ntEqual, false}, {null, ntNoEqual, false}, {null, ntLess, false}, {null, ntMore, false},
      {null, ntMoreEqual, false}, {null, ntLessEqual, false}, {null, ntIsNull, true},
      {null, ntIsNotNull, false}, {TJetValue::Integer(jtLong, 5), ntIsNotNull, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JetValueMatches(c.row, pattern(five, c.op), longType, jmSIMPLE), c.expected)
        << int(c.op) << " " << c.row.GetAsString();
  TJetValue abc = TJetValue::Text(jtText, "abc"), ABC = TJetValue::Text(jtText, "ABC");
  EXPECT_EQ(CompareJetValues(abc, ABC, text, jmCASE_INSENSITIVE), 0);
  EXPECT_EQ(CompareJetValues(abc, ABC, text, jmSIMPLE), 1);
  EXPECT_EQ(CompareJetValues(null, abc, text, jmSIMPLE), -2);
  EXPECT_EQ(CompareJetValues(null, null, text, jmSIMPLE), 0);
  EXPECT_EQ(CompareJetValues(TJetValue::Integer(jtLong, 10), TJetValue::Integer(jtLong, 9), text, jmSIMPLE), -1);
  TBytes g(16);
  for (int i = 0; i < 16; ++i) g[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  EXPECT_EQ(CompareJetValues(TJetValue::Guid(g), TJetValue::Guid(g), guid, jmSIMPLE), 0);
  EXPECT_EQ(TJetValue::Guid(g).GuidText(), "{03020100-0504-0706-0809-0a0b0c0d0e0f}");
  EXPECT_EQ(CompareJetValues(TJetValue::Guid(g), TJetValue::Text(jtText, "{03020100-0504-0706-0809-0A0B0C0D0E0F}"),
                             guid, jmSIMPLE), 0);
  // Binary values compare by their bytes.
  TJetDataType binary(jtBinary, f);
  EXPECT_EQ(CompareJetValues(TJetValue::Bytes(jtBinary, {1, 2}), TJetValue::Bytes(jtBinary, {1, 2}), binary,
                             jmSIMPLE), 0);
  EXPECT_EQ(CompareJetValues(TJetValue::Bytes(jtBinary, {1, 3}), TJetValue::Bytes(jtBinary, {1, 2}), binary,
                             jmSIMPLE), 1);
  EXPECT_TRUE(JetValueMatches(TJetValue::Bytes(jtBinary, {1, 2}), pattern(TJetValue::Bytes(jtBinary, {1, 2}), ntEqual),
                              binary, jmSIMPLE));
  // Dates compare as dates, not as text.
  EXPECT_EQ(CompareJetValues(TJetValue::DateTime(2.5), TJetValue::Text(jtText, "1900-01-01 12:00:00"), date,
                             jmSIMPLE), 0);
  EXPECT_EQ(CompareJetValues(TJetValue::DateTime(10), TJetValue::DateTime(9.5), date, jmSIMPLE), 1);
  // Before 1899-12-30 the time of day still runs forward: 06:00 (-1.25)
  // comes before 18:00 (-1.75) of 1899-12-29; 12:00 (-0.5) after 06:00
  // (0.25) of 1899-12-30.
  EXPECT_EQ(CompareJetValues(TJetValue::DateTime(-1.25), TJetValue::DateTime(-1.75), date, jmSIMPLE), -1);
  EXPECT_EQ(CompareJetValues(TJetValue::DateTime(-0.5), TJetValue::DateTime(0.25), date, jmSIMPLE), 1);
  EXPECT_EQ(CompareJetValues(TJetValue::DateTime(-2.5), TJetValue::DateTime(-1.25), date, jmSIMPLE), -1);
  EXPECT_EQ(CompareJetValues(TJetValue::DateTime(-1.25), TJetValue::Text(jtText, "1899-12-29 06:00:00"), date,
                             jmSIMPLE), 0);
}

TEST(JetValue, TextRenderingOfExactValues) {
  EXPECT_EQ(TJetValue::Currency(9223372036854775807LL).GetAsString(), "922337203685477.5807");
  EXPECT_EQ(TJetValue::Currency(-15000).GetAsString(), "-1.5000");
  TJetDecimal d;
  d.Magnitude = 1250;
  d.Scale = 2;
  EXPECT_EQ(d.ToString(), "12.50");
  d.Negative = true;
  d.Magnitude = 0;
  EXPECT_EQ(d.ToString(), "0.00");
  EXPECT_EQ(JetDateTimeText(0), "1899-12-30 00:00:00");
  EXPECT_EQ(JetDateTimeText(-1.25), "1899-12-29 06:00:00");
  EXPECT_EQ(JetDateTimeText(1.0 - 0.1 / 86400), "1899-12-31 00:00:00");
  // Half a second before midnight of a day before 1899-12-30 rounds to the
  // next day's midnight.
  EXPECT_EQ(JetDateTimeText(-1.0 - (1.0 - 0.1 / 86400)), "1899-12-30 00:00:00");
  EXPECT_EQ(JetDateTimeText(-(1.0 - 0.1 / 86400)), "1899-12-31 00:00:00");
  EXPECT_EQ(JetDateTimeText(-49141.53125), "1765-06-14 12:45:00");
}

TEST(JetValue, DateTextToTheMillisecond) {
  // (day number, text to the millisecond): the fraction without trailing
  // zeros, rounded to the nearest millisecond, before day 0 counted from
  // the day's start as the time is.
  const struct {
    double Value;
    const char* Text;
  } cases[] = {
      {0, "1899-12-30 00:00:00"},
      {44196 + (86399.6 / 86400), "2020-12-31 23:59:59.6"},
      {44196 + (86399.9996 / 86400), "2021-01-01 00:00:00"},
      {1 + (0.012 / 86400), "1899-12-31 00:00:00.012"},
      {1 + (0.1204 / 86400), "1899-12-31 00:00:00.12"},
      {-1.25 - (0.5 / 86400), "1899-12-29 06:00:00.5"},
      {-1.0 - (1.0 - 0.0001 / 86400), "1899-12-30 00:00:00"},
      // 9999-12-31 has no next day.
      {2958465 + (86399.9999 / 86400), "9999-12-31 23:59:59.999"},
      {2958464 + (86399.9999 / 86400), "9999-12-31 00:00:00"},
  };
  for (const auto& c : cases) {
    char text[JetDateTimeTextSize];
    EXPECT_EQ(std::string(text, JetDateTimeText(c.Value, text, true)), c.Text) << c.Value;
  }
  // Without milliseconds the second is rounded as before.
  EXPECT_EQ(JetDateTimeText(44196 + (86399.6 / 86400)), "2021-01-01 00:00:00");
  EXPECT_EQ(JetDateTimeText(2958465 + (86399.6 / 86400)), "9999-12-31 23:59:59");
}

}  // namespace

namespace {

TEST(JetDatabase, RollbackRestoresTableCountersInPlace) {
  auto path = CopyOf("jet4-index.mdb");
  TJetDatabase db;
  db.Open(path, false, true);
  TJetTable& t = db.GetTable("Table1");
  TJetCursor cursor(t);
  ASSERT_TRUE(cursor.MoveToNextRow());
  TJetRowId at = cursor.CurrentRowId();
  int32_t rows = t.RowCount, last = t.LastAutoNumber, owned = t.OwnedPages->PageCount();
  db.StartTransaction(0);
  t.RowCount += 5;  // what a row operation inside the write would have done
  t.LastAutoNumber += 5;
  t.OwnedPages->AddPage(t.OwnedPages->GetNextPage(-2, false) + 1000);
  db.Rollback();
  EXPECT_EQ(&db.GetTable("Table1"), &t);
  EXPECT_EQ(t.RowCount, rows);
  EXPECT_EQ(t.LastAutoNumber, last);
  EXPECT_EQ(t.OwnedPages->PageCount(), owned);
  // A cursor made before the rollback goes on reading.
  EXPECT_TRUE(SameRowId(cursor.CurrentRowId(), at));
  EXPECT_GT(cursor.GetCurrentRow()->Count(), 0);
}

}  // namespace

namespace {

TEST(JetDatabase, LinkedTablesAreListedApartAndReadFromTheirFile) {
  auto dir = TempDir() / "linked";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(DataFile("ace12-linker.accdb"), dir / "linker.accdb",
                             std::filesystem::copy_options::overwrite_existing);
  TJetDatabase db;
  db.Open((dir / "linker.accdb").string(), true, false);
  std::vector<std::string> names;
  for (const TJetCatalogEntry* e : db.UserTables()) names.push_back(e->Name);
  EXPECT_EQ(names, std::vector<std::string>{"Table1"});
  const TJetCatalogEntry* link = db.FindCatalogEntry(db.TablesParentId, "Table2");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Type, JetObjectLinkedTable);
  try {
    db.GetTable("Table2");
    ADD_FAILURE();
  } catch (const EJetError& e) {
    EXPECT_EQ(e.Message(), "Linked table \"Table2\": its database \"" + link->Database + "\" cannot be found");
  }
  // With the linked file next to this one, its table is read.
  std::filesystem::copy_file(DataFile("ace12-linkee.accdb"), dir / "linkeeTest.accdb",
                             std::filesystem::copy_options::overwrite_existing);
  TJetTable& t = db.GetTable("Table2");
  TJetCursor cursor(t);
  ASSERT_TRUE(cursor.MoveToNextRow());
  EXPECT_EQ(cursor.GetCurrentRow()->GetAsString("Field1"), "bar");
  EXPECT_EQ(&t.Database == &db, false);
}

}  // namespace

#include "foundation/CRTimeStamp.h"
#include "platform/Bcd.h"
#include "platform/Variant.h"

namespace {

TEST(JetValue, VariantsOfEveryKind) {
  TJetDecimal d;
  d.Magnitude = 1250;
  d.Scale = 2;
  d.Negative = true;
  struct Case {
    TJetValue value;
    TVarType kind;
    std::string text;
  } cases[] = {
      {TJetValue::Null(), varNull, ""},
      {TJetValue::Boolean(true), varBoolean, ""},
      {TJetValue::Integer(jtByte, 200), varByte, "200"},
      {TJetValue::Integer(jtInteger, -2), varSmallint, "-2"},
      {TJetValue::Integer(jtLong, 70000), varInteger, "70000"},
      {TJetValue::Integer(jtBigInt, 1LL << 40), varInt64, "1099511627776"},
      {TJetValue::Integer(jtComplex, 4000000000LL), varLongWord, "4000000000"},
      {TJetValue::Double(jtDouble, 0.5), varDouble, ""},
      {TJetValue::Currency(15000), varCurrency, ""},
      {TJetValue::DateTime(2.5), varDate, ""},
      {TJetValue::Text(jtText, "abc"), varString, "abc"},
      {TJetValue::Guid(TBytes(16, 0xAB)), varString, "{abababab-abab-abab-abab-abababababab}"},
  };
  for (const auto& c : cases) {
    Variant v = c.value.ToVariant();
    EXPECT_EQ(v.VarType(), c.kind) << c.value.GetAsString();
    if (!c.text.empty()) {
      EXPECT_EQ(v.AsString(), c.text);
    }
  }
  EXPECT_EQ(TJetValue::Currency(15000).ToVariant().AsCurrency().Value, 15000);
  Variant bytes = TJetValue::Bytes(jtOle, {1, 2, 3}).ToVariant();
  ASSERT_TRUE(VarIsByteArray(bytes));
  EXPECT_EQ(VarArrayBytes(bytes).size(), 3u);
  Variant dec = TJetValue::Decimal(d).ToVariant();
  ASSERT_TRUE(VarIsFMTBcd(dec));
  EXPECT_EQ(VarToBcd(dec).SignSpecialPlaces & 0x80, 0x80);
  EXPECT_DOUBLE_EQ(dec.AsDouble(), -12.5);
  Variant ts = TJetValue::DateTimeExt("2020-06-17 01:02:03.1200000").ToVariant();
  ASSERT_TRUE(IsSQLTimeStampVariant(ts));

  TJetValue r;
  r.Operator = ntMore;
  r.SetFromVariant(Variant(std::string("x")));
  EXPECT_EQ(r.TypeCode, jtText);
  EXPECT_EQ(r.Operator, ntMore);
  r.SetFromVariant(Variant(1.5));
  EXPECT_EQ(r.TypeCode, jtDouble);
  r.SetFromVariant(Variant(int16_t(7)));
  EXPECT_EQ(r.TypeCode, jtLong);
  EXPECT_EQ(r.GetAsInt64(), 7);
  r.SetFromVariant(Variant::Date(3.0));
  EXPECT_EQ(r.TypeCode, jtDateTime);
  r.SetFromVariant(Variant::Null());
  EXPECT_TRUE(r.IsNull());
  try {
    r.SetFromVariant(VarArrayOfBytes(std::vector<uint8_t>{1}));
    ADD_FAILURE();
  } catch (const EJetError& e) {
    EXPECT_EQ(e.Message(), "Unknown variant type");
  }
}

}  // namespace

namespace {

TEST(JetDatabase, CharsetChoosesTheCodePageOfJet3Text) {
  struct Case {
    TAccessCharSet charset;
    int32_t codePage;
  } cases[] = {{acDefault, 0},     {acCP1252, 1252},     {acLATIN1, 28591},
               {acISO2022JP, 50220}, {acGB18030, 54936}, {acUNICODE, 1200}};
  for (const auto& c : cases) EXPECT_EQ(AccessCharSetCodePage(c.charset), c.codePage);

  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  // The default keeps the header's code page: "ä" reads as "ä".
  EXPECT_EQ(db.Format().TextCodePage(), 1252);
  EXPECT_NE(db.FindCatalogEntry(db.TablesParentId, "Ums\xC3\xA4tze"), nullptr);
  db.SetCharset(acCP1251);
  EXPECT_EQ(db.Format().TextCodePage(), 1251);
  db.SetCharset(acCP1251);  // the same value again changes nothing
  EXPECT_EQ(db.Charset(), acCP1251);
  // Text read from now on is decoded as Cyrillic: the table name's byte E4
  // is "д" in code page 1251.
  TJetDatabase cyrillic;
  cyrillic.SetCharset(acCP1251);
  cyrillic.Open(DataFile("jet3-northwind.mdb"), true, false);
  EXPECT_NE(cyrillic.FindCatalogEntry(cyrillic.TablesParentId, "Ums\xD0\xB4tze"), nullptr);
  // Jet 3 text is 8-bit: UTF-16 is refused, before Open and after, and
  // an open file keeps the character set it had.
  const std::string jet3Unicode =
      "Charset acUNICODE cannot be used with a Jet 3 file: Jet 3 stores text in an 8-bit code page";
  try {
    cyrillic.SetCharset(acUNICODE);
    ADD_FAILURE() << "acUNICODE accepted on an open Jet 3 file";
  } catch (const EJetError& e) {
    EXPECT_EQ(e.Message(), jet3Unicode);
  }
  EXPECT_EQ(cyrillic.Charset(), acCP1251);
  EXPECT_EQ(cyrillic.Format().TextCodePage(), 1251);
  TJetDatabase unicode;
  unicode.SetCharset(acUNICODE);
  try {
    unicode.Open(DataFile("jet3-northwind.mdb"), true, false);
    ADD_FAILURE() << "acUNICODE accepted for a Jet 3 file";
  } catch (const EJetError& e) {
    EXPECT_EQ(e.Message(), jet3Unicode);
  }
  // Later formats store UTF-16 whatever the character set says.
  TJetDatabase ace;
  ace.SetCharset(acCP1251);
  ace.Open(DataFile("ace14-table1.accdb"), true, false);
  EXPECT_EQ(ace.Format().CodePage, 1251);
  EXPECT_EQ(ace.Format().TextCodePage(), CP_UTF16LE);
}

}  // namespace

namespace {

TEST(JetValue, FromVariantsOfConstraintValues) {
  TJetFormat f(jtJet4);
  struct Case {
    uint8_t type;
    Variant value;
    std::string text;
  } cases[] = {
      {jtLong, Variant(int64_t(5)), "5"},
      {jtByte, Variant(std::string("7")), "7"},
      {jtCurrency, Variant(1.5), "1.5000"},
      {jtDouble, Variant(int32_t(2)), "2"},
      {jtText, Variant(int32_t(42)), "42"},
      {jtDateTime, Variant::Date(2.5), "1900-01-01 12:00:00"},
      {jtNumeric, Variant(std::string("-12.50")), "-12.50"},
      {jtGuid, Variant(std::string("{00112233-4455-6677-8899-AABBCCDDEEFF}")),
       "{00112233-4455-6677-8899-AABBCCDDEEFF}"},
  };
  for (const auto& c : cases) {
    TJetValue v = TJetValue::FromVariant(c.type, c.value, ntMore);
    EXPECT_EQ(v.GetAsString(), c.text) << int(c.type);
    EXPECT_EQ(v.Operator, ntMore);
  }
  EXPECT_TRUE(TJetValue::FromVariant(jtLong, Variant::Null()).IsNull());
  TJetValue bytes = TJetValue::FromVariant(jtBinary, VarArrayOfBytes(std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(bytes.Data, (TBytes{1, 2}));
  TJetValue marker = TJetValue::FromVariant(170, Variant(int32_t(3)));
  EXPECT_EQ(marker.TypeCode, 170);
  EXPECT_FALSE(marker.IsNull());
  // A pattern from text matches a GUID column's value by the GUID.
  TJetDataType guid(jtGuid, f);
  TBytes g = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  TJetValue pattern = TJetValue::FromVariant(jtGuid, Variant(std::string("{00112233-4455-6677-8899-aabbccddeeff}")));
  EXPECT_TRUE(JetValueMatches(TJetValue::Guid(g), pattern, guid, jmSIMPLE));
}

// A day count becomes a stored date to the millisecond, or none outside
// the years 1 to 9999, whichever way it reaches a Date/Time column.
TEST(JetValue, DayCountsOutsideTheYears1To9999AreNoDate) {
  struct Case {
    double days;
    const char* text;  // nullptr: refused
  } cases[] = {
      {2958465.5, "9999-12-31 12:00:00"},
      {2958465.999999999, "9999-12-31 23:59:59.999"},  // no next day to round into
      {-693593.5, "0001-01-01 12:00:00"},
      {-693594.999999995, "0001-01-01 00:00:00"},  // rounds into the year 1
      {-1.25, "1899-12-29 06:00:00"},
      {2958466, nullptr},
      {-693594, nullptr},
      {-693594.5, nullptr},
      {3e6, nullptr},
      {-1e300, nullptr},
      {std::nan(""), nullptr},
      {HUGE_VAL, nullptr},
  };
  for (const Case& c : cases) {
    double stored = 0;
    const bool ok = JetDayCountToDate(c.days, stored);
    ASSERT_EQ(ok, c.text != nullptr) << c.days;
    if (ok) {
      char text[JetDateTimeTextSize];
      EXPECT_EQ(std::string(text, JetDateTimeText(stored, text, true)), c.text) << c.days;
      EXPECT_EQ(TJetValue::FromVariant(jtDateTime, Variant::Date(c.days)).GetAsDouble(), stored) << c.days;
    } else {
      EXPECT_THROW(TJetValue::FromVariant(jtDateTime, Variant::Date(c.days)), EConvertError) << c.days;
    }
  }
}

}  // namespace

namespace {

TEST(JetRowId, OrderingAndIdentity) {
  TJetRowId first = MakeRowId(-1, -1), last = MakeRowId(-2, -1);
  TJetRowId a = MakeRowId(5, 1), b = MakeRowId(5, 2), c = MakeRowId(900, 0);
  EXPECT_EQ(first.Kind, jiALWAYS_FIRST);
  EXPECT_EQ(last.Kind, jiALWAYS_LAST);
  EXPECT_EQ(a.Kind, jiNORMAL);
  EXPECT_EQ(CompareRowIds(first, MakeRowId(0, 0)), -1);
  EXPECT_EQ(CompareRowIds(MakeRowId(1000000, 0), last), -1);  // the kind first, whatever the page
  EXPECT_EQ(CompareRowIds(a, b), -1);
  EXPECT_EQ(CompareRowIds(c, b), 1);
  EXPECT_EQ(CompareRowIds(a, MakeRowId(5, 1)), 0);
  TJetRowId sameOtherKind{5, 1, jiALWAYS_LAST};
  EXPECT_TRUE(SameRowId(a, sameOtherKind));
  EXPECT_FALSE(IsValidRowId(first));
  EXPECT_TRUE(IsValidRowId(MakeRowId(0, 0)));
}

TEST(JetDatabase, ASecondOpenReleasesTheFirstFile) {
  auto first = CopyOf("jet4-index.mdb");
  auto second = CopyOf("jet4-query.mdb");
  TJetDatabase db;
  db.Open(first, false, true);
  db.Open(second, false, true);
  TJetDatabase other;
  other.Open(first, false, true);  // the first file is no longer locked
  EXPECT_EQ(OpenError(second), "Unable to open file \"" + second + "\": it is open in another connection or process");
}

}  // namespace

namespace {

TEST(JetPageChannel, AFailedCommitRefusesFurtherWrites) {
  auto path = CopyOf("jet4-index.mdb");
  TJetDatabase db;
  db.Open(path, true, true);  // a read-only file handle: the copy into the file fails
  auto page = db.PageChannel().NewPageBuffer();
  db.PageChannel().ReadPage(*page, 3);
  db.StartTransaction(0);
  db.PageChannel().WritePage(*page, 3);
  EXPECT_THROW(db.Commit(), EWriteError);
  EXPECT_TRUE(db.PageChannel().IsBroken());
  db.Rollback();
  try {
    db.StartTransaction(0);
    ADD_FAILURE();
  } catch (const EJetError& e) {
    EXPECT_EQ(e.Message(), "A commit failed to write the database file; it accepts no further writes");
  }
  // Reading goes on.
  EXPECT_GT(db.GetTable("Table1").RowCount, 0);
}

}  // namespace

namespace {

TEST(JetDatabase, DefinitionOnlyTablesHaveNoRows) {
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  const TJetCatalogEntry* e = db.FindCatalogEntry(db.TablesParentId, "Shippers");
  ASSERT_NE(e, nullptr);
  TJetTable* t = db.ReadTable(e->Name, e->Id, e->Flags, 4);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->HasDataAccess());
  EXPECT_EQ(t->Columns.size(), 3u);
  try {
    TJetCursor cursor(*t);
    ADD_FAILURE();
  } catch (const EJetError& err) {
    EXPECT_EQ(err.Message(), "TableDefinition has no data access");
  }
  // A definition page of the wrong type is named.
  try {
    db.ReadTable("X", 1, 0, 1);
    ADD_FAILURE();
  } catch (const EJetError& err) {
    EXPECT_EQ(err.Message(), "Looking for \"X\" at page 1, but page type is 1");
  }
}

}  // namespace

namespace {

TEST(JetCursor, CurrentRowValidityFollowsDeletion) {
  auto path = CopyOf("jet4-index.mdb");
  TJetDatabase db;
  db.Open(path, false, true);
  TJetTable& t = db.GetTable("Table1");
  TJetCursor cursor(t);
  EXPECT_FALSE(cursor.IsCurrentRowValid());  // before the first row
  ASSERT_TRUE(cursor.MoveToNextRow());
  EXPECT_TRUE(cursor.IsCurrentRowValid());
  TJetRowId at = cursor.CurrentRowId();
  // The row is deleted behind the cursor's back (as a row operation would).
  db.StartTransaction(0);
  auto page = db.PageChannel().NewPageBuffer();
  db.PageChannel().ReadPage(*page, at.Page);
  int32_t word = t.RowOffsetPosition(at.Row);
  page->PutShortAt(word, static_cast<int16_t>(page->GetWordAt(word) | 0x8000));
  db.PageChannel().WritePage(*page, at.Page);
  ++t.ModCount;
  EXPECT_FALSE(cursor.IsCurrentRowValid());
  db.Rollback();
  while (cursor.MoveToNextRow()) {
  }
  EXPECT_FALSE(cursor.IsCurrentRowValid());  // after the last row
}

// A row state keeps the page it last placed a row on; a page written since
// (the table's own count untouched) or given back by a rollback is read
// again, for every row of it.
TEST(JetTable, PlacingRowsFollowsTheirPageThroughWritesAndRollback) {
  auto path = CopyOf("jet4-index.mdb");
  TJetDatabase db;
  db.Open(path, false, true);
  TJetTable& t = db.GetTable("Table1");
  TJetCursor cursor(t);
  ASSERT_TRUE(cursor.MoveToNextRow());
  const TJetRowId first = cursor.CurrentRowId();
  ASSERT_TRUE(cursor.MoveToNextRow());
  const TJetRowId second = cursor.CurrentRowId();
  ASSERT_EQ(first.Page, second.Page);
  auto state = t.CreateRowState();
  ASSERT_TRUE(t.PositionAtRowHeader(*state, first));
  ASSERT_FALSE(state->IsDeleted());
  t.PositionAtRowData(*state, second);

  db.StartTransaction(0);
  auto page = db.PageChannel().NewPageBuffer();
  db.PageChannel().ReadPage(*page, first.Page);
  const int32_t word = t.RowOffsetPosition(second.Row);
  const uint16_t stored = page->GetWordAt(word);
  page->PutShortAt(word, static_cast<int16_t>(stored | 0x8000));
  db.PageChannel().WritePage(*page, first.Page);
  ASSERT_TRUE(t.PositionAtRowHeader(*state, second));
  EXPECT_TRUE(state->IsDeleted());
  // Bounds past the page: the row is damaged, though its page was placed on.
  page->PutShortAt(word, static_cast<int16_t>((stored & 0xE000) | 0x1FFF));
  db.PageChannel().WritePage(*page, first.Page);
  ASSERT_TRUE(t.PositionAtRowHeader(*state, first));
  EXPECT_EQ(JetErrorText([&] { t.PositionAtRowData(*state, second); }),
            "Damaged row {" + std::to_string(second.Page) + ":" + std::to_string(second.Row) +
                "} in table \"Table1\": invalid row bounds");
  db.Rollback();
  ASSERT_TRUE(t.PositionAtRowHeader(*state, second));
  EXPECT_FALSE(state->IsDeleted());
  t.PositionAtRowData(*state, second);
}

// A row count larger than a data page can hold places no row past the
// page's offset table: rows beyond it do not exist.
TEST(JetTable, RowsPastWhatAPageHoldsDoNotExist) {
  auto path = CopyOf("jet4-index.mdb");
  TJetDatabase db;
  db.Open(path, false, true);
  TJetTable& t = db.GetTable("Table1");
  TJetCursor cursor(t);
  ASSERT_TRUE(cursor.MoveToNextRow());
  const int32_t pageNumber = cursor.CurrentRowId().Page;
  db.StartTransaction(0);
  auto page = db.PageChannel().NewPageBuffer();
  db.PageChannel().ReadPage(*page, pageNumber);
  page->PutShortAt(t.Format.DataPageRowCountOffset, static_cast<int16_t>(0xFFFF));
  db.PageChannel().WritePage(*page, pageNumber);
  auto state = t.CreateRowState();
  for (int32_t row : {t.Format.MaxRowsPerDataPage, 1000, 2100, 0xFFFE}) {
    SCOPED_TRACE(row);
    EXPECT_FALSE(t.PositionAtRowHeader(*state, MakeRowId(pageNumber, row)));
    EXPECT_EQ(state->RowStatus, jrINVALID_ROW);
  }
  db.Rollback();
}

}  // namespace

#ifndef NDEBUG
// The debug cache check names a held page that no longer matches the file
// by its page number and slot.
TEST(JetCacheCheck, AHeldPageThatDiffersIsNamedByPageAndSlot) {
  TJetDatabase db;
  db.Open(DataFile("jet4-index.mdb"), true, false);
  TJetTable& t = db.GetTable("Table2");
  const int32_t page = t.OwnedPages->GetNextPage(-1);
  ASSERT_GE(page, 0);
  TJetRowState state(t);
  TJetByteBuffer& held = state.HeaderPageHolder.LoadPage(page, t.ModCount);
  const size_t slot = state.HeaderPageHolder.LastSlot();
  TJetCacheCheck check;
  EXPECT_NO_THROW(check.CheckRowState(state, "the cursor"));
  held.Data()[20] ^= 0xFF;
  std::string message;
  try {
    check.CheckRowState(state, "the cursor");
  } catch (const EAssertionFailed& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, "Cache check: page " + std::to_string(page) + " in slot " + std::to_string(slot) +
                         " of the header holder of the cursor differs from the file's");
}

// The usage map an index keeps between settles is compared with the map as
// read now: the same map passes (its pages counted), another fails naming
// the first page where they part.
TEST(JetCacheCheck, AKeptUsageMapThatDiffersIsNamed) {
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  TJetTable& t = db.GetTable("Orders");
  const TJetIndexData* data = nullptr;
  for (const auto& d : t.IndexDatas)
    if (d->UsageMapPointer != 0 && !data) data = d.get();
  ASSERT_NE(data, nullptr);
  TJetUsageMap same(db);
  same.Read(data->UsageMapPointer);
  ASSERT_GE(same.GetNextPage(-1), 0);
  const uint64_t maps = TJetCacheCheck::KeptMapsCompared, pages = TJetCacheCheck::KeptMapPagesCompared;
  EXPECT_NO_THROW(TJetCacheCheck::CheckKeptMap(same, db, data->UsageMapPointer, "the index"));
  EXPECT_EQ(TJetCacheCheck::KeptMapsCompared, maps + 1);
  EXPECT_EQ(TJetCacheCheck::KeptMapPagesCompared, pages + static_cast<uint64_t>(same.PageCount()));
  // The table's own map holds the data pages, not the index's.
  const int32_t kept = t.OwnedPages->GetNextPage(-1), now = same.GetNextPage(-1);
  ASSERT_NE(kept, now);
  std::string message;
  try {
    TJetCacheCheck::CheckKeptMap(*t.OwnedPages, db, data->UsageMapPointer, "the index");
  } catch (const EAssertionFailed& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, "Cache check: the usage map of the index kept between settles holds page " +
                         std::to_string(kept) + ", the map as read now page " +
                         std::to_string(now));
}
#endif
