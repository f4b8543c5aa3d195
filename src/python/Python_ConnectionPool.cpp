#include "python/Python_ConnectionPool.h"

#include <cstdio>

#include "python/Python_Consts.h"
#include "python/Python_Module.h"
#include "python/Python_Types.h"

// --- Pooling state ---------------------------------------------------------------

void TPythonConnectionPool::SetMinSize(int32_t value) {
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

TPythonConnectionPooling::TPythonConnectionPooling() { GetPool(0); }

TPythonConnectionPool* TPythonConnectionPooling::FindPool(int32_t poolId) {
  for (TPythonConnectionPool& pool : FPools)
    if (pool.PoolId == poolId) return &pool;
  return nullptr;
}

TPythonConnectionPool& TPythonConnectionPooling::GetPool(int32_t poolId) {
  if (TPythonConnectionPool* pool = FindPool(poolId)) return *pool;
  const TPythonConnectionPool defaults(0);
  return AddPool(poolId, defaults.MinPoolSize, defaults.MaxPoolSize, defaults.ConnectionLifeTime, defaults.Validate);
}

TPythonConnectionPool& TPythonConnectionPooling::AddPool(int32_t poolId, int32_t minSize, int32_t maxSize,
                                                         int32_t lifetime, bool validate) {
  TPythonConnectionPool& pool = FPools.emplace_back(poolId);
  pool.SetMinSize(minSize);
  pool.SetMaxSize(maxSize);
  pool.SetLifetime(lifetime);
  pool.SetValidate(validate);
  return pool;
}

TPythonConnectionPooling* ModulePooling() {
  if (!ModuleInstance || !ModuleInstance->ConnectionPool()) return nullptr;
  return reinterpret_cast<TPyConnectionPoolObject*>(ModuleInstance->ConnectionPool())->Pooling;
}

// --- Manager class ----------------------------------------------------------------

namespace {
int32_t PythonPoolManagerIndex = -1;
}

int32_t TPythonConnectionPoolManagerClass::GetPoolManagerIndex() const { return PythonPoolManagerIndex; }
void TPythonConnectionPoolManagerClass::SetPoolManagerIndex(int32_t index) const { PythonPoolManagerIndex = index; }

// --- Python entries -----------------------------------------------------------------

namespace {

constexpr const char* Failure = "OperationalError";

TPyConnectionPoolObject* AsPool(PyObject* self) { return reinterpret_cast<TPyConnectionPoolObject*>(self); }

TPythonConnectionPool& PoolOf(PyObject* self) {
  TPyConnectionPoolObject* object = AsPool(self);
  if (!object->Pooling) throw EPythonError(PyExc_TypeError, "connection_pool object has no pooling state");
  // Views are made only for ids that fit (see PoolItem); the object itself
  // shows pool 0.
  return object->Pooling->GetPool(static_cast<int32_t>(object->PoolId));
}

// A size or lifetime: an int (not a bool) within 32 bits; outside them the
// setter's own message, as for a negative value.
int32_t SettingValue(PyObject* value, const char* invalid) {
  if (!value || GetPythonKind(value) != ptLong) RaiseProgrammingError("invalid param type");
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (v == -1 && PyErr_Occurred()) throw EPythonErrorSet();
  if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) throw Exception(invalid);
  return static_cast<int32_t>(v);
}

bool SwitchValue(PyObject* value) {
  if (!value || GetPythonKind(value) != ptBool) RaiseProgrammingError("invalid param type");
  return value == Py_True;
}

// The three integer settings, each reached through its getset closure.
struct TIntSetting {
  int32_t TPythonConnectionPool::*Field;
  void (TPythonConnectionPool::*Set)(int32_t);
  const char* Invalid;
};
TIntSetting MinSizeSetting{&TPythonConnectionPool::MinPoolSize, &TPythonConnectionPool::SetMinSize,
                           "Invalid pool size"};
TIntSetting MaxSizeSetting{&TPythonConnectionPool::MaxPoolSize, &TPythonConnectionPool::SetMaxSize, "Invalid value"};
TIntSetting LifetimeSetting{&TPythonConnectionPool::ConnectionLifeTime, &TPythonConnectionPool::SetLifetime,
                            "Invalid connection lifetime"};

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
    (pool.*setting.Set)(SettingValue(value, setting.Invalid));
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
    pool.SetValidate(SwitchValue(value));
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
    bool enabled = SwitchValue(value);
    if (!pooling) throw EPythonError(PyExc_TypeError, "connection_pool object has no pooling state");
    pooling->Enabled = enabled;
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
    const TPythonConnectionPool& pool = PoolOf(self);
    std::string repr = "<connection_pool object at " + Address(self) + "; size = " +
                       std::to_string(pool.MinPoolSize) + ", max_connections = " + std::to_string(pool.MaxPoolSize) +
                       ", lifetime = " + std::to_string(pool.ConnectionLifeTime) + ">";
    return PyCheck(PyUnicode_FromString(repr.c_str()));
  });
}

PyObject* PoolingRepr(PyObject* self) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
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
  object->Pooling = nullptr;
  Py_CLEAR(object->Owner);
  Py_TYPE(self)->tp_free(self);
}

PyObject* PoolingNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  TPyConnectionPoolObject* object = AsPool(self);
  object->PoolId = 0;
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
    delete object->Pooling;
    object->Pooling = nullptr;
  });
  Py_TYPE(self)->tp_free(self);
}

// connection_pool[n]: a view of pool n (ids must fit in 32 bits).
PyObject* PoolItem(PyObject* self, Py_ssize_t index) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    if (index < INT32_MIN || index > INT32_MAX) throw EPythonError(PyExc_IndexError, "pool id out of range");
    PyTypeObject* viewType = ModuleTypeInstance->ConnectionPoolType().Type();
    PyObject* view = PyCheck(viewType->tp_alloc(viewType, 0));
    TPyConnectionPoolObject* object = AsPool(view);
    object->PoolId = static_cast<long>(index);
    object->Pooling = AsPool(self)->Pooling;
    object->Owner = Py_NewRef(self);
    return view;
  });
}

void AddPoolAttributes(TPythonObjectType& type) {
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

TPythonConnectionPoolingType::TPythonConnectionPoolingType() {
  AddGetSet("enabled", GetEnabled, SetEnabledAttr, DocString(TDoc::PoolEnabled));
  FSequence.sq_item = PoolItem;
  FType->tp_as_sequence = &FSequence;
  FType->tp_new = PoolingNew;
  FType->tp_dealloc = PoolingDealloc;
  FType->tp_repr = PoolingRepr;
}
