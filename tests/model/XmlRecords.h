// Writes and reads records the way the store does its plain record files: Boost's XML writer and the store's
// checked reader, one value or a list named "items"; and the stored files of older record versions under
// tests/fixtures/model.
#pragma once
#include "model/RecordXmlReader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/nvp.hpp>

#include <fstream>
#include <list>
#include <sstream>
#include <stdexcept>
#include <string>

namespace xml_records {

template <class T>
std::string write(const T& value)
{
    std::ostringstream out;
    {
        boost::archive::xml_oarchive archive(out);
        archive << boost::serialization::make_nvp("items", value);
    }
    return out.str();
}

template <class T>
T read(const std::string& text, T value = T())
{
    std::istringstream in(text);
    Kestrion::record_xml_iarchive archive(in, 0);
    archive >> boost::serialization::make_nvp("items", value);
    archive.windup();
    return value;
}

template <class T>
std::list<T> readList(const std::string& text)
{
    return read<std::list<T>>(text);
}

template <class T>
std::list<T> roundTrip(const std::list<T>& items)
{
    return readList<T>(write(items));
}

inline std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(KESTRION_MODEL_FIXTURES) + "/" + name, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing fixture " + name);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text between <name> and </name> of the first such element, or "(absent)".
inline std::string element(const std::string& xml, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const auto start = xml.find(open);
    if (start == std::string::npos) {
        return "(absent)";
    }
    const auto end = xml.find("</" + name + ">", start);
    return xml.substr(start + open.size(), end - start - open.size());
}

inline bool has(const std::string& xml, const std::string& name)
{
    return xml.find("<" + name + ">") != std::string::npos || xml.find("<" + name + " ") != std::string::npos;
}

} // namespace xml_records
