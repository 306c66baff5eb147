// Compiled with the server's include directories, this must fail: a program built on the base
// libraries does not see the client runtime's headers.
#include "manager/global_manager.h"
