// The record files of the tracking records (signed) and the lists without a record type of their own.
#include "model/ActivityData.h"
#include "model/ScreenData.h"
#include "model/TrackedActivity.h"
#include "storage/StorageIO_implementation.h"
#include "storage/StorageFiles_implementation.h"

#include <boost/property_tree/ptree.hpp>

namespace Kestrion {

template class IO<ActivityData>;
template class IO<ApplicationData>;
template class IO<UrlData>;
template class IO<ScreenData>;
template class IO<FullScreenData>;
template class IO<TrackedActivity>;
template class IO<unsigned int>;

#define KESTRION_STORED_LIST(Type)                                                                                     \
    template bool Storage::Save<std::list<Type>>(const std::string&, const std::list<Type>&, const std::string&);      \
    template bool Storage::Load<std::list<Type>>(const std::string&, std::list<Type>&, const std::string&)
KESTRION_STORED_LIST(ActivityData);
KESTRION_STORED_LIST(ApplicationData);
KESTRION_STORED_LIST(UrlData);
KESTRION_STORED_LIST(ScreenData);
KESTRION_STORED_LIST(FullScreenData);
KESTRION_STORED_LIST(TrackedActivity);
KESTRION_STORED_LIST(unsigned int);
#undef KESTRION_STORED_LIST

template bool Storage::Save<boost::property_tree::ptree>(const std::string&, const boost::property_tree::ptree&,
                                                         const std::string&);
template bool Storage::Load<boost::property_tree::ptree>(const std::string&, boost::property_tree::ptree&,
                                                         const std::string&);

} // namespace Kestrion
