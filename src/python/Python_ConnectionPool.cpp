/*
 * Holds the per-id connection pool settings that Python code reads and writes, and makes the data
 * layer retire pools whose settings no longer apply. The `connection_pool` object owns one
 * settings state, a list of entries keyed by pool id; indexing the object gives views that borrow
 * this state and keep their owner alive. Attribute access from either kind goes through PoolOf,
 * which finds the entry by id and adds it with default values when there is none. A setter stores
 * the new value first and only then calls ReleaseOutdated, because that call compares the data
 * layer's pools with the settings as they stand.
 */
#include "python/Python_ConnectionPool.h"

#include <cstdio>

#include "platform/Format.h"
#include "python/Python_Consts.h"
#include "python/Python_Module.h"
#include "python/Python_Types.h"

// --- Pooling state ---------------------------------------------------------------

void TPythonConnectionPool::SetMinSize(int32_t value) {
  // An unchanged value returns before the range check, and a refused one throws before the
  // assignment, so the former setting survives a failure. The other two setters keep the same
  // order.
  if (value == MinPoolSize) return;
  if (value < 0) throw Exception("Invalid pool size");
  MinPoolSize = value;
}

void TPythonConnectionPool::SetMaxSize(int32_t value) {
  if (value == MaxPoolSize) return;
  if (value < 0) throw Exception("Invalid value");
  MaxPoolSize = value;
}

void TPythonConnectionPool::SetLifetime(int32_t value) {
  if (value == ConnectionLifeTime) return;
  if (value < 0) throw Exception("Invalid connection lifetime");
  ConnectionLifeTime = value;
}

// True only when the id and all four settings agree, so a pool made under any other value counts
// as outdated. The cast is needed because the parameter is unsigned; SetLifetime refuses negative
// values.
bool TPythonConnectionPool::Describes(const TCRConnectionParameters& parameters) const {
  return parameters.PoolId == PoolId && parameters.MinPoolSize == MinPoolSize &&
         parameters.MaxPoolSize == MaxPoolSize &&
         parameters.ConnectionLifeTime == static_cast<uint32_t>(ConnectionLifeTime) &&
         parameters.Validate == Validate;
}

TPythonConnectionPooling::TPythonConnectionPooling() { GetPool(0); }

// Null for an id that has no entry yet; unlike GetPool, it never adds one.
TPythonConnectionPool* TPythonConnectionPooling::FindPool(int32_t poolId) {
  for (TPythonConnectionPool& pool : FPools)
    if (pool.PoolId == poolId) return &pool;
  return nullptr;
}

// Even a read adds the entry for a new id. The temporary pool serves only as the source of the
// default values.
TPythonConnectionPool& TPythonConnectionPooling::GetPool(int32_t poolId) {
  if (TPythonConnectionPool* pool = FindPool(poolId)) return *pool;
  const TPythonConnectionPool defaults(0);
  return AddPool(poolId, defaults.MinPoolSize, defaults.MaxPoolSize, defaults.ConnectionLifeTime, defaults.Validate);
}

TPythonConnectionPool& TPythonConnectionPooling::AddPool(int32_t poolId, int32_t minSize, int32_t maxSize,
                                                         int32_t lifetime, bool validate) {
  TPythonConnectionPool& pool = FPools.emplace_back(poolId);
  // Going through the setters applies their range checks to the arguments as well.
  pool.SetMaxSize(maxSize);
  pool.SetMinSize(minSize);
  pool.SetLifetime(lifetime);
  pool.SetValidate(validate);
  return pool;
}

// The callback returns true for a pool to be retired. With pooling disabled that is every pool;
// otherwise only those with the changed entry's id and different settings. If max_size of pool 5
// goes from 10 to 20, a pool made with id 5 and maximum 10 is retired, while pools of id 3 stay. A
// null `changed` with pooling enabled retires nothing.
void TPythonConnectionPooling::ReleaseOutdated(const TPythonConnectionPool* changed) {
  TCRConnectionPoolManager* manager = FindPoolManager(TPythonConnectionPoolManager::Class());
  if (!manager) return;
  manager->RetirePools([&](const TCRConnectionParameters& parameters) {
    if (!Enabled) return true;
    return changed && parameters.PoolId == changed->PoolId && !changed->Describes(parameters);
  });
}

// Null until both the module instance and its `connection_pool` object exist. The result is
// borrowed: the Python object owns it and deletes it in PoolingDealloc.
TPythonConnectionPooling* ModulePooling() {
  if (!ModuleInstance || !ModuleInstance->ConnectionPool()) return nullptr;
  return reinterpret_cast<TPyConnectionPoolObject*>(ModuleInstance->ConnectionPool())->Pooling;
}

