// Serialization of the standard containers, texts and optional values that records hold. The XML archives
// store a collection as "count", "item_version" (for library versions above 3) and one "item" per element.
#pragma once
// Boost 1.74 list.hpp uses library_version_type without including it.
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/optional.hpp>
#include <boost/serialization/set.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
