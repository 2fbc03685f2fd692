// Anchors the support library; the helpers are header templates.
#include "support/run_until_done.h"