// --- Manager class ----------------------------------------------------------------

namespace {
// Kept outside the manager class, which is why its const setter below can change it.
int32_t PythonPoolManagerIndex = -1;
}

int32_t TPythonConnectionPoolManagerClass::GetPoolManagerIndex() const { return PythonPoolManagerIndex; }
void TPythonConnectionPoolManagerClass::SetPoolManagerIndex(int32_t index) const { PythonPoolManagerIndex = index; }

// --- Python entries -----------------------------------------------------------------

namespace {

constexpr const char* Failure = "OperationalError";

TPyConnectionPoolObject* AsPool(PyObject* self) { return reinterpret_cast<TPyConnectionPoolObject*>(self); }

// A view stores an id, not a pointer to its entry, so the entry is looked up on every access.
TPythonConnectionPool& PoolOf(PyObject* self) {
  TPyConnectionPoolObject* object = AsPool(self);
  if (!object->Pooling) throw EPythonError(PyExc_TypeError, "connection_pool object has no pooling state");
  // Views are made only for ids that fit (see PoolItem); the object itself
  // shows pool 0.
  return object->Pooling->GetPool(static_cast<int32_t>(object->PoolId));
}

// The attribute's name as the program wrote it: "connection_pool.max_size",
// "connection_pool[5].max_size".
std::string AttributeName(PyObject* self, const char* attribute) {
  // Owner is set only on views (PoolItem), which tells `connection_pool[0]` from `connection_pool`
  // itself.
  const TPyConnectionPoolObject* object = AsPool(self);
  std::string name = object->Owner ? ::Format("connection_pool[%d]", object->PoolId) : "connection_pool";
  return name.append(".").append(attribute);
}

// The three integer settings, each reached through its getset closure;
// Invalid is the setter's own message, which the one raised begins with.
struct TIntSetting {
  const char* Name;
  // Pointers to members let a single getter and a single setter serve all three attributes.
  int32_t TPythonConnectionPool::*Field;
  void (TPythonConnectionPool::*Set)(int32_t);
  const char* Invalid;
};
// The getset closures keep the addresses of these three objects, so they need static storage.
TIntSetting MinSizeSetting{"min_size", &TPythonConnectionPool::MinPoolSize, &TPythonConnectionPool::SetMinSize,
                           "Invalid pool size"};
TIntSetting MaxSizeSetting{"max_size", &TPythonConnectionPool::MaxPoolSize, &TPythonConnectionPool::SetMaxSize,
                           "Invalid value"};
TIntSetting LifetimeSetting{"lifetime", &TPythonConnectionPool::ConnectionLifeTime,
                            &TPythonConnectionPool::SetLifetime, "Invalid connection lifetime"};

// What a setting accepts. The sizes are not bound by each other.
std::string Accepts(PyObject* self, const TIntSetting& setting) {
  const std::string name = AttributeName(self, setting.Name);
  // Compared by address, so a setting must be passed on by reference; a copy of LifetimeSetting
  // would get the wording for sizes.
  if (&setting == &LifetimeSetting) return name + " accepts an int of milliseconds from 0 (no limit) to 2147483647";
  return name + " accepts an int from 0 to 2147483647";
}

// A size or lifetime: an int (not a bool) within the setting's bounds.
int32_t SettingValue(PyObject* self, PyObject* value, const TIntSetting& setting) {
  // Python passes a null value when the attribute is deleted; that is refused like a wrong type.
  if (!value || GetPythonKind(value) != ptLong)
    RaiseProgrammingError("invalid param type: " + Accepts(self, setting) + ", not " + TypeNameOf(value));
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
  // -1 is also a legitimate result, so only a pending Python error marks a failed conversion.
  if (v == -1 && PyErr_Occurred()) throw EPythonErrorSet();
  // An int too large for long long sets `overflow` without raising: 10**30 gives overflow 1 and v
  // = -1. 2147483648 fits in long long and is caught by the upper bound, and a plain -1 by v < 0.
  if (overflow != 0 || v < 0 || v > INT32_MAX) {
    TPyRef text(PyObject_Repr(value));
    const char* shown = text ? PyUnicode_AsUTF8(text.Get()) : nullptr;
    // The repr can fail, for instance on an int beyond Python's digit limit for conversion to
    // text. That error is dropped so that the range error is the one raised, with "that value" in
    // place of the number.
    if (!shown) PyErr_Clear();
    throw Exception(std::string(setting.Invalid) + ": " + Accepts(self, setting) + ", not " +
                    (shown ? shown : "that value"));
  }
  return static_cast<int32_t>(v);
}

bool SwitchValue(PyObject* self, PyObject* value, const char* attribute) {
  if (!value || GetPythonKind(value) != ptBool)
    RaiseProgrammingError("invalid param type: " + AttributeName(self, attribute) + " accepts True or False, not " +
                          TypeNameOf(value));
  return value == Py_True;
}

// After a setting of a pool changed: the pools made by its old settings,
// which no request reaches any more, release their connections.
void SettingChanged(PyObject* self, const TPythonConnectionPool& pool) {
  if (TPythonConnectionPooling* pooling = AsPool(self)->Pooling) pooling->ReleaseOutdated(&pool);
}

PyObject* GetIntSetting(PyObject* self, void* closure) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&] {
    const TIntSetting& setting = *static_cast<const TIntSetting*>(closure);
    return PyCheck(PyLong_FromLong(PoolOf(self).*setting.Field));
  });
}

