// The collation of Access text against the keys the given files' text
// indexes hold, and its rules on small cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "JetTestUtil.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexCursor.h"
#include "jet/index/JetIndexPage.h"
#include "jet/index/JetTextCollation.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Strings.h"

namespace {

int Sign(int x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }

// Every single-column text index of the file whose keys the collation
// claims to follow, walked entry by entry: each stored key of an ascending
// index is the flag byte and the collation's key of the row's text, and
// neighbouring entries compare under the collation as their keys do (the
// other way round in a descending index).
TEST(JetTextCollation, FollowsTheStoredKeysOfEveryTextIndex) {
  std::map<TJetSortOrderType, int> entries;
  for (const char* file : {"jet3-indexcodes.mdb", "jet3-northwind.mdb", "jet4-unicodecomp.mdb", "jet4-index.mdb",
                           "jet4-dbapi20.mdb", "ace12-sample.accdb", "ace12-compindex.accdb", "ace14-bigindex.accdb",
                           "ace14-dbapi20.accdb", "ace14-names.accdb", "ace14-query.accdb", "ace14-emoticons.accdb"}) {
    TJetDatabase db;
    db.Open(DataFile(file), true, false);
    TJetTextCollation collation(db.SortOrder, db.Format());
    ASSERT_TRUE(collation.ByKeys()) << file;
    for (const TJetCatalogEntry& item : db.Catalog()) {
      if (item.ParentId != db.TablesParentId || item.Type != 1 || item.Name.rfind("MSys", 0) == 0) continue;
      TJetTable& table = db.GetTable(item.Name);
      for (auto& index : table.Indexes) {
        if (index->GetColumnCount() != 1 || !collation.KeysAgree(*index->GetColumn(0))) continue;
        const TJetColumn& column = *index->GetColumn(0);
        const bool ascending = index->IsColumnAscending(0);
        TJetIndexCursor cursor(table, *index);
        std::string previousText;
        TBytes previousKey, key;
        bool first = true;
        std::vector<std::pair<std::string, TBytes>> rows;
        while (cursor.MoveToNextEntry()) {
          const TBytes& stored = cursor.CurrentEntry().Key;
          auto row = cursor.ReadRow(cursor.CurrentEntry().RowId, {column.Name});
          const TJetValue* value = row->FindValue(column.Name);
          if (!value || value->IsNull()) continue;
          const std::string text = WideToUtf8(TJetColumn::ValueToUnicodeText(*value));
          // (A Jet 3 byte the code page does not define reads as U+FFFD,
          // which keys as every such byte of 1252 does.)
          if (ascending) {
            collation.Key(text, key);
            key.insert(key.begin(), 0x7F);
            EXPECT_EQ(stored, key) << file << " " << table.Name << " " << text;
          }
          if (!first) {
            const int byKeys = Sign(CompareKeyBytes(previousKey, stored)) * (ascending ? 1 : -1);
            EXPECT_EQ(Sign(collation.Compare(previousText, text)), byKeys)
                << file << " " << table.Name << ": " << previousText << " / " << text;
          }
          first = false;
          rows.emplace_back(text, stored);
          previousText = text;
          previousKey = stored;
          ++entries[collation.Family()];
        }
        // The index's rows sorted by the collation come in the index's
        // order (rows of equal keys in any order among them).
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const auto& x, const auto& y) { return collation.Compare(x.first, y.first) < 0; });
        for (size_t i = 1; i < rows.size(); ++i)
          EXPECT_LE(Sign(CompareKeyBytes(rows[i - 1].second, rows[i].second)) * (ascending ? 1 : -1), 0)
              << file << " " << table.Name << ": " << rows[i - 1].first << " / " << rows[i].first;
      }
    }
  }
  // Each family met in many entries.
  EXPECT_GT(entries[joGeneral97], 5000);
  EXPECT_GT(entries[joGeneralLegacy], 50);
  EXPECT_GT(entries[joGeneral], 50);
}

