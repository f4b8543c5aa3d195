/*
 * Checks class references: descriptor objects that create instances, report the class name and
 * parent, and carry virtual operations of their own. A toy parser family is created through its
 * descriptors, and a construction step that runs after the constructor calls InitParser, so the
 * most derived override is reached. Each override calls its parent first and then appends, which
 * makes the keyword text a record of the order. The remaining tests cover the parent chain and
 * three failures: a class without its own descriptor, an abstract class and a step that throws.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ClassRef.h"
#include "platform/Exceptions.h"

namespace {

// A small lexer-like family: the base installs its settings in a
// construction step that descendants override; the descriptor carries a
// class operation that a descendant's descriptor overrides.
class TToyParser;
class TToyParserClass : public TMetaClass<TToyParser, const std::string&> {
public:
  using TMetaClass::TMetaClass;
  // Asked of the class and not of an object, so it can be answered before an instance exists.
  virtual bool DialectTestB(const std::string&) const { return false; }
  // No descendant overrides this one, so the same answer is expected through each of the three
  // descriptors.
  virtual char QuoteChar() const { return '"'; }
};

class TToyParser {
  ACCESS_CLASS_ROOT(TToyParser, TToyParserClass)
public:
  virtual ~TToyParser() = default;
  const std::string& Text() const { return FText; }
  const std::string& Keywords() const { return FKeywords; }
  int InitCount() const { return FInitCount; }

protected:
  explicit TToyParser(const std::string& text) : FText(text) {}
  // A virtual call made inside the TToyParser constructor would stop at this class's own
  // InitParser. Run after construction is complete, it reaches the override of the real class.
  virtual void AfterConstruction() { InitParser(); }
  virtual void InitParser() {
    ++FInitCount;
    // Assigns where the descendants append, so an override that called its parent last would lose
    // its own words.
    FKeywords = "AND NOT OR";
  }
  std::string FKeywords;

private:
  std::string FText;
  // Shows that the step ran once per object; a second run could go unnoticed in the keywords, as
  // the base assigns them afresh.
  int FInitCount = 0;
};

class TToySQLParserClass : public TToyParserClass {
public:
  using TToyParserClass::TToyParserClass;
  bool DialectTestB(const std::string& name) const override { return name == "sql"; }
};

class TToySQLParser : public TToyParser {
  // Names a descriptor type of its own, which is what lets DialectTestB answer differently for
  // this class. ACCESS_CLASS, used further down, keeps the parent's type.
  ACCESS_CLASS_WITH(TToySQLParser, TToyParser, TToySQLParserClass)
protected:
  using TToyParser::TToyParser;
  void InitParser() override {
    TToyParser::InitParser();
    FKeywords += " SELECT FROM";
  }
};

// Keeps its parent's descriptor type and so its class operations.
class TToyJetParser : public TToySQLParser {
  ACCESS_CLASS(TToyJetParser, TToySQLParser)
protected:
  using TToySQLParser::TToySQLParser;
  void InitParser() override {
    TToySQLParser::InitParser();
    FKeywords += " PIVOT";
  }
};

// An abstract member of a family.
class TToyAbstract : public TToyParser {
  ACCESS_CLASS(TToyAbstract, TToyParser)
protected:
  using TToyParser::TToyParser;
  // Pure and not overridden, so the class has a descriptor and a place in the parent chain but no
  // instances.
  virtual void Must() = 0;
};

TEST(ClassRef, ClassReferenceRunsMostDerivedConstructionStep) {
  struct Case {
    const TToyParserClass* cls;
    const char* name;
    const char* keywords;
    bool dialect;
  };
  const Case cases[] = {
      {&TToyParser::Class(), "TToyParser", "AND NOT OR", false},
      {&TToySQLParser::Class(), "TToySQLParser", "AND NOT OR SELECT FROM", true},
      {&TToyJetParser::Class(), "TToyJetParser", "AND NOT OR SELECT FROM PIVOT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TToyParserClass* parserClass = c.cls;  // a class reference variable
    std::unique_ptr<TToyParser> p = parserClass->Create("select 1");
    EXPECT_EQ(p->Text(), "select 1");
    EXPECT_EQ(p->Keywords(), c.keywords);
    EXPECT_EQ(p->InitCount(), 1);
    EXPECT_EQ(p->ClassName(), c.name);
    // Compares addresses: there is one descriptor per class, so identity is enough to tell classes
    // apart.
    EXPECT_EQ(&p->ClassType(), parserClass);
    EXPECT_EQ(parserClass->DialectTestB("sql"), c.dialect);
    EXPECT_EQ(p->ClassType().DialectTestB("sql"), c.dialect);
    EXPECT_EQ(parserClass->QuoteChar(), '"');
  }
  // The other way to create an object, with the class fixed at compile time, must run the same
  // construction step.
  auto direct = CreateObject<TToyJetParser>("x");
  EXPECT_EQ(direct->Keywords(), "AND NOT OR SELECT FROM PIVOT");
}

TEST(ClassRef, InheritsFromFollowsTheParentChain) {
  const TClass& base = TToyParser::Class();
  const TClass& sql = TToySQLParser::Class();
  const TClass& jet = TToyJetParser::Class();
  EXPECT_TRUE(jet.InheritsFrom(base));
  EXPECT_TRUE(jet.InheritsFrom(sql));
  // A class counts as inheriting from itself.
  EXPECT_TRUE(jet.InheritsFrom(jet));
  EXPECT_FALSE(sql.InheritsFrom(jet));
  EXPECT_FALSE(base.InheritsFrom(sql));
  // A null class is answered with false and is not an error.
  EXPECT_FALSE(jet.InheritsFrom(nullptr));
  EXPECT_EQ(jet.ClassParent(), &sql);
  EXPECT_EQ(base.ClassParent(), nullptr);

  auto p = TToySQLParser::Class().Create("");
  EXPECT_TRUE(p->InheritsFrom(TToyParser::Class()));
  EXPECT_FALSE(p->InheritsFrom(TToyJetParser::Class()));
  EXPECT_FALSE(p->InheritsFrom(TToyAbstract::Class()));
}

// Forgot its macro: would pass for a TToySQLParser.
class TToyForgotten : public TToySQLParser {
public:
  using TToySQLParser::TToySQLParser;
};

TEST(ClassRef, ClassWithoutItsOwnDescriptorIsRefused) {
  // The inherited descriptor still describes TToySQLParser. Without the refusal, the object would
  // report the wrong class name and type.
  EXPECT_THROW(CreateObject<TToyForgotten>("x"), EAssertionFailed);
  EXPECT_EQ(*TToySQLParser::Class().Type(), typeid(TToySQLParser));
}

TEST(ClassRef, AbstractClassCannotBeCreated) {
  try {
    // Compiles although the class is abstract; the refusal comes at run time, as an exception that
    // names the class.
    TToyAbstract::Class().Create("x");
    FAIL();
  } catch (const EAbstractError& e) {
    EXPECT_EQ(e.Message(), "Cannot create an instance of class TToyAbstract");
  }
}

// A failing construction step frees the half-made object and passes the error.
class TFailing;
using TFailingClass = TMetaClass<TFailing>;
int gFailingAlive = 0;
class TFailing {
  ACCESS_CLASS_ROOT(TFailing, TFailingClass)
public:
  TFailing() { ++gFailingAlive; }
  virtual ~TFailing() { --gFailingAlive; }

protected:
  // Throws after the constructor has finished, when the counter is already 1, so the creating code
  // has to destroy the object.
  virtual void AfterConstruction() { throw EConvertError("step failed"); }
};

TEST(ClassRef, FailingStepFreesTheObject) {
  EXPECT_THROW(TFailing::Class().Create(), EConvertError);
  // Zero means one constructor and one destructor ran; 1 would be a leak and -1 a double free.
  EXPECT_EQ(gFailingAlive, 0);
}

}  // namespace
