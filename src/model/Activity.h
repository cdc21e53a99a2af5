// The activity of a tracked block: its input counts and the foreground applications and URLs seen in it.
#pragma once
#include "core/Log.h"
#include "model/serialization/RecordSerialization.h"

#include <cstdint>
#include <list>
#include <string>

namespace Kestrion {

struct Activity {
    // Seconds counted in a block, and of those the seconds with mouse, keyboard or either in use.
    struct Reading {
        uint16_t tracked = 0;
        uint16_t mouse = 0;
        uint16_t keyboard = 0;
        uint16_t overall = 0;
        uint32_t flags = 0; // the tracking engine's feature bits of the block, sent to the server unchanged

        // Counts one tracked second and whether the mouse, the keyboard or either was used in it.
        void update(bool mouse_used, bool keyboard_used)
        {
            ++tracked;
            mouse += mouse_used ? 1 : 0;
            keyboard += keyboard_used ? 1 : 0;
            overall += (mouse_used || keyboard_used) ? 1 : 0;
        }
    };

    // One foreground application. Its key is `binary`, or `id` when that is empty.
    struct Application {
        std::string id;
        std::string name;
        std::string binary;
        // The rest of the activity source's record; in memory only, never stored.
        std::string version;
        std::string title;
        std::string url;
        uint16_t tracked = 0;
        // Raw list: second of the block in which it came to the foreground. Summary: number of activations.
        uint16_t activation = 0;

        const std::string& key() const { return binary.empty() ? id : binary; }
    };

    // One visited URL.
    struct Url {
        std::string url;
        std::string name; // page title
        uint16_t tracked = 0;
        uint16_t activation = 0; // second of the block in which it became active; in memory only
    };

    Reading reading;
    std::list<Application> applications; // in time order, one entry per change of application
    std::list<Url> urls; // in time order, one entry per change of URL

    // Records one tracked second's foreground sample (id, name, binary, version, title, url), counted after the
    // reading's `tracked`: a new application (by its key) or URL run starts a record, the same one counts on.
    template <class Sample>
    void Track(const Sample& sample);
};

template <class Sample>
void Activity::Track(const Sample& sample)
{
    const uint16_t second = static_cast<uint16_t>(reading.tracked - 1);
    // The application key: the program file, or the id where there is none (the Windows grabber sets no id).
    const std::string& key = sample.binary.empty() ? sample.id : sample.binary;
    if (applications.empty() || applications.back().key() != key) {
        Application& run = applications.emplace_back();
        run.id = sample.id;
        run.name = sample.name;
        run.binary = sample.binary;
        run.version = sample.version;
        run.title = sample.title;
        run.url = sample.url;
        run.activation = second;
        LOG_DEBUG("Switched to app : " << key << " at " << reading.tracked);
    }
    ++applications.back().tracked;
    if (sample.url.empty()) return;
    if (urls.empty() || urls.back().url != sample.url) {
        Url& run = urls.emplace_back();
        run.url = sample.url;
        run.name = sample.title;
        run.activation = second;
    } else if (urls.back().name.empty()) {
        urls.back().name = sample.title; // a title that arrives later fills in once
    }
    ++urls.back().tracked;
}

template <class Archive>
void serialize(Archive& ar, Activity::Reading& r, const unsigned int version)
{
    using boost::serialization::make_nvp;
    refuseNewerVersion<Activity::Reading>(ar, version);
    ar& make_nvp("tracked", r.tracked);
    ar& make_nvp("mouse", r.mouse);
    ar& make_nvp("keyboard", r.keyboard);
    ar& make_nvp("overall", r.overall);
    if (version >= 2) ar& make_nvp("flags", r.flags);
}

template <class Archive>
void serialize(Archive& ar, Activity::Application& a, const unsigned int version)
{
    using boost::serialization::make_nvp;
    refuseNewerVersion<Activity::Application>(ar, version);
    ar& make_nvp("id", a.id);
    ar& make_nvp("name", a.name);
    ar& make_nvp("binary", a.binary);
    ar& make_nvp("tracked", a.tracked);
    ar& make_nvp("activation", a.activation);
}

template <class Archive>
void serialize(Archive& ar, Activity::Url& u, const unsigned int version)
{
    using boost::serialization::make_nvp;
    refuseNewerVersion<Activity::Url>(ar, version);
    ar& make_nvp("name", u.name);
    ar& make_nvp("url", u.url);
    ar& make_nvp("tracked", u.tracked);
}

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::Activity::Reading, 2)
BOOST_CLASS_VERSION(Kestrion::Activity::Application, 1)
BOOST_CLASS_VERSION(Kestrion::Activity::Url, 1)
