// Definitions of IO<Type>. Include in the .cpp file that instantiates IO for a family of record types
// (`template class Kestrion::IO<Record>;`), after the records' own headers.
#pragma once
#include "core/DataUtil.h"
#include "core/Log.h"
#include "model/RecordXmlReader.h"
#include "model/SignedArchive.h"
#include "model/serialization/ContainerSerialization.h"
#include "storage/SigningSeed.h"
#include "storage/StorageIO.h"

#include <boost/archive/xml_oarchive.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/nvp.hpp>

#include <istream>
#include <ostream>

namespace Kestrion::storage_io {

template <class Type, class Value>
void read(Value& value, std::istream& input)
{
    if constexpr (storage_format<Type>::value == StorageFormat::SignedXml) {
        signed_iarchive archive(input, ArchiveSigningSeed(), 0);
        archive >> boost::serialization::make_nvp("items", value);
        FinalizeArchive(archive);
    } else {
        record_xml_iarchive archive(input, 0);
        archive >> boost::serialization::make_nvp("items", value);
        archive.windup();
    }
}

template <class Type, class Value>
void write(const Value& value, std::ostream& output)
{
    if constexpr (storage_format<Type>::value == StorageFormat::SignedXml) {
        signed_oarchive archive(output, ArchiveSigningSeed(), 0);
        archive << boost::serialization::make_nvp("items", value);
        FinalizeArchive(archive);
    } else {
        boost::archive::xml_oarchive archive(output, 0);
        archive << boost::serialization::make_nvp("items", value);
    }
}

} // namespace Kestrion::storage_io

namespace Kestrion {

template <class Type>
void IO<Type>::Read(Type& value, std::istream& input)
{
    storage_io::read<Type>(value, input);
}

template <class Type>
void IO<Type>::Write(const Type& value, std::ostream& output)
{
    storage_io::write<Type>(value, output);
}

template <class Type>
void IO<Type>::Read(std::list<Type>& list, std::istream& input)
{
    storage_io::read<Type>(list, input);
    LOG_DEBUG("Read " << Name() << " " << list.size() << " records");
}

template <class Type>
void IO<Type>::Write(const std::list<Type>& list, std::ostream& output)
{
    storage_io::write<Type>(list, output);
    LOG_DEBUG("Wrote " << Name() << " " << list.size() << " records");
}

} // namespace Kestrion
