// A storage area of the service reached through upload tickets: the ticket in hand (renewed from its provider
// when it has no expiry or has expired) and the existence check of stored objects. The uploads put files
// through it.
#pragma once
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <functional>
#include <string>

class S3Storage {
public:
    struct UploadTicket {
        std::string url;          // where files are posted
        int64_t max_size = 0;     // largest accepted file in bytes; 0 when not given
        std::string prefix;       // in front of every object key
        boost::posix_time::ptime expires; // not-a-date-time: renew before every use
        boost::property_tree::ptree params; // form fields posted with every file
        std::string read_url;     // where objects are read; empty: url + prefix
    };
    using TicketProvider = std::function<UploadTicket()>;
    using UrlChecker = std::function<bool(const std::string&)>;

    explicit S3Storage(TicketProvider provider, UrlChecker checker = {});

    // The ticket to use now, renewed first when needed.
    const UploadTicket& ticket();
    // read_url + key, or url + prefix + key without a read URL.
    std::string readUrl(const std::string& key);
    // Through the URL checker when there is one, else an unsigned HEAD; a forbidden answer counts as missing.
    bool Exists(const std::string& key);

private:
    TicketProvider provider_;
    UrlChecker checker_;
    UploadTicket ticket_;
};
