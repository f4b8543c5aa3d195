// Class references and two-phase construction.
//
// A class reference is a pointer or reference to the descriptor object of a
// class. There is one descriptor per class; it knows the class name, the
// descriptor of the parent class, makes instances of its class (the
// "virtual constructor") and carries the class operations as virtual
// functions, which a descendant's descriptor may override.
//
// A C++ constructor cannot reach overrides of a derived class, so steps of
// construction that descendants override (InitParser and the like) run in a
// second phase: the root of such a family declares
// `virtual void AfterConstruction()` (it may be protected), and the factory
// calls it right after the C++ constructor has finished, so the most derived
// override runs. Objects of a class with such a step must be made through
// the factory: Class().Create(...), a class reference's Create(...), or
// CreateObject<T>(...). Their constructors may be protected; the macros make
// the factory a friend.
//
// Usage (one family, constructors taking one text argument):
//
//   class TParser;
//   // The family's descriptor: the constructor arguments of the family and
//   // the class operations. Descendant descriptors derive from it.
//   class TParserClass : public TMetaClass<TParser, const std::string&> {
//   public:
//     using TMetaClass::TMetaClass;
//     virtual bool DialectTestB(const std::string&) const { return false; }
//   };
//
//   class TParser {
//     ACCESS_CLASS_ROOT(TParser, TParserClass)   // first in the class body
//   public:
//     explicit TParser(const std::string& text);
//     virtual ~TParser();
//   protected:
//     virtual void AfterConstruction() { InitParser(); }
//     virtual void InitParser();
//   };
//
//   class TSQLParserClass : public TParserClass {      // overrides a class
//   public:                                            // operation
//     using TParserClass::TParserClass;
//     bool DialectTestB(const std::string&) const override { return true; }
//   };
//
//   class TSQLParser : public TParser {
//     ACCESS_CLASS_WITH(TSQLParser, TParser, TSQLParserClass)
//   public:
//     using TParser::TParser;
//   protected:
//     void InitParser() override;      // runs, even though TParser's
//   };                                 // constructor cannot call it
//
//   class TJetParser : public TSQLParser {  // same descriptor type as parent
//     ACCESS_CLASS(TJetParser, TSQLParser)
//     ...
//   };
//
//   const TParserClass* parserClass = &TSQLParser::Class();  // class reference
//   std::unique_ptr<TParser> p = parserClass->Create("select 1");
//   parserClass->DialectTestB("x");                          // class operation
//   p->ClassType().InheritsFrom(TParser::Class());           // true
//   p->InheritsFrom(TSQLParser::Class());                    // true
//   p->ClassName();                                          // "TSQLParser"
//
// Every class of a family must carry one of the macros; a class without one
// would report its parent's name, so the factory refuses to make it
// (EAssertionFailed). The macros leave the access level at private (put
// them first).
// An abstract class, or one that cannot be built from the family's
// arguments, gets a descriptor whose Create raises EAbstractError
// "Cannot create an instance of class <name>".
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

// The descriptor part shared by all families: name and parent chain.
class TClass {
public:
  TClass(const char* name, const TClass* parent, const std::type_info* type = nullptr)
      : FName(name), FParent(parent), FType(type) {}
  virtual ~TClass() = default;
  TClass(const TClass&) = delete;
  TClass& operator=(const TClass&) = delete;

  const std::string& ClassName() const { return FName; }
  const TClass* ClassParent() const { return FParent; }
  // True when this class is `other` or one of its descendants.
  bool InheritsFrom(const TClass& other) const;
  bool InheritsFrom(const TClass* other) const { return other && InheritsFrom(*other); }
  // True when the name of this class or of one of its ancestors equals
  // `name` (exact, case-sensitive). Unlike InheritsFrom it also matches a
  // descriptor that stands for the same class without being the same
  // object (a second copy of a class in another loaded module).
  bool InheritsFromName(const std::string& name) const;
  // The C++ type the descriptor stands for (null when not given).
  const std::type_info* Type() const { return FType; }

private:
  std::string FName;
  const TClass* FParent;
  const std::type_info* FType;
};

[[noreturn]] void RaiseCannotCreate(const std::string& className);
// Raises EAssertionFailed: the class was made without a descriptor of its own.
[[noreturn]] void RaiseMissingDescriptor(const char* typeName, const std::string& className);

