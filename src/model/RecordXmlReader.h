// The XML record reader under the record files: Boost's XML input archive, with the header and the closing
// root tag read by calls that may throw (Boost 1.74 checks the closing tag in its destructor, so a file cut
// just before it would end the process), and with the names of the top-level elements checked too (Boost
// checks only nested ones). Include only in .cpp files: it brings in Boost's XML archives. The members that
// need the grammar are defined in RecordXmlReader_implementation.h and instantiated with each reader.
#pragma once
#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/xml_archive_exception.hpp>
#include <boost/archive/xml_iarchive.hpp>

#include <boost/serialization/collection_size_type.hpp>

#include <cstddef>
#include <cstring>
#include <ios>
#include <type_traits>
#include <istream>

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

    bool withHeader_;
    std::size_t maxItems_ = 0;
    unsigned int depth_ = 0;
};

// The reader of the plain record files.
class record_xml_iarchive : public checked_xml_iarchive_impl<record_xml_iarchive> {
public:
    record_xml_iarchive(std::istream& is, unsigned int flags)
        : checked_xml_iarchive_impl<record_xml_iarchive>(is, flags)
    {}
};

} // namespace Kestrion
