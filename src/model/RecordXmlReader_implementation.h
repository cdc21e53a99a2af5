// Out-of-line members of checked_xml_iarchive_impl; included by the .cpp file that instantiates a reader.
#pragma once
#include "model/RecordXmlReader.h"

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_xml_grammar.hpp>
#include <boost/archive/impl/basic_xml_iarchive.ipp>
#include <boost/archive/impl/xml_iarchive_impl.ipp>

namespace Kestrion {

// Boost's own check of a closing tag reads past the end of the expected name when the file's name is longer: it is
// off, and every name is compared here (matchName).
template <class Archive>
checked_xml_iarchive_impl<Archive>::checked_xml_iarchive_impl(std::istream& is, unsigned int flags)
    : base(is, flags | boost::archive::no_header | boost::archive::no_xml_tag_checking),
      withHeader_((flags & boost::archive::no_header) == 0)
{
    if (withHeader_) this->init();
    maxItems_ = remainingBytes(is) / kMinItemBytes;
}

template <class Archive>
void checked_xml_iarchive_impl<Archive>::windup()
{
    if (!withHeader_) return;
    if (!this->gimpl->windup(this->is))
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
}

template <class Archive>
void checked_xml_iarchive_impl<Archive>::matchName(const char* name) const
{
    if (this->gimpl->rv.object_name != name)
        boost::serialization::throw_exception(boost::archive::xml_archive_exception(
            boost::archive::xml_archive_exception::xml_archive_tag_mismatch, name));
}

template <class Archive>
void checked_xml_iarchive_impl<Archive>::load_start(const char* name)
{
    this->boost::archive::basic_xml_iarchive<Archive>::load_start(name);
    if (name) matchName(name);
}

template <class Archive>
void checked_xml_iarchive_impl<Archive>::load_end(const char* name)
{
    this->boost::archive::basic_xml_iarchive<Archive>::load_end(name);
    if (name) matchName(name);
}

} // namespace Kestrion

// Instantiates a reader class and the Boost templates under it.
#define KESTRION_INSTANTIATE_XML_READER(Reader)                                                                        \
    template class boost::archive::basic_xml_iarchive<Reader>;                                                         \
    template class boost::archive::xml_iarchive_impl<Reader>;                                                          \
    template class boost::archive::detail::archive_serializer_map<Reader>;                                             \
    template class Kestrion::checked_xml_iarchive_impl<Reader>
