// The component factory: registries of implementation classes and factories that build them.
#pragma once
#include "platform/factory/Component.h"
#include "platform/factory/ComponentMetadata.h"
#include "platform/factory/Errors.h"
#include "platform/factory/Factory.h"
#include "platform/factory/Metadata.h"
#include "platform/factory/Registry.h"
