#include "server/S3Storage.h"

#include "core/Clock.h"
#include "core/Exception.h"
#include "server/NetworkAccess.h"

#include <boost/date_time/posix_time/posix_time.hpp>

S3Storage::S3Storage(TicketProvider provider, UrlChecker checker)
    : provider_(std::move(provider)), checker_(std::move(checker))
{}

void S3Storage::refreshTicket()
{
    const boost::posix_time::ptime now = Kestrion::Clock::NowSeconds();
    if (!ticket_.expires.is_not_a_date_time() && !(ticket_.expires < now)) return;
    UploadTicket fresh = provider_(); // a throw leaves the held ticket in place
    ticket_ = std::move(fresh);
}

void S3Storage::UploadFile(const std::string& key, std::istream& input, std::streamoff length)
{
    refreshTicket();
    boost::property_tree::ptree fields = ticket_.params;
    fields.put_child(boost::property_tree::ptree::path_type("key", '\0'), boost::property_tree::ptree(FullKey(key)));
    try {
        NetworkAccess::POST(NetworkAccess::NullCredentials::Instance(), ticket_.url, fields, "file", input, length);
    } catch (const Exception::BadResponseError&) {
        // Stored: the reply body is not used, so one that does not parse changes nothing.
    } catch (const Exception::ForbiddenError& refused) {
        // The ticket may have been withdrawn before its expiry: the next upload asks for a new one.
        ticket_ = UploadTicket();
        std::string code = "unknown";
        std::string message = "unknown";
        if (const auto* body = boost::get_error_info<Exception::tag_api_ptree_content>(refused)) {
            code = body->get<std::string>("Error.Code", "unknown");
            message = body->get<std::string>("Error.Message", "unknown");
        }
        BOOST_THROW_EXCEPTION(Exception::ConflictError()
                              << Exception::tag_nested_exception(boost::copy_exception(refused))
                              << Exception::tag_s3_error_code(code) << Exception::tag_s3_error_message(message));
    }
}

bool S3Storage::Exists(const std::string& key)
{
    refreshTicket();
    const std::string url = ReadUrl(key);
    try {
        if (checker_) return checker_(url);
        return NetworkAccess::HEADWithoutCredentials(url, boost::property_tree::ptree());
    } catch (const Exception::ForbiddenError&) {
        return false;
    }
}

bool S3Storage::FitsSizeLimit(int64_t size)
{
    refreshTicket();
    return ticket_.max_size <= 0 || size <= ticket_.max_size;
}

int64_t S3Storage::MaxSize()
{
    refreshTicket();
    return ticket_.max_size;
}

std::string S3Storage::FullKey(const std::string& key) const { return ticket_.prefix + key; }

std::string S3Storage::ObjectUrl(const std::string& key) const { return ticket_.url + FullKey(key); }

std::string S3Storage::ReadUrl(const std::string& key) const
{
    return ticket_.read_url.empty() ? ObjectUrl(key) : ticket_.read_url + key;
}
