// The only exported function of the extension module.
#include "python/Python_Module.h"

PyMODINIT_FUNC PyInit_access(void) noexcept { return AccessModuleInit(); }
