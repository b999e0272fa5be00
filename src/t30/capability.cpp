#include "t30/capability.h"

SessionRecord Session;