int SetIntSetting(PyObject* self, PyObject* value, void* closure) noexcept {
  return PyGuard(Failure, -1, [&] {
    const TIntSetting& setting = *static_cast<const TIntSetting*>(closure);
    TPythonConnectionPool& pool = PoolOf(self);
    // Remembered so that assigning the present value again leaves the existing pools, and their
    // idle connections, alone.
    const int32_t before = pool.*setting.Field;
    (pool.*setting.Set)(SettingValue(self, value, setting));
    if (pool.*setting.Field != before) SettingChanged(self, pool);
    return 0;
  });
}

PyObject* GetValidate(PyObject* self, void*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr),
                 [&] { return Py_NewRef(PoolOf(self).Validate ? Py_True : Py_False); });
}
int SetValidateAttr(PyObject* self, PyObject* value, void*) noexcept {
  return PyGuard(Failure, -1, [&] {
    TPythonConnectionPool& pool = PoolOf(self);
    // The type check comes before the comparison, so a wrong type raises whatever the current
    // setting is.
    const bool validate = SwitchValue(self, value, "validate");
    if (validate == pool.Validate) return 0;
    pool.SetValidate(validate);
    SettingChanged(self, pool);
    return 0;
  });
}

PyObject* GetEnabled(PyObject* self, void*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPythonConnectionPooling* pooling = AsPool(self)->Pooling;
    return Py_NewRef(pooling && pooling->Enabled ? Py_True : Py_False);
  });
}
int SetEnabledAttr(PyObject* self, PyObject* value, void*) noexcept {
  return PyGuard(Failure, -1, [&] {
    TPythonConnectionPooling* pooling = AsPool(self)->Pooling;
    bool enabled = SwitchValue(self, value, "enabled");
    if (!pooling) throw EPythonError(PyExc_TypeError, "connection_pool object has no pooling state");
    // The flag must be stored before the release: ReleaseOutdated reads it, and with a null
    // argument it would retire nothing while pooling still counted as enabled.
    pooling->Enabled = enabled;
    // Switched off, the pools let go of every file they hold.
    if (!enabled) pooling->ReleaseOutdated(nullptr);
    return 0;
  });
}

std::string Address(PyObject* self) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<void*>(self));
  return text;
}

PyObject* ViewRepr(PyObject* self) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    // PoolOf may add the entry, so printing a view of an unused id shows the defaults.
    const TPythonConnectionPool& pool = PoolOf(self);
    std::string repr = "<connection_pool object at " + Address(self) + "; size = " +
                       std::to_string(pool.MinPoolSize) + ", max_connections = " + std::to_string(pool.MaxPoolSize) +
                       ", lifetime = " + std::to_string(pool.ConnectionLifeTime) + ">";
    return PyCheck(PyUnicode_FromString(repr.c_str()));
  });
}

PyObject* PoolingRepr(PyObject* self) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    // PoolOf throws when there is no pooling state, which is why Pooling can be dereferenced below
    // without a check.
    const TPythonConnectionPool& pool = PoolOf(self);
    std::string repr = "<connection_pool object at " + Address(self) +
                       "; enabled=" + (AsPool(self)->Pooling->Enabled ? "True" : "False") +
                       ", size = " + std::to_string(pool.MinPoolSize) +
                       ", max_connections = " + std::to_string(pool.MaxPoolSize) +
                       ", lifetime = " + std::to_string(pool.ConnectionLifeTime) +
                       ", validate = " + (pool.Validate ? "True" : "False") + ">";
    return PyCheck(PyUnicode_FromString(repr.c_str()));
  });
}

