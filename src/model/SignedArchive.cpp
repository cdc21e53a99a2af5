#include "model/SignedArchive.h"

#include "core/DataUtil.h"

#include "model/RecordXmlReader_implementation.h"

#include <boost/archive/impl/basic_xml_oarchive.ipp>
#include <boost/archive/impl/xml_oarchive_impl.ipp>

KESTRION_INSTANTIATE_XML_READER(Kestrion::signed_iarchive);

namespace boost::archive {
template class basic_xml_oarchive<Kestrion::signed_oarchive>;
template class xml_oarchive_impl<Kestrion::signed_oarchive>;
template class detail::archive_serializer_map<Kestrion::signed_oarchive>;
} // namespace boost::archive

namespace Kestrion {

std::string archive_digest::digest() const
{
    if (!hashed_) return std::string();
    boost::uuids::detail::sha1 copy = hasher_;
    boost::uuids::detail::sha1::digest_type words;
    copy.get_digest(words);
    return Utility::DigestToHex(words);
}

void signed_iarchive::FinalizeRead()
{
    if (digest_.finalized) BOOST_THROW_EXCEPTION(Exception::MultipleReadFinalize());
    digest_.finalized = true;
    std::string stored;
    try {
        *this >> boost::serialization::make_nvp("sha1", stored);
    } catch (const std::exception&) {
        BOOST_THROW_EXCEPTION(Exception::SignatureMissing());
    }
    if (stored != digest_.digest()) BOOST_THROW_EXCEPTION(Exception::SignatureMismatch());
    windup();
}

void signed_oarchive::FinalizeWrite()
{
    if (digest_.finalized) BOOST_THROW_EXCEPTION(Exception::MultipleWriteFinalize());
    digest_.finalized = true;
    const std::string text = digest_.digest();
    *this << boost::serialization::make_nvp("sha1", text);
}

} // namespace Kestrion