TEST(JetTextCollation, IgnoresCaseAndOrdersByLettersFirst) {
  TJetFormat ace(jtJet14), jet3(jtJet3);
  TJetTextCollation general(TJetSortOrder{1033, 1}, ace), legacy(TJetSortOrder{1033, 0}, ace),
      general97(TJetSortOrder{1033, -1}, jet3);
  struct Case {
    const char* A;
    const char* B;
    int Order;
  } cases[] = {
      {"fruit", "Fruit", 0},          {"FRUIT", "fruit", 0},          {"fruit  ", "fruit", 0},
      {"fruit", "veg", -1},           {"Pâté chinois", "Pavlova", -1}, {"Pâté", "Pavlova", -1},
      {"", "a", -1},                  {"a", "ab", -1},                {"Zebra", "apple", 1},
  };
  for (TJetTextCollation* c : {&general, &legacy, &general97})
    for (const Case& k : cases) {
      EXPECT_EQ(Sign(c->Compare(k.A, k.B)), k.Order) << k.A << " / " << k.B << " family " << int(c->Family());
      EXPECT_EQ(Sign(c->Compare(k.B, k.A)), -k.Order) << k.A << " / " << k.B << " family " << int(c->Family());
    }
  // Beyond the 255 characters a key holds, the keys of the rest order
  // texts whose keys are equal; trailing spaces count nowhere.
  const std::string longText(255, 'x');
  for (TJetTextCollation* c : {&general, &legacy, &general97}) {
    EXPECT_LT(c->Compare(longText + "a", longText + "B"), 0);
    EXPECT_GT(c->Compare(longText + "B", longText + "a"), 0);
    EXPECT_EQ(c->Compare(longText + "a", longText + "A   "), 0);
    EXPECT_GT(c->Compare(longText + "a", longText), 0);
    EXPECT_EQ(c->Compare(longText + std::string(300, ' '), longText), 0);
    EXPECT_EQ(c->Compare("fruit" + std::string(600, ' '), "FRUIT"), 0);
    EXPECT_LT(c->Compare(longText + longText + "a", longText + longText + "b"), 0);
    // The key of the first 255 decides before the rest.
    EXPECT_LT(c->Compare(longText.substr(1) + "a" + longText, longText.substr(1) + "b"), 0);
  }
}

// The texts of the table of pairs below: pieces that key in every way
// the tables know (letters, case, accents, ligatures, punctuation that
// counts apart, controls, characters beyond the tables and beyond the
// basic plane, other engines' private-use characters, undecodable bytes)
// and texts made of them, some long and alike in their first 255 units.
std::vector<std::string> CollationTexts() {
  const std::vector<std::string> pieces = {
      "",        "a",          "A",        "b",          "B",          "z",       "é",         "É",
      "e",       "ë",          "ß",        "ss",         "SS",         "æ",       "ae",        "Æ",
      "ﬁ",       "fi",         "ﬂ",        "Ａ",         "ｆｉ",       " ",       "  ",        "-",
      "'",       "co-op",      "\t",       "\x01",       "\x7f",       "0",       "9",         "10",
      "P000123", "P000124",    "Pâté",     "Pavlova",    "Жук",        "жук",     "Ωμέγα",     "龥",
      "中文",    "한국",       "שלום",     "مرحبا",      "e\xcc\x81",  "\u200b",  "\xef\xbf\xbd", "\xff",
      "\xc3",    "\xe3\x81",   "😀",       "😁",         "𝄞",          "\U00010000", "\ue000",  "\ue001x",
      "\uf8ff",  "\uf900",     "\ufb01",   "\uffef",     "\xc2\xa0",   "~",       "_",         "Zoë",
      // Characters whose weights end with a byte as low as the one that
      // ends a key's weights (under General), and texts whose weights are
      // the start of theirs.
      "\u0385",  "\u10d0",     "\u0d57",   "\uf433",     "\u1b3b",     "\u00a8", "\u00a8\u0301", "\u00a8\u02b9"};
  std::vector<std::string> texts = pieces;
  std::mt19937 random(67);
  for (int i = 0; i < 200; ++i) {
    std::string text;
    const int n = 1 + static_cast<int>(random() % 6);
    for (int j = 0; j < n; ++j) text += pieces[random() % pieces.size()];
    texts.push_back(text);
  }
  // Long texts: alike in their first 255 units (or nearly), differing
  // beyond, in the unit at the limit, or by a character of two units there.
  const std::string x254(254, 'x');
  for (const char* tail : {"", "a", "A", "b", " ", "  a", "é", "😀", "\ue001", "ab", "\xff"})
    for (const std::string& head :
         std::vector<std::string>{x254, x254 + "x", x254 + "xx", x254 + " ", "é" + x254, x254 + std::string(300, ' ')})
      texts.push_back(head + tail);
  texts.push_back(std::string(600, ' '));
  // The same ASCII up to spaces, then nothing, a unit of no weights, or
  // one whose weights hold the byte that ends weights.
  for (const char* text : {"co-op ", "co-op  ", "co-op -", "co-op \u0385", "co-op  \u0385", "co-op \u00a8"})
    texts.push_back(text);
  texts.push_back("fruit" + std::string(600, ' '));
  texts.push_back("FRUIT");
  return texts;
}