// Views come only from indexing `connection_pool`.
PyObject* ViewNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  PyErr_Format(PyExc_TypeError, "cannot create '%s' instances: index connection_pool instead", type->tp_name);
  return nullptr;
}

void ViewDealloc(PyObject* self) noexcept {
  TPyConnectionPoolObject* object = AsPool(self);
  // The state belongs to the owner, so the pointer is only cleared, not deleted. Dropping Owner
  // may free the owner and that state with it.
  object->Pooling = nullptr;
  Py_CLEAR(object->Owner);
  Py_TYPE(self)->tp_free(self);
}

PyObject* PoolingNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  TPyConnectionPoolObject* object = AsPool(self);
  object->PoolId = 0;
  // Set before the state is built: if its constructor throws, Py_DECREF below runs PoolingDealloc,
  // which deletes this pointer, and deleting null does nothing.
  object->Pooling = nullptr;
  object->Owner = nullptr;
  bool ok = PyGuard(Failure, false, [&] {
    object->Pooling = new TPythonConnectionPooling();
    object->Pooling->Self = self;
    return true;
  });
  if (!ok) {
    Py_DECREF(self);
    return nullptr;
  }
  return self;
}

void PoolingDealloc(PyObject* self) noexcept {
  PyDeallocGuard(self, [&] {
    TPyConnectionPoolObject* object = AsPool(self);
    // Each view holds a reference to this object, so no view can still be using the state when it
    // is deleted.
    delete object->Pooling;
    object->Pooling = nullptr;
  });
  Py_TYPE(self)->tp_free(self);
}

// connection_pool[n]: a view of pool n (ids must fit in 32 bits).
PyObject* PoolItem(PyObject* self, Py_ssize_t index) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    // Checked here because PoolOf later narrows the id to 32 bits; a wider one would reach another
    // pool's settings.
    if (index < INT32_MIN || index > INT32_MAX) throw EPythonError(PyExc_IndexError, "pool id out of range");
    PyTypeObject* viewType = ModuleTypeInstance->ConnectionPoolType().Type();
    PyObject* view = PyCheck(viewType->tp_alloc(viewType, 0));
    TPyConnectionPoolObject* object = AsPool(view);
    object->PoolId = static_cast<long>(index);
    object->Pooling = AsPool(self)->Pooling;
    // This strong reference keeps the borrowed Pooling pointer valid: in `p = connection_pool[5]`,
    // p goes on working even if it outlives every other reference to the indexed object.
    object->Owner = Py_NewRef(self);
    return view;
  });
}

void AddPoolAttributes(TPythonObjectType& type) {
  // T_LONG must match the C type of PoolId. The id is read-only, so a view stays with the pool it
  // was indexed for.
  type.AddMember("id", T_LONG, offsetof(TPyConnectionPoolObject, PoolId), READONLY, DocString(TDoc::PoolIdAttr));
  type.AddGetSet("min_size", GetIntSetting, SetIntSetting, DocString(TDoc::PoolMinSize), &MinSizeSetting);
  type.AddGetSet("max_size", GetIntSetting, SetIntSetting, DocString(TDoc::PoolMaxSize), &MaxSizeSetting);
  type.AddGetSet("lifetime", GetIntSetting, SetIntSetting, DocString(TDoc::PoolLifetime), &LifetimeSetting);
  type.AddGetSet("validate", GetValidate, SetValidateAttr, DocString(TDoc::PoolValidate));
}

}  // namespace

TPythonConnectionPoolType::TPythonConnectionPoolType()
    : TPythonSequenceType("connection_pool", sizeof(TPyConnectionPoolObject), DocString(TDoc::PoolClass)) {
  AddPoolAttributes(*this);
  FType->tp_new = ViewNew;
  FType->tp_dealloc = ViewDealloc;
  FType->tp_repr = ViewRepr;
}

// Instances of this type own the pooling state where views borrow it, hence their own creation and
// deallocation slots.
TPythonConnectionPoolingType::TPythonConnectionPoolingType() {
  AddGetSet("enabled", GetEnabled, SetEnabledAttr, DocString(TDoc::PoolEnabled));
  FSequence.sq_item = PoolItem;
  // The Python type keeps a pointer to this member, so this object must live as long as the type
  // is used.
  FType->tp_as_sequence = &FSequence;
  FType->tp_new = PoolingNew;
  FType->tp_dealloc = PoolingDealloc;
  FType->tp_repr = PoolingRepr;
}
