// A storage area of the service reached through upload tickets. The API hands out a ticket (a form-POST target,
// ready-made form fields, a key prefix, a size limit, an optional read URL and an expiry); files are posted to
// the ticket's URL as multipart forms without API credentials. One ticket serves until its expiry; the provider
// is asked for the next one when there is none or it has expired.
//
// Holds no lock: one thread at a time uses an instance.
#pragma once
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

class S3Storage {
public:
    struct UploadTicket {
        std::string url; // where files are posted; also the base of object URLs
        int64_t max_size = 0; // largest accepted file in bytes; 0 when the reply gives none
        std::string prefix; // in front of every object key
        boost::posix_time::ptime expires; // not-a-date-time: renew before every use
        boost::property_tree::ptree params; // form fields posted with every file, in the reply's order
        std::string read_url; // where objects are read; empty: url + prefix
    };
    using TicketProvider = std::function<UploadTicket()>;
    using UrlChecker = std::function<bool(const std::string&)>;

    explicit S3Storage(TicketProvider provider, UrlChecker checker = {});

    // Renewing operations: each asks the provider first when the ticket is missing or expired; a provider
    // failure reaches the caller and leaves the held ticket as it was.

    // Posts length bytes of the stream as the object prefix + key; the reply body is not used. A refusal of the
    // storage (403) drops the held ticket, so the next renewing operation asks for a new one, and throws
    // Exception::ConflictError with the storage's error code and message (tag_s3_error_code,
    // tag_s3_error_message; "unknown" when the body has none) and the 403 nested; other failures unchanged.
    void UploadFile(const std::string& key, std::istream& input, std::streamoff length);
    // Through the URL checker when there is one, else an unsigned HEAD; 403 and 404 count as missing.
    bool Exists(const std::string& key);
    // True when the size is within the ticket's limit; a ticket without a limit accepts every size.
    bool FitsSizeLimit(int64_t size);
    // The ticket's limit; 0 when it has none.
    int64_t MaxSize();

    // On the ticket as held, without renewing.
    std::string FullKey(const std::string& key) const; // prefix + key
    std::string ObjectUrl(const std::string& key) const; // url + prefix + key
    std::string ReadUrl(const std::string& key) const; // read_url + key, else ObjectUrl

    // The ticket as held.
    const UploadTicket& ticket() const { return ticket_; }

private:
    void refreshTicket();

    UploadTicket ticket_;
    TicketProvider provider_;
    UrlChecker checker_;
};
