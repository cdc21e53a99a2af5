// The archives of client messages: property-tree archives that write no class information and, on reading,
// skip members whose element is absent or holds "null".
#pragma once
#include "model/ptree_iarchive.h"
#include "model/ptree_oarchive.h"

namespace Kestrion::Messaging {

constexpr unsigned int kArchiveFlags = ptree_archive::no_attributes | ptree_archive::skip_absent;

class OutArchive : public ptree_oarchive_impl<OutArchive> {
public:
    explicit OutArchive(boost::property_tree::ptree& tree) : ptree_oarchive_impl<OutArchive>(tree, kArchiveFlags) {}
};

class InArchive : public ptree_iarchive_impl<InArchive> {
public:
    explicit InArchive(const boost::property_tree::ptree& tree) : ptree_iarchive_impl<InArchive>(tree, kArchiveFlags)
    {}
};

} // namespace Kestrion::Messaging
