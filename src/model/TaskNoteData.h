// A note on a task, with the files attached to it, waiting to be delivered.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <list>
#include <string>

namespace Kestrion {

struct TaskNoteAttachment {
    std::string path; // the file on this computer; in the copy sent, where it was uploaded
    std::string filename; // as it came with the note
    std::string error; // in the copy sent: empty, "cant_open" or "size_limit"

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

struct TaskNoteData {
    TaskNoteData() = default;
    TaskNoteData(uint32_t task_id, boost::posix_time::ptime recorded_at, std::string text,
                 const std::list<TaskNoteAttachment>& attachments)
        : task_id(task_id), recorded_at(recorded_at), text(std::move(text)), attachments(attachments)
    {}

    uint32_t task_id = 0;
    boost::posix_time::ptime recorded_at;
    std::string text;
    std::list<TaskNoteAttachment> attachments;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::TaskNoteAttachment, 0)
BOOST_CLASS_VERSION(Kestrion::TaskNoteData, 0)
