// Compiled with the server's include directories, this must succeed: the base libraries' headers and
// the wire declarations stay reachable.
#include "base/wire.h"
#include "protocol/home.h"
