#include "server/S3Storage.h"

#include "core/Clock.h"
#include "core/Exception.h"
#include "server/NetworkAccess.h"

S3Storage::S3Storage(TicketProvider provider, UrlChecker checker)
    : provider_(std::move(provider)), checker_(std::move(checker)) {}

const S3Storage::UploadTicket& S3Storage::ticket() {
    if (ticket_.expires.is_special() || ticket_.expires <= Kestrion::Clock::Now()) ticket_ = provider_();
    return ticket_;
}

std::string S3Storage::readUrl(const std::string& key) {
    const UploadTicket& current = ticket();
    return current.read_url.empty() ? current.url + current.prefix + key : current.read_url + key;
}

bool S3Storage::Exists(const std::string& key) {
    const std::string url = readUrl(key);
    try {
        if (checker_) return checker_(url);
        return NetworkAccess::HEADWithoutCredentials(url, boost::property_tree::ptree());
    } catch (const Exception::ForbiddenError&) {
        return false;
    }
}
