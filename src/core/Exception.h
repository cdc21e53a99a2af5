// The error classes of the system and the details (tags) that ride on them.
//
// Raise:  BOOST_THROW_EXCEPTION(Exception::UnauthorizedError() << Exception::tag_http_result_code(401));
// Read:   if (const unsigned* code = boost::get_error_info<Exception::tag_http_result_code>(e)) ...
// Every class answers the generic std::exception text from what(); details live in the tags only, and
// boost::diagnostic_information(e) prints them all.
#pragma once
#include "core/StringUtil.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/throw_exception.hpp>

#include <exception>
#include <string>
#include <utility>

namespace Exception {

// Root of the tree. No members; every derivation below is virtual and public.
class Base : public virtual std::exception, public virtual boost::exception {
public:
    Base() = default;
    Base(const Base&) = default;
    ~Base() noexcept override = default;
};

// Declares one tag: Exception::<name> is the boost::error_info to attach and to read; its diagnostic line
// reads "[Exception::<name>*] = value".
#define KESTRION_EXCEPTION_TAG(name, type)                                                                             \
    namespace tag_types {                                                                                              \
    struct name;                                                                                                       \
    inline std::string error_info_name(const boost::error_info<name, type>&) { return "Exception::" #name "*"; }       \
    }                                                                                                                  \
    typedef boost::error_info<tag_types::name, type> name

KESTRION_EXCEPTION_TAG(tag_http_request_url, std::string);
KESTRION_EXCEPTION_TAG(tag_http_result_code, unsigned int);
KESTRION_EXCEPTION_TAG(tag_api_discard_request, bool);
KESTRION_EXCEPTION_TAG(tag_api_ptree_content, boost::property_tree::ptree);
KESTRION_EXCEPTION_TAG(tag_curl_result_code, unsigned int);
KESTRION_EXCEPTION_TAG(tag_curl_error_message, std::string);
KESTRION_EXCEPTION_TAG(tag_curl_transmission_detail, std::string);
KESTRION_EXCEPTION_TAG(tag_nested_exception, boost::exception_ptr);
// Looked up by the command queue's log line; nothing attaches it.
KESTRION_EXCEPTION_TAG(tag_what_message, std::string);

// A text tag that may carry a whole reply body or a part of it: its diagnostic line shows a bounded prefix (the tag
// keeps it all).
#define KESTRION_EXCEPTION_TEXT_TAG(name)                                                                              \
    KESTRION_EXCEPTION_TAG(name, std::string);                                                                         \
    namespace tag_types {                                                                                              \
    inline std::string to_string(const boost::error_info<name, std::string>& info)                                     \
    {                                                                                                                  \
        return "[Exception::" #name "*] = " + StringUtil::LoggedPrefix(info.value()) + "\n";                           \
    }                                                                                                                  \
    }

KESTRION_EXCEPTION_TEXT_TAG(tag_http_error_message);
KESTRION_EXCEPTION_TEXT_TAG(tag_user_error_message);
KESTRION_EXCEPTION_TEXT_TAG(tag_user_clickable_url);
KESTRION_EXCEPTION_TEXT_TAG(tag_api_content_type);
KESTRION_EXCEPTION_TEXT_TAG(tag_s3_error_code);
KESTRION_EXCEPTION_TEXT_TAG(tag_s3_error_message);

#undef KESTRION_EXCEPTION_TEXT_TAG
#undef KESTRION_EXCEPTION_TAG

#define KESTRION_EXCEPTION_CLASS(name, base)                                                                           \
    class name : public virtual base {                                                                                 \
    public:                                                                                                            \
        name() = default;                                                                                              \
        name(const name&) = default;                                                                                   \
        ~name() noexcept override = default;                                                                           \
    }

// Any answer that is an error; never raised itself.
KESTRION_EXCEPTION_CLASS(ServerError, Base);
// No HTTP answer was obtained.
KESTRION_EXCEPTION_CLASS(NetworkError, Base);
// The server took the connection and sent nothing back in time, or closed it without a reply: the service did not
// answer.
KESTRION_EXCEPTION_CLASS(NoAnswerError, NetworkError);
KESTRION_EXCEPTION_CLASS(NoPlatformError, Base);
KESTRION_EXCEPTION_CLASS(ReinitializationError, Base);
KESTRION_EXCEPTION_CLASS(StateOverride, Base);
KESTRION_EXCEPTION_CLASS(ConfigurationNotLoadedError, Base);
// The settings file exists but cannot be read: it is not overwritten, so the save did not happen.
KESTRION_EXCEPTION_CLASS(ConfigurationNotSavedError, Base);
// A file of the record store could not be replaced; the change it carried was undone.
KESTRION_EXCEPTION_CLASS(StorageNotSavedError, Base);
// The user profile is open in another process; it was not opened here.
KESTRION_EXCEPTION_CLASS(ProfileInUseError, Base);
KESTRION_EXCEPTION_CLASS(NoBackendError, Base);
KESTRION_EXCEPTION_CLASS(SignatureMismatch, Base);
KESTRION_EXCEPTION_CLASS(SignatureMissing, SignatureMismatch);
// Never raised itself; base of the two repeated-finalize errors.
KESTRION_EXCEPTION_CLASS(IncorrectFinalize, Base);
KESTRION_EXCEPTION_CLASS(MultipleReadFinalize, IncorrectFinalize);
KESTRION_EXCEPTION_CLASS(MultipleWriteFinalize, IncorrectFinalize);

// Failed answers, one class per status or family (see core/HttpError.h for the mapping).
KESTRION_EXCEPTION_CLASS(BadResponseError, ServerError); // 200/201/204 with a body that does not parse
KESTRION_EXCEPTION_CLASS(BadRequestError, ServerError); // 400
KESTRION_EXCEPTION_CLASS(UnauthorizedError, ServerError); // 401
KESTRION_EXCEPTION_CLASS(ForbiddenError, ServerError); // 403
KESTRION_EXCEPTION_CLASS(NotFoundError, ServerError); // 404
KESTRION_EXCEPTION_CLASS(ConflictError, ServerError); // 409
KESTRION_EXCEPTION_CLASS(GoneError, ServerError); // 410
KESTRION_EXCEPTION_CLASS(NotModifiedError, ServerError); // 304
KESTRION_EXCEPTION_CLASS(ServiceUnavailableError, ServerError); // 503
KESTRION_EXCEPTION_CLASS(InternalServerError, ServerError); // every other status

// 301, 302, 303, 307, 308: carries the redirect target ("location" header, empty when absent).
class MovedError : public virtual ServerError {
public:
    explicit MovedError(std::string location = std::string()) : location_(std::move(location)) {}
    MovedError(const MovedError&) = default;
    ~MovedError() noexcept override = default;
    std::string location() const { return location_; }

private:
    std::string location_;
};

} // namespace Exception

namespace Kestrion {
// This client may not be used (the client check said so).
KESTRION_EXCEPTION_CLASS(ClientInvalid, ::Exception::Base);
// Signed in with e-mail and password to an account that is not confirmed yet.
KESTRION_EXCEPTION_CLASS(AccountNotConfirmed, ::Exception::Base);
// A sign-in ended by a stop (Backend::CancelSignIn, or its caller's own): nobody was signed in by it. What it
// failed at rides along as the nested exception.
KESTRION_EXCEPTION_CLASS(SignInCancelled, ::Exception::Base);
} // namespace Kestrion

#undef KESTRION_EXCEPTION_CLASS
