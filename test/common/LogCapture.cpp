// Anchors the shared test helpers in their own library.
#include "common/LogCapture.h"
