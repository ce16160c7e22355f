// Moved to vm/cpu/access.h; this forward goes once its users include that.
#pragma once

#include "vm/cpu/access.h"
