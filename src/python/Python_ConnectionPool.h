// The `connection_pool` object: the pooling switch and the settings of the
// pools that connections name by their PoolId.
//
// The module's `connection_pool` object owns the pooling state (the switch
// `enabled` and one settings item per pool id, pool 0 made at once) and
// shows pool 0; `connection_pool[n]` is a view of pool n that holds a
// reference to the `connection_pool` object it came from. Settings items
// are made on first touch and never removed. The pool machinery itself
// (manager, pools, validation thread) is the provider's; connections reach
// it through TPythonConnectionPoolManager.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <deque>

#include "provider/CRConnectionPool.h"
#include "python/Python_Classes.h"

// One pool's settings.
class TPythonConnectionPool {
public:
  explicit TPythonConnectionPool(int32_t poolId) : PoolId(poolId) {}

  // A negative value raises "Invalid pool size", "Invalid value" and
  // "Invalid connection lifetime" respectively. The sizes are not compared:
  // either may be set first. Where min_size is above max_size the pool
  // acts on max_size: it never holds more connections than that, so it
  // keeps them all.
  void SetMinSize(int32_t value);
  void SetMaxSize(int32_t value);
  void SetLifetime(int32_t value);
  void SetValidate(bool value) { Validate = value; }
  // Whether a pool of the manager was made by these settings.
  bool Describes(const TCRConnectionParameters& parameters) const;

  int32_t PoolId;
  int32_t MinPoolSize = 0;
  int32_t MaxPoolSize = 100;
  int32_t ConnectionLifeTime = 0;  // milliseconds
  bool Validate = false;
};

// The pooling state behind the module's `connection_pool` object.
class TPythonConnectionPooling : public TPythonObject {
public:
  TPythonConnectionPooling();

  TPythonConnectionPool* FindPool(int32_t poolId);
  // FindPool, or a new pool with the defaults.
  TPythonConnectionPool& GetPool(int32_t poolId);
  TPythonConnectionPool& AddPool(int32_t poolId, int32_t minSize, int32_t maxSize, int32_t lifetime, bool validate);
  // Pools of the manager that no request reaches any more let go of their
  // connections at once (idle ones now, taken ones when they come back):
  // every pool when pooling is off, else those of the changed settings'
  // pool id made by other settings.
  void ReleaseOutdated(const TPythonConnectionPool* changed);

  bool Enabled = false;

private:
  std::deque<TPythonConnectionPool> FPools;  // stable addresses
};

// Both Python types share this layout. The `connection_pool` object owns
// Pooling and has no Owner; a view borrows Pooling from Owner, to which it
// holds a reference.
struct TPyConnectionPoolObject {
  PyObject_HEAD
  long PoolId;
  TPythonConnectionPooling* Pooling;
  PyObject* Owner;
};

// The type of pool views: made only by indexing `connection_pool`.
class TPythonConnectionPoolType : public TPythonSequenceType {
public:
  TPythonConnectionPoolType();
};

// The type of the `connection_pool` object.
class TPythonConnectionPoolingType : public TPythonConnectionPoolType {
public:
  TPythonConnectionPoolingType();
};

// The manager class of Python connections: its pools never create
// connections (an idle one or nil).
class TPythonConnectionPoolManagerClass : public TCRConnectionPoolManagerClass {
public:
  using TCRConnectionPoolManagerClass::TCRConnectionPoolManagerClass;
  int32_t GetPoolManagerIndex() const override;
  void SetPoolManagerIndex(int32_t index) const override;
};

class TPythonConnectionPoolManager : public TCROverflowConnectionPoolManager {
  ACCESS_CLASS_WITH(TPythonConnectionPoolManager, TCROverflowConnectionPoolManager, TPythonConnectionPoolManagerClass)
};

// The pooling state of the newest module object; null when none is alive.
TPythonConnectionPooling* ModulePooling();
