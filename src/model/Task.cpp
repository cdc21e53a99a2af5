#include "model/Task.h"

#include "core/Clock.h"
#include "core/TimeUtil.h"
#include "model/EnumSetSerialization.h"
#include "model/RecordXmlReader.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

using boost::serialization::make_nvp;

namespace Kestrion {

template <class Archive>
void Task::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<Task>(ar, version);
    ar& make_nvp("id", id);
    ar& make_nvp("summary", summary);
    ar& make_nvp("details", details);
    ar& make_nvp("project", project);
    ar& make_nvp("next", next);
    ar& make_nvp("createdAt", createdAt);
    ar& make_nvp("updatedAt", updatedAt);
    ar& make_nvp("attributes", attributes);
}

const char* Task::statusName(Status status)
{
    switch (status) {
    case Status::Active: return "active";
    case Status::Completed: return "completed";
    case Status::Deleted: return "deleted";
    case Status::Completing: return "completing";
    case Status::Deleting: return "deleting";
    default: return "unknown";
    }
}

Task::Status Task::parseStatus(const std::string& text)
{
    if (text == "active") {
        return Status::Active;
    }
    if (text == "completed") {
        return Status::Completed;
    }
    if (text == "deleted") {
        return Status::Deleted;
    }
    return Status::Unknown;
}

const std::string& Task::attribute(const std::string& key, const std::string& fallback) const
{
    const auto it = attributes.find(key);
    return it == attributes.end() ? fallback : it->second;
}

Task::Status Task::status() const
{
    if (memoryStatus == Status::Unknown) {
        memoryStatus = parseStatus(attribute("status", std::string()));
    }
    return memoryStatus;
}

void Task::setStatus(Status status)
{
    memoryStatus = status;
    if (status == Status::Completing || status == Status::Deleting || status == Status::Unknown) {
        return;
    }
    attributes.erase("status");
    attributes.emplace("status", statusName(status));
}

boost::posix_time::ptime Task::dueAt() const
{
    const std::string& text = attribute("due_at", std::string());
    if (text.empty() || status() == Status::Completed) {
        return {};
    }
    // A date that does not exist reads as no due time, never as an error out of the getter.
    try {
        return Utility::ParseRFC3339(text);
    } catch (const std::exception&) {
        return {};
    }
}

Task::DueState Task::dueState() const
{
    const boost::posix_time::ptime due = dueAt();
    if (due.is_not_a_date_time()) {
        return DueState::None;
    }
    const boost::posix_time::ptime now = Clock::NowSeconds();
    if (due <= now) {
        return DueState::Overdue;
    }
    const boost::posix_time::time_duration left = due - now;
    if (left < boost::posix_time::hours(12)) {
        return DueState::Within12Hours;
    }
    if (left < boost::posix_time::hours(24)) {
        return DueState::Within24Hours;
    }
    return DueState::None;
}

KESTRION_SERIALIZE_XML(Task)

} // namespace Kestrion
