#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "access_provider/AccessClasses.h"
#include "access_provider/AccessConnectionString.h"
#include "platform/Strings.h"

namespace {

// The option values a connection string leaves in a pretend connection,
// as "id=value" text in id order; or the builder's error message.
struct Owner {
  // Declared before the builder so that it is destroyed after it, as the builder's callbacks refer
  // to this map. They capture this, so an Owner must stay where it was constructed.
  std::map<int32_t, Variant> values;
  std::unique_ptr<TConnectionStringBuilder> builder = TAccessConnectionStringBuilder::Class().Create(
      [this](int32_t id) {
        // An option not written yet reads as OptNull(), without adding an entry that would show up
        // in the output of Apply.
        auto it = values.find(id);
        return it == values.end() ? OptNull() : it->second;
      },
      [this](int32_t id, const Variant& value) { values[id] = value; });

  // The map is not cleared between calls, so a second Apply on one Owner starts from the values of
  // the first.
  std::string Apply(const std::string& text) {
    try {
      builder->SetConnectionString(text);
    } catch (const Exception& e) {
      return e.Message();
    }
    std::string s;
    for (const auto& [id, value] : values) {
      if (!s.empty()) s += ' ';
      s += std::to_string(id) + "=" + value.AsString();
    }
    return s;
  }
};

}  // namespace

// A string with at least one valid key writes all four options, the absent ones at their defaults,
// whereas the empty string writes none. Errors about a value name the key in its standard
// spelling, so "Read Only=-1" is reported as ReadOnly; errors about a repeated or unknown key
// quote it as typed.
TEST(AccessConnectionString, Keys) {
  struct Case {
    std::string text, result;
  };
  // Options: 24 Database, 30 ReadOnly, 2003 ExclusiveLock, 2007 Charset.
  const Case cases[] = {
      {"", ""},
      {"Database=/data/n.mdb;Read Only=True;Character Set=accp1252",
       "24=/data/n.mdb 30=True 2003=False 2007=25"},
      {"database=\"a;b.mdb\";READONLY=1;ExclusiveLock=true;Charset=acUNICODE",
       "24=a;b.mdb 30=True 2003=True 2007=1"},
      {"Charset=acDefault", "24= 30=False 2003=False 2007=0"},
      {"Charset=kcISO8859_13", "24= 30=False 2003=False 2007=42"},
      {"Character Set=ACGB18030", "24= 30=False 2003=False 2007=59"},
      // An unknown character set is an error naming the key and the value,
      // never the file's own code page in silence.
      {"Charset=CP1252",
       "Invalid connection parameter or value:\r\n  Charset=CP1252\r\n'CP1252' is not a valid value of Charset"},
      {"Character Set=latin1",
       "Invalid connection parameter or value:\r\n  Charset=latin1\r\n'latin1' is not a valid value of Charset"},
      {"Charset=",
       "Invalid connection parameter or value:\r\n  Charset=\r\n'' is not a valid value of Charset"},
      {"Charset=59", "Invalid connection parameter or value:\r\n  Charset=59\r\n'59' is not a valid value of Charset"},
      {"ExclusiveLock=maybe", "Invalid connection parameter or value:\r\n  ExclusiveLock=maybe\r\n"
                              "'maybe' is not a valid boolean value: ExclusiveLock accepts True, False, 1 or 0"},
      // A switch is no count: 2 and -1 are refused, not taken for True.
      {"ReadOnly=2", "Invalid connection parameter or value:\r\n  ReadOnly=2\r\n"
                     "'2' is not a valid boolean value: ReadOnly accepts True, False, 1 or 0"},
      {"Read Only=-1", "Invalid connection parameter or value:\r\n  ReadOnly=-1\r\n"
                       "'-1' is not a valid boolean value: ReadOnly accepts True, False, 1 or 0"},
      {"Data Source=x.mdb", "Connection parameter name is unknown: Data Source"},
      {"ReadOnly=True;readonly=False", "Connection parameter can't be added twice: readonly"},
      // One key under two of its names is given twice too.
      {"Read Only=True;ReadOnly=False", "Connection parameter can't be added twice: ReadOnly"},
      {"Charset=acUNICODE;Database=a.mdb;character set=acDefault",
       "Connection parameter can't be added twice: character set"},
      {std::string("Database=a.mdb\0x", 16), "Connection string holds a NUL character"},
  };
  // A fresh Owner for each case keeps values from leaking into the next. The last text is built
  // with an explicit length of 16, 14 characters plus the NUL and the x, since a plain literal
  // would end at the NUL.
  for (const auto& c : cases) EXPECT_EQ(Owner().Apply(c.text), c.result) << c.text;
}

