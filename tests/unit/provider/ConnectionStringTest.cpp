/*
 * Exercises the connection string builder against a pretend owner that keeps option values by id
 * in a map. Applying a string parses it into pairs, finds each parameter by name or synonym,
 * converts the text and hands the value to the owner's setter; writing a string reads the values
 * back through the getter. The cases cover both directions, the exact error texts, and what an
 * extension builder and text hooks add. The builder's callbacks refer to the owner, so each test
 * declares the owner first and it outlives the builder.
 */
#include <gtest/gtest.h>

#include <map>

#include "provider/CRConnectionString.h"

namespace {

const TEnumTypeInfo kTimeKinds{{"tkLocal", "tkUTC"}};

// Option values of a pretend owner, recorded in application order.
struct Owner {
  std::map<int32_t, Variant> values;
  // Gets one entry per setter call, repeats included. The map keeps only the last value of an id
  // and can't show the order of the calls.
  std::vector<int32_t> applied;
  // Makes the setter refuse id 77, to see how the builder reports an error that comes from the
  // owner and not from the conversion.
  bool failOn77 = false;
};

class TTestBuilder : public TConnectionStringBuilder {
  ACCESS_CLASS(TTestBuilder, TConnectionStringBuilder)
public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

protected:
  // The priorities differ on purpose: they decide the order in which values are applied and
  // written, whatever the order in the text. The ids are the keys under which the tests look into
  // the owner's map.
  void InitParams() override {
    AddParam(ppNormal, "Database", {"Data Source"}, 24, cptString, OptFromStr(""));
    AddParam(ppNormal, "ReadOnly", {"Read Only"}, 30, cptBoolean, OptFromBool(false));
    AddParam(ppHighest, "Charset", {}, 2007, cptString, OptFromStr(""));
    AddParam(ppNormal, "Port", {}, 56, cptOrdinal, OptFromInt(0));
    // The prefix lets a value be given as UTC or as tkUTC; the short form is the one written.
    AddParam(ppLow, "TimeKind", {}, 98, cptEnumeration, OptFromInt64(tkLocal), &kTimeKinds, "tk");
    AddParam(ppLowest, "NoDefault", {}, 77, cptString, OptNull());
  }
};

class TExtBuilder : public TConnectionStringBuilder {
  ACCESS_CLASS(TExtBuilder, TConnectionStringBuilder)
public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

protected:
  void InitParams() override { AddParam(ppHighest, "PoolId", {}, 50004, cptString, OptFromStr("")); }
};

// The callbacks hold a reference to the owner, which must live as long as the builder. An id never
// set reads as null.
std::unique_ptr<TConnectionStringBuilder> MakeBuilder(Owner& owner) {
  auto get = [&owner](int32_t id) {
    auto it = owner.values.find(id);
    return it == owner.values.end() ? OptNull() : it->second;
  };
  auto set = [&owner](int32_t id, const Variant& v) {
    // Thrown before anything is stored, so a refused value leaves no trace in the map or in the
    // list of calls.
    if (owner.failOn77 && id == 77) throw Exception("refused");
    owner.values[id] = v;
    owner.applied.push_back(id);
  };
  return TTestBuilder::Class().Create(get, set);
}

TEST(ConnectionStringParse, Pairs) {
  Owner owner;
  auto b = MakeBuilder(owner);
  // Quotes count only at the start of a value: it's stays as it is, while 'it''s;ok' loses the
  // outer pair and gives it's;ok. Blanks at the ends are dropped even inside quotes, and a name
  // without an equals sign gets an empty value.
  struct Case {
    std::string text;
    TConnectionStringPairs expected;
  } cases[] = {
      {"a=1;;b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a=\" x;y \"", {{"a", "x;y"}}},
      {"a=\"say \"\"hi\"\"\"", {{"a", "say \"hi\""}}},
      {"a=/* ; = */x;b=2", {{"a", "/* ; = */x"}, {"b", "2"}}},
      {"Database=/data/and/or/not x.accdb", {{"Database", "/data/and/or/not x.accdb"}}},
      {"  Read Only = true  ", {{"Read Only", "true"}}},
      {"a='x;y'", {{"a", "x;y"}}},
      {"a= 'it''s;ok' ;b=2", {{"a", "it's;ok"}, {"b", "2"}}},
      {"Password=it's;b=2", {{"Password", "it's"}, {"b", "2"}}},
      {"a;b=2", {{"a", ""}, {"b", "2"}}},
      {"a=x//y", {{"a", "x//y"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(b->Parse(c.text, false), c.expected) << c.text;
}

TEST(ConnectionStringParse, Errors) {
  Owner owner;
  auto b = MakeBuilder(owner);
  // Names are compared without regard to case, so A repeats a, and the message shows the later
  // spelling. The texts with a NUL give their length, 9 and 10 characters, because a plain literal
  // would end at the NUL.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"=x", "Connection parameter name missing"},
      {"a=1;A=2", "Connection parameter can't be added twice: A"},
      {"a=\"open", "Unterminated quoted value in connection string"},
      {"a='open;b=1", "Unterminated quoted value in connection string"},
      {std::string("a=x.mdb\0y", 9), "Connection string holds a NUL character"},
      {std::string("a=\"x.mdb\0\"", 10), "Connection string holds a NUL character"},
  };
  for (const auto& c : cases) {
    try {
      b->Parse(c.text, false);
      ADD_FAILURE() << c.text;
    } catch (const EConnectionStringError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // With true as the second argument a repeated name is no error, and both pairs are kept.
  EXPECT_EQ(b->Parse("a=1;A=2", true).size(), 2u);
}

TEST(ConnectionStringApply, NamesSynonymsAndOrder) {
  Owner owner;
  auto b = MakeBuilder(owner);
  b->ApplyConnectionString("read only=true;Port=42;CHARSET=utf8");
  EXPECT_TRUE(OptToBool(owner.values[30]));
  EXPECT_EQ(OptToInt(owner.values[56]), 42);
  // Charset (highest priority) is applied first although it stands last.
  ASSERT_EQ(owner.applied.size(), 3u);
  EXPECT_EQ(owner.applied[0], 2007);
  try {
    // Two blanks between the words: the synonym has one, and blanks inside a name are not folded
    // together.
    b->ApplyConnectionString("Read  Only=true");
    FAIL();
  } catch (const EConnectionStringError& e) {
    EXPECT_EQ(e.Message(), "Connection parameter name is unknown: Read  Only");
  }
}

TEST(ConnectionStringApply, TypedValues) {
  Owner owner;
  auto b = MakeBuilder(owner);
  // All four spellings must be accepted without an error; the value checked afterwards is that of
  // the last one, 1.
  for (const char* t : {"True", "FALSE", "0", "1"}) b->ApplyConnectionString(std::string("ReadOnly=") + t);
  EXPECT_TRUE(OptToBool(owner.values[30]));
  b->ApplyConnectionString("TimeKind=UTC");
  EXPECT_EQ(OptToInt64(owner.values[98]), tkUTC);
  b->ApplyConnectionString("TimeKind=tkLocal");
  EXPECT_EQ(OptToInt64(owner.values[98]), tkLocal);
  // 64-bit ordinals are kept whole.
  b->ApplyConnectionString("Port=5000000000");
  EXPECT_EQ(OptToInt64(owner.values[56]), 5000000000LL);

  struct Case {
    std::string text;
    std::string prefix;
  } cases[] = {
      {"ReadOnly=yes", "Invalid connection parameter or value:\r\n  ReadOnly=yes\r\n"},
      {"TimeKind=GMT", "Invalid connection parameter or value:\r\n  TimeKind=GMT\r\n"},
      {"TimeKind=tkGMT", "Invalid connection parameter or value:\r\n  TimeKind=tkGMT\r\n"},
      {"Port=12x", "Invalid connection parameter or value:\r\n  Port=12x\r\n"},
  };
  for (const auto& c : cases) {
    try {
      b->ApplyConnectionString(c.text);
      ADD_FAILURE() << c.text;
    } catch (const EConnectionStringError& e) {
      EXPECT_EQ(e.Message().substr(0, c.prefix.size()), c.prefix) << e.Message();
      // The reason for the refusal must follow the quoted pair, but its wording is left open.
      EXPECT_GT(e.Message().size(), c.prefix.size());
    }
  }
}

TEST(ConnectionStringWrite, DefaultsQuotingAndRoundTrip) {
  Owner owner;
  auto b = MakeBuilder(owner);
  b->SetConnectionString("");
  EXPECT_EQ(b->GetConnectionString(), "");
  b->SetConnectionString("Database=\"/data/x;y=z \"\"q\"\".accdb\";TimeKind=UTC;Charset=cp1252");
  std::string written = b->GetConnectionString();
  // Charset comes first and TimeKind last by priority. The database value holds a semicolon and
  // quotes, so it is quoted and its inner quotes are doubled.
  EXPECT_EQ(written, "Charset=cp1252;Database=\"/data/x;y=z \"\"q\"\".accdb\";TimeKind=UTC");
  Owner other;
  auto b2 = MakeBuilder(other);
  b2->SetConnectionString(written);
  EXPECT_EQ(OptToStr(other.values[24]), "/data/x;y=z \"q\".accdb");
  EXPECT_EQ(b2->GetConnectionString(), written);
  // Null and empty non-string values are not written.
  owner.values[56] = OptFromStr("");
  owner.values[77] = OptNull();
  EXPECT_EQ(b->GetConnectionString(), written);
}

TEST(ConnectionStringWrite, WrittenValuesReadBackUnchanged) {
  // Values whose bare form would read back differently are quoted.
  for (const char* value : {"'secret", "it's", "/data/*x", "a*/b", "x/", "/*", "'a'"}) {
    Owner owner;
    auto b = MakeBuilder(owner);
    owner.values[24] = OptFromStr(value);
    owner.values[30] = OptFromBool(true);
    std::string written = b->GetConnectionString();
    Owner other;
    auto b2 = MakeBuilder(other);
    ASSERT_NO_THROW(b2->SetConnectionString(written)) << written;
    EXPECT_EQ(OptToStr(other.values[24]), value) << written;
    EXPECT_TRUE(OptToBool(other.values[30])) << written;
  }
}

TEST(ConnectionStringSet, FailureRestoresPreviousText) {
  Owner owner;
  auto b = MakeBuilder(owner);
  b->SetConnectionString("Database=/data/and/x.accdb;ReadOnly=True");
  std::string before = b->GetConnectionString();
  EXPECT_EQ(before, "Database=/data/and/x.accdb;ReadOnly=True");
  // The second value can't be converted, so the whole call fails, and the text read afterwards
  // must show neither the new database nor any other change.
  EXPECT_THROW(b->SetConnectionString("Database=/other;ReadOnly=maybe"), EConnectionStringError);
  EXPECT_EQ(b->GetConnectionString(), before);
  // An error of the setter is reported with the key and the value.
  owner.failOn77 = true;
  try {
    b->SetConnectionString("NoDefault=1");
    FAIL();
  } catch (const EConnectionStringError& e) {
    EXPECT_EQ(e.Message(), "Invalid connection parameter or value:\r\n  NoDefault=1\r\nrefused");
  }
  EXPECT_EQ(b->GetConnectionString(), "Database=/data/and/x.accdb;ReadOnly=True");
}

TEST(ConnectionStringBuilder, ExtensionBuilderAndHiddenKey) {
  Owner owner;
  auto b = MakeBuilder(owner);
  b->SetExtBuilderClass(&TExtBuilder::Class());
  b->ApplyConnectionString("PoolId=p1;Database=d");
  ASSERT_EQ(owner.applied.size(), 2u);
  EXPECT_EQ(owner.applied[0], 24);  // own keys before the extension's
  EXPECT_EQ(owner.applied[1], 50004);
  EXPECT_EQ(b->GetConnectionString(), "Database=d;PoolId=p1");
  EXPECT_EQ(b->FindParamById(50004)->Name, "PoolId");
  // Six parameters of the builder itself and one of the extension.
  EXPECT_EQ(b->GetAllParams().size(), 7u);
}

TEST(ConnectionStringBuilder, TextHooks) {
  Owner owner;
  auto b = MakeBuilder(owner);
  b->SetExtBuilderClass(&TExtBuilder::Class());
  // The hook is passed down the chain, and the result is the last builder in it, here the
  // extension. Testing for id 24 leaves the other parameters' text unchanged.
  TConnectionStringBuilder* last = b->SetStrToValueHook([](const std::string& t, int32_t id) {
    return id == 24 ? "/root" + t : t;
  });
  EXPECT_EQ(last, b->GetExtBuilder());
  b->SetValueToStrHook([](const std::string& t, int32_t) { return t; });
  b->ApplyConnectionString("Database=/x");
  EXPECT_EQ(OptToStr(owner.values[24]), "/root/x");
  Variant unknown = Variant::ByRef(varUnknown, nullptr);
  try {
    b->GetParam(0)->ValueToStr(unknown);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Value can't be Unknown");
  }
}

TEST(ConnectionStringBuilder, RequiresCallbacks) {
  // Missing callbacks are refused when the builder is created, not when a value is first read or
  // set.
  EXPECT_THROW(TTestBuilder::Class().Create(nullptr, nullptr), EAssertionFailed);
}

}  // namespace
