#include "server/NetworkAccessDetail.h"

#include "core/Exception.h"
#include "core/RankedMutex.h"

#include <mutex>

namespace NetworkAccess {
namespace {

// Idle handles keep their connection cache, so the next request to the same server may skip the connect.
constexpr std::size_t kMaxIdleHandles = 16;

// The pool lives as long as the process and is never destroyed: a handle that a thread still ending at exit
// hands back finds it in place, and the idle handles stay reachable until Cleanup() releases them (at the
// latest the process's end does).
Kestrion::RankedMutex<>& poolMutex()
{
    static auto* const mutex = new Kestrion::RankedMutex<>(Kestrion::LockRank::CurlPool);
    return *mutex;
}
std::vector<CURL*>& idleHandles()
{
    static std::vector<CURL*>* const handles = new std::vector<CURL*>;
    return *handles;
}

} // namespace

EasyHandle::EasyHandle() : handle_(nullptr)
{
    {
        Kestrion::LockGuard lock(poolMutex());
        auto& idle = idleHandles();
        if (!idle.empty()) {
            handle_ = idle.back();
            idle.pop_back();
        }
    }
    if (handle_ == nullptr) handle_ = curl_easy_init();
    if (handle_ == nullptr)
        BOOST_THROW_EXCEPTION(Exception::NetworkError()
                              << Exception::tag_curl_result_code(CURLE_FAILED_INIT)
                              << Exception::tag_curl_error_message("error: cannot create a libcurl handle"));
    // Every request and its redirects: no file, ftp, gopher, dict, ... whatever a reply names.
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, requestProtocols());
}

EasyHandle::~EasyHandle()
{
    // Reset drops every option (and the pointers into this request's objects); connections stay cached.
    curl_easy_reset(handle_);
    {
        Kestrion::LockGuard lock(poolMutex());
        auto& idle = idleHandles();
        if (idle.size() < kMaxIdleHandles) {
            idle.push_back(handle_);
            return;
        }
    }
    curl_easy_cleanup(handle_);
}

void releasePooledHandles()
{
    std::vector<CURL*> handles;
    {
        Kestrion::LockGuard lock(poolMutex());
        handles.swap(idleHandles());
    }
    for (CURL* handle : handles) curl_easy_cleanup(handle);
}

void HeaderList::append(const std::string& line)
{
    curl_slist* extended = curl_slist_append(list_, line.c_str());
    if (extended == nullptr)
        BOOST_THROW_EXCEPTION(Exception::NetworkError()
                              << Exception::tag_curl_result_code(CURLE_OUT_OF_MEMORY)
                              << Exception::tag_curl_error_message("error: cannot build the header list"));
    list_ = extended;
}

void applyCredentials(CURL* handle, const std::string& method, const std::string& url, const std::string& body,
                      const Credentials& credentials, HeaderList& headers)
{
    std::vector<std::string> lines;
    credentials.AddHeaders(lines, method, url, body);
    for (const auto& line : lines) headers.append(line);
    // No "Expect: 100-continue" before a body: libcurl would wait up to a second for the interim answer.
    headers.append("Expect:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
}

} // namespace NetworkAccess
