// Everything a record's serialize function needs, for the signed and the plain XML archives alike.
//
//   template <class Archive>
//   void serialize(Archive& ar, const unsigned int version) {
//       ar & boost::serialization::make_nvp("project_id", project_id);
//       if (version >= 2) ar & boost::serialization::make_nvp("task_id", task_id);
//   }
//   ...
//   BOOST_CLASS_VERSION(Kestrion::ActivityData, 4)
//
// Rules of the stored schemas:
// - pass every stored member with `&` and a name-value pair: the signed archive digests what passes `&` and
//   nothing that passes `<<`/`>>`;
// - one serialize for both directions; a member added by class version N is read and written under
//   `version >= N`, so an older file reads with the member at the record's default;
// - saving always writes the current class version (BOOST_CLASS_VERSION, outside every namespace);
// - enumerations are stored as their int value (Boost does this by itself).
#pragma once
#include "model/serialization/ContainerSerialization.h"
#include "model/serialization/TimeSerialization.h"

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/version.hpp>
