#include "UserTexts.h"

#include "core/Exception.h"

#include <boost/core/demangle.hpp>

#include <typeinfo>

namespace {

// A service's error text on one line, at most this long (another service may answer with a whole page).
constexpr std::size_t kTextLimit = 200;

std::string oneLine(const std::string& text)
{
    std::string line;
    for (const char c : text.substr(0, kTextLimit)) line += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return text.size() > kTextLimit ? line + "..." : line;
}

template <class Tag>
std::string tagText(const std::exception& error)
{
    const auto* value = boost::get_error_info<Tag>(error);
    return value == nullptr ? std::string() : oneLine(*value);
}

// The text of the error's own tags; empty when they say nothing.
std::string ownText(const std::exception& error)
{
    if (std::string text = tagText<Exception::tag_user_error_message>(error); !text.empty()) return text;
    if (const unsigned* status = boost::get_error_info<Exception::tag_http_result_code>(error)) {
        const std::string message = tagText<Exception::tag_http_error_message>(error);
        return "the service answered HTTP " + std::to_string(*status) + (message.empty() ? "" : " (" + message + ")");
    }
    if (std::string text = tagText<Exception::tag_curl_error_message>(error); !text.empty())
        return "the service cannot be reached: " + text;
    return tagText<Exception::tag_what_message>(error);
}

std::string causeText(const std::exception& error, int depth)
{
    const boost::exception_ptr* nested = boost::get_error_info<Exception::tag_nested_exception>(error);
    if (nested == nullptr || !*nested || depth > 4) return "";
    try {
        boost::rethrow_exception(*nested);
    } catch (const std::exception& cause) {
        const std::string own = ownText(cause);
        const std::string further = causeText(cause, depth + 1);
        return own.empty() ? further : further.empty() ? own : own + "; " + further;
    } catch (...) {
    }
    return "";
}

} // namespace

std::string errorText(const std::exception& error)
{
    std::string own = ownText(error);
    const std::string cause = causeText(error, 0);
    if (dynamic_cast<const Kestrion::ClientInvalid*>(&error) != nullptr)
        own = "the service does not accept this client";
    else if (dynamic_cast<const Kestrion::AccountNotConfirmed*>(&error) != nullptr)
        own = "the account is not confirmed yet";
    if (!cause.empty()) return own.empty() ? cause : own + " (" + cause + ")";
    if (!own.empty()) return own;
    return boost::core::demangle(typeid(error).name());
}

std::string refusalText(Kestrion::NotificationSource reason)
{
    using Kestrion::NotificationSource;
    std::string text;
    switch (reason) {
    case NotificationSource::PROJECT_CONFIGURATION_SCREENSHOT:
        text = "the project takes screenshots and the screenshot consent is not given";
        break;
    case NotificationSource::PROJECT_CONFIGURATION_INPUT:
        text = "the project records keyboard and mouse activity and that consent is not given";
        break;
    case NotificationSource::PROJECT_CONFIGURATION_APPLICATION:
        text = "the project records applications and that consent is not given";
        break;
    case NotificationSource::PROJECT_CONFIGURATION_URL:
        text = "the project records URLs and that consent is not given";
        break;
    case NotificationSource::PROJECT_CONFIGURATION_LOCATION:
        text = "the project records locations and that consent is not given";
        break;
    case NotificationSource::PROJECT_CONFIGURATION_AUTO_START_STOP:
        text = "the project starts and stops automatically and that consent is not given";
        break;
    case NotificationSource::LIMIT: text = "the project's time limit is reached"; break;
    case NotificationSource::PROJECT_CONFIGURATION_SITE: text = "the project is tracked on its sites only"; break;
    case NotificationSource::PROJECT_CONFIGURATION: text = "the project is tracked on a task only"; break;
    case NotificationSource::PROJECT_CONFIGURATION_CLIENT:
        text = "the project cannot be tracked from this client";
        break;
    case NotificationSource::TIMESHEET: text = "the project's timesheet is locked"; break;
    case NotificationSource::SLAVE: text = "tracking runs on another client"; break;
    default: text = "the tracker refused it"; break;
    }
    return text + " (" + Kestrion::to_string(reason) + ")";
}
