// Makes the registry's "ecmascript" prototype without exposing V8 headers.
#pragma once

#include "tavrix/Factory.h"

namespace tavrix {

// A new V8DataModel prototype (no context, no interpreter), owned by the caller.
DataModel* newV8DataModelPrototype();

}  // namespace tavrix