// One Owner serves all the steps, which also shows that a refused string doesn't keep the builder
// from accepting the next one.
TEST(AccessConnectionString, WrittenBack) {
  Owner owner;
  EXPECT_EQ(owner.Apply("Character Set=acCP1252;Read Only=yes"),
            "Invalid connection parameter or value:\r\n  ReadOnly=yes\r\n"
            "'yes' is not a valid boolean value: ReadOnly accepts True, False, 1 or 0");
  EXPECT_EQ(owner.Apply("read only=true;charset=ACLATIN1;Database='a;b.mdb'"),
            "24=a;b.mdb 30=True 2003=False 2007=32");
  // The value is quoted because it contains a semicolon, and single quotes come back as double
  // ones. ACLATIN1 returns in its listed spelling, and ExclusiveLock is missing because it is
  // False, its default.
  EXPECT_EQ(owner.builder->GetConnectionString(), "Database=\"a;b.mdb\";Charset=acLATIN1;ReadOnly=True");
  // Keys at their defaults are left out.
  owner.Apply("Database=x.accdb");
  // Charset and ReadOnly were set by the previous string; their absence shows that keys missing
  // from a new string go back to their defaults.
  EXPECT_EQ(owner.builder->GetConnectionString(), "Database=x.accdb");
}

TEST(AccessConnectionString, CharSetNames) {
  const TEnumTypeInfo& names = AccessCharSetNames();
  // An ASSERT, so a wrong count ends the test before the loop. Sixty names give the ordinals 0 to
  // 59, the last being acGB18030.
  ASSERT_EQ(names.Names.size(), 60u);
  // Every name parses to its ordinal, whatever its letter case.
  for (size_t i = 0; i < names.Names.size(); ++i) {
    Owner owner;
    owner.Apply("Charset=" + AsciiLowerCase(names.Names[i]));
    // The result of Apply is ignored above; a refused name would show here, because the option
    // would not hold the ordinal i.
    EXPECT_EQ(owner.values[optCharset].AsString(), std::to_string(i)) << names.Names[i];
  }
  struct Case {
    TAccessCharSet value;
    const char* name;
    int32_t codePage;
  };
  // Each enum value is used as an index into the name list, so the enum and the list must keep the
  // same order. acDefault has no code page of its own and gives 0.
  const Case cases[] = {
      {acDefault, "acDefault", 0},          {acUNICODE, "acUNICODE", 1200},   {acASCII, "acASCII", 20127},
      {acCP437, "acCP437", 437},            {acCP1252, "acCP1252", 1252},     {acLATIN1, "acLATIN1", 28591},
      {acLATIN5, "acLATIN5", 28599},        {acLATINCYRILLIC, "acLATINCYRILLIC", 28595},
      {kcISO8859_13, "kcISO8859_13", 28603}, {acKOREAN, "acKOREAN", 949},     {acJOHAB, "acJOHAB", 1361},
      {acGREEK, "acGREEK", 28597},          {acJAPANESE, "acJAPANESE", 51932}, {acGB18030, "acGB18030", 54936},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names.Names[c.value], c.name);
    EXPECT_EQ(AccessCharSetCodePage(c.value), c.codePage) << c.name;
  }
}