// The descriptor base of a family whose root is Base and whose virtual
// constructor takes Args. Create makes an instance of the class the
// descriptor stands for and runs its second construction phase.
template <class Base, class... Args>
class TMetaClass : public TClass {
public:
  using BaseType = Base;
  using ArgsTuple = std::tuple<Args...>;
  using TClass::TClass;

  virtual std::unique_ptr<Base> Create(Args... args) const = 0;
};

// Access to constructors and to AfterConstruction for the factory; classes
// that use the macros befriend it, so both may be protected.
struct ClassRefAccess {
  template <class T, class... A>
  static T* New(A&&... args) { return new T(std::forward<A>(args)...); }
  template <class T>
  static void AfterConstruction(T& object) {
    if constexpr (requires { object.AfterConstruction(); }) object.AfterConstruction();
  }
  template <class T, class... A>
  static constexpr bool CanCreate() {
    if constexpr (std::is_abstract_v<T>) return false;
    else return std::is_constructible_v<T, A...> || CanCreateProtected<T, A...>(0);
  }

private:
  template <class T, class... A>
  static constexpr auto CanCreateProtected(int) -> decltype(T(std::declval<A>()...), bool()) { return true; }
  template <class T, class... A>
  static constexpr bool CanCreateProtected(...) { return false; }
};

// Makes a T with its second construction phase run; for objects that are
// not made through a class reference.
// A class that lacks its macro (and so would pass for its parent) is
// refused with EAssertionFailed.
template <class T, class... A>
std::unique_ptr<T> CreateObject(A&&... args) {
  if constexpr (requires { T::Class(); }) {
    const TClass& cls = T::Class();
    if (cls.Type() && *cls.Type() != typeid(T)) RaiseMissingDescriptor(typeid(T).name(), cls.ClassName());
  }
  std::unique_ptr<T> object(ClassRefAccess::New<T>(std::forward<A>(args)...));
  ClassRefAccess::AfterConstruction(*object);
  return object;
}

// The descriptor of class T: Desc with Create overridden to make a T.
template <class T, class Desc, class Tuple = typename Desc::ArgsTuple>
class TClassImpl;

template <class T, class Desc, class... Args>
class TClassImpl<T, Desc, std::tuple<Args...>> final : public Desc {
public:
  TClassImpl(const char* name, const TClass* parent) : Desc(name, parent, &typeid(T)) {}

  std::unique_ptr<typename Desc::BaseType> Create(Args... args) const override {
    if constexpr (ClassRefAccess::CanCreate<T, Args...>()) {
      return CreateObject<T>(std::forward<Args>(args)...);
    } else {
      RaiseCannotCreate(this->ClassName());
    }
  }
};

#define ACCESS_CLASS_COMMON_(Self, Descriptor)                                  \
public:                                                                        \
  using ClassDescriptor = Descriptor;                                          \
  const std::string& ClassName() const { return ClassType().ClassName(); }     \
  bool InheritsFrom(const ::TClass& cls) const { return ClassType().InheritsFrom(cls); } \
  friend struct ::ClassRefAccess;

// The root class of a family, with its descriptor type.
#define ACCESS_CLASS_ROOT(Self, Descriptor)                                     \
  ACCESS_CLASS_COMMON_(Self, Descriptor)                                       \
  static const Descriptor& Class() {                                           \
    static const ::TClassImpl<Self, Descriptor> descriptor(#Self, nullptr);    \
    return descriptor;                                                         \
  }                                                                            \
  virtual const Descriptor& ClassType() const { return Self::Class(); }        \
private:

// A descendant whose descriptor type is its own (derived from the parent's).
#define ACCESS_CLASS_WITH(Self, Parent, Descriptor)                             \
  ACCESS_CLASS_COMMON_(Self, Descriptor)                                       \
  static const Descriptor& Class() {                                           \
    static const ::TClassImpl<Self, Descriptor> descriptor(#Self, &Parent::Class()); \
    return descriptor;                                                         \
  }                                                                            \
  const Descriptor& ClassType() const override { return Self::Class(); }       \
private:

// A descendant that keeps its parent's descriptor type.
#define ACCESS_CLASS(Self, Parent) ACCESS_CLASS_WITH(Self, Parent, Parent::ClassDescriptor)
