#pragma once

// An errno value's text is fd/error_text.h's, where the simulator and the file writer reach it
// too; the link's files may include it by this name.
#include "fd/error_text.h"
