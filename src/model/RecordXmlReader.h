// The XML record reader under the record files: Boost's XML input archive, with the header and the closing
// root tag read by calls that may throw (Boost 1.74 checks the closing tag in its destructor, so a file cut
// just before it would end the process), and with the name of every start and end tag compared with the one
// expected (Boost checks only nested end tags, and reads past the expected name when the file's is longer).
// Include only in .cpp files: it brings in Boost's XML archives. The members that need the grammar are defined
// in RecordXmlReader_implementation.h and instantiated with each reader.
#pragma once
#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/xml_archive_exception.hpp>
#include <boost/archive/xml_iarchive.hpp>

#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/nvp.hpp>

#include <cstddef>
#include <cstring>
#include <ios>
#include <type_traits>
#include <istream>
#include <list>
#include <vector>

namespace Kestrion {

// CRTP base of the record readers; Archive is the most derived reader.
template <class Archive>
class checked_xml_iarchive_impl : public boost::archive::xml_iarchive_impl<Archive> {
    using base = boost::archive::xml_iarchive_impl<Archive>;
    friend class boost::archive::basic_xml_iarchive<Archive>;

public:
    // Reads the closing root tag; throws archive_exception (input_stream_error) when it is not there.
    void windup();
    // Every primitive passes here; a collection's count is held to what the rest of the input can carry.
    template <class T>
    void load(T& t)
    {
        base::load(t);
        if constexpr (std::is_same_v<T, boost::serialization::collection_size_type>)
            if (static_cast<std::size_t>(t) > maxItems_)
                boost::serialization::throw_exception(
                    boost::archive::archive_exception(boost::archive::archive_exception::array_size_too_short));
    }

    // Reached through the element loader of basic_xml_iarchive; public for that reason only.
    void load_start(const char* name);
    void load_end(const char* name);

protected:
    // With flags 0 the header and the opening root element are read and checked here.
    checked_xml_iarchive_impl(std::istream& is, unsigned int flags);

private:
    // An element of a collection takes at least "<item>" and its end tag.
    static constexpr std::size_t kMinItemBytes = 13;

    static std::size_t remainingBytes(std::istream& is)
    {
        const auto here = is.tellg();
        if (here < 0) return std::size_t(1) << 24;
        is.seekg(0, std::ios::end);
        const auto end = is.tellg();
        is.seekg(here);
        return end > here ? static_cast<std::size_t>(end - here) : 0;
    }

    // Throws xml_archive_exception (xml_archive_tag_mismatch) unless the tag just read is named name.
    void matchName(const char* name) const;

    bool withHeader_;
    std::size_t maxItems_ = 0;
};

// Reads a list or vector one element at a time, in place of Boost's resize to the stored count: memory grows with
// the elements the input really holds, never with the count it claims.
template <class Archive, class Collection>
void load_elementwise(Archive& ar, Collection& items)
{
    boost::serialization::collection_size_type count;
    boost::serialization::item_version_type item_version(0);
    ar >> boost::serialization::make_nvp("count", count);
    const boost::serialization::library_version_type library(ar.get_library_version());
    if (boost::serialization::library_version_type(3) < library)
        ar >> boost::serialization::make_nvp("item_version", item_version);
    items.clear();
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        items.emplace_back();
        ar >> boost::serialization::make_nvp("item", items.back());
    }
}

// The reader of the plain record files.
class record_xml_iarchive : public checked_xml_iarchive_impl<record_xml_iarchive> {
public:
    record_xml_iarchive(std::istream& is, unsigned int flags)
        : checked_xml_iarchive_impl<record_xml_iarchive>(is, flags)
    {}
};

// Found by argument-dependent lookup ahead of Boost's own collection loaders (more specialised).
template <class U, class Allocator>
void serialize(record_xml_iarchive& ar, std::list<U, Allocator>& items, const unsigned int)
{
    load_elementwise(ar, items);
}
template <class U, class Allocator>
void serialize(record_xml_iarchive& ar, std::vector<U, Allocator>& items, const unsigned int)
{
    load_elementwise(ar, items);
}

} // namespace Kestrion