// The comparison of two texts gives the answer of their whole keys, for
// every pair of a table of texts, under every family of tables (Jet 3 in
// code pages of one byte and of several), and by code points.
TEST(JetTextCollation, ComparesAsTheWholeKeysDo) {
  TJetFormat ace(jtJet14), jet4(jtJet4), jet3(jtJet3), jet3Cyrillic(jtJet3), jet3Japanese(jtJet3);
  jet3.SetCodePage(1252);
  jet3Cyrillic.SetCodePage(1251);
  jet3Japanese.SetCodePage(932);
  TJetTextCollation general(TJetSortOrder{1033, 1}, ace), legacy(TJetSortOrder{1033, 0}, jet4),
      general97(TJetSortOrder{1033, -1}, ace), western(TJetSortOrder{1033, 0}, jet3),
      cyrillic(TJetSortOrder{1049, 0}, jet3Cyrillic), japanese(TJetSortOrder{1041, 0}, jet3Japanese),
      other(TJetSortOrder{1036, 7}, ace);
  const std::vector<std::string> texts = CollationTexts();
  for (TJetTextCollation* c : {&general, &legacy, &general97, &western, &cyrillic, &japanese, &other}) {
    int differing = 0, failures = 0;
    for (const std::string& a : texts)
      for (const std::string& b : texts) {
        const int expected = Sign(c->CompareKeys(a, b));
        differing += expected != 0;
        if (Sign(c->Compare(a, b)) != expected && ++failures <= 20)
          ADD_FAILURE() << "family " << int(c->Family()) << ": " << a << " / " << b << " gives "
                        << c->Compare(a, b) << ", keys " << expected;
      }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(differing, static_cast<int>(texts.size() * texts.size() / 2));
  }
}

// What the comparison by weights takes from the tables (JetTextCollation.cpp,
// Compare and CompareFrom) without comparing whole keys: weights run on
// past a key's end only with a byte above the 1 that ends General's and
// General Legacy's weights (the few units whose weights hold 1, under
// General, send the comparison to the keys), or above the accents' bytes
// and the 0 that end General 97's; a space's weights start above them all;
// and no ASCII character's one weight byte is the first of another's two.
TEST(JetTextCollation, TheWeightsHoldWhatTheComparisonTakesFromThem) {
  for (const auto& [family, lowest] : {std::pair{joGeneralLegacy, 2}, std::pair{joGeneral, 1},
                                       std::pair{joGeneral97, 0x10}}) {
    int least = 0x100, ones = 0;
    TBytes w;
    for (uint32_t c = 0; c < 0x10000; ++c) {
      w.clear();
      AppendTextKeyWeights(family, static_cast<char16_t>(c), w);
      for (uint8_t b : w) least = std::min<int>(least, b);
      ones += std::count(w.begin(), w.end(), 1) > 0;
      if (!w.empty()) {
        EXPECT_GE(w[0], 2) << "U+" << std::hex << c << " family " << int(family);
      }
    }
    EXPECT_EQ(least, lowest) << "family " << int(family);
    if (family == joGeneral) {
      EXPECT_GT(ones, 0);
    }
    w.clear();
    AppendTextKeyWeights(family, u' ', w);
    ASSERT_FALSE(w.empty());
    EXPECT_GE(w[0], family == joGeneral97 ? 0x10 : 2) << "family " << int(family);
    for (char16_t x = 0; x < 0x80; ++x)
      for (char16_t y = 0; y < 0x80; ++y) {
        TBytes wx, wy;
        AppendTextKeyWeights(family, x, wx);
        AppendTextKeyWeights(family, y, wy);
        if (wx.size() == 1 && wy.size() == 2) {
          EXPECT_NE(wx[0], wy[0]) << int(x) << " / " << int(y) << " family " << int(family);
        }
      }
  }
}

TEST(JetTextCollation, ASortOrderWithoutTablesOrdersByCodePoints) {
  TJetFormat ace(jtJet14);
  TJetTextCollation other(TJetSortOrder{1036, 7}, ace);
  EXPECT_FALSE(other.ByKeys());
  EXPECT_GT(other.Compare("a", "B"), 0);
  EXPECT_NE(other.Compare("fruit", "Fruit"), 0);
  EXPECT_LT(other.Compare("Pavlova", "Pâté"), 0);
  EXPECT_EQ(other.Compare("x", "x"), 0);
}

}  // namespace
