// Request and Response are plain records; this file gives the package its
// library target.
#include "engine/provider/request.h"
