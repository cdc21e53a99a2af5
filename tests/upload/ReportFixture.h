// The fixture of the error-report tests: a data folder, the service double with its ticket and report routes,
// and an object store at "/storage/" that keeps what it receives; helpers that read what arrived.
#pragma once
#include "upload/ErrorReport.h"

#include "common/DataFolderPlatform.h"
#include "common/TempDir.h"
#include "platform/Platform.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "settings/Configuration.h"

#include "FakeService.h"

#include <boost/filesystem.hpp>
#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace report_testing {

namespace fs = boost::filesystem;
using Kestrion::ErrorReport;
using testing_service::FakeService;
using testing_service::RecordedRequest;
using testing_service::Reply;

using testing_support::DataFolderPlatform;

inline void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << content;
}

inline std::string gunzip(const std::string& compressed)
{
    std::istringstream in(compressed);
    boost::iostreams::filtering_istream unzip;
    unzip.push(boost::iostreams::gzip_decompressor());
    unzip.push(in);
    std::ostringstream out;
    boost::iostreams::copy(unzip, out);
    return out.str();
}

// The parts of a multipart form: name -> content.
inline std::map<std::string, std::string> formParts(const RecordedRequest& request)
{
    const std::string type = request.header("content-type");
    const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
    std::map<std::string, std::string> parts;
    std::size_t at = request.body.find(boundary);
    while (at != std::string::npos) {
        const std::size_t start = at + boundary.size();
        const std::size_t next = request.body.find(boundary, start);
        if (next == std::string::npos) break;
        const std::string part = request.body.substr(start, next - start);
        const std::size_t nameAt = part.find("name=\"");
        const std::size_t bodyAt = part.find("\r\n\r\n");
        if (nameAt != std::string::npos && bodyAt != std::string::npos) {
            const std::string name = part.substr(nameAt + 6, part.find('"', nameAt + 6) - nameAt - 6);
            parts[name] = part.substr(bodyAt + 4, part.size() - bodyAt - 4 - 2); // without the closing CRLF
        }
        at = next;
    }
    return parts;
}

class ErrorReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform_ = std::make_unique<DataFolderPlatform>(dir.path());
        Kestrion::Configuration::Initialize(dir.path());
        NetworkAccess::Initialize();
        testing_service::installServiceRoutes(service);
        service.on("POST", "/storage/", [this](const RecordedRequest& request) {
            const auto parts = formParts(request);
            std::lock_guard<std::mutex> lock(mutex_);
            if (failUploads_) return Reply::Status(500);
            stored_[parts.count("key") ? parts.at("key") : ""] = parts.count("file") ? parts.at("file") : "";
            fields_ = parts;
            return Reply::Status(204);
        });
        Kestrion::Server::Instance().SetEndpoint(service.apiUrl());
    }
    void TearDown() override { platform_.reset(); }

    // The body of the last "/error_reports" post.
    boost::property_tree::ptree postedReport()
    {
        for (const RecordedRequest& request : service.requests()) {
            if (request.path != "/api/v1/error_reports") continue;
            std::istringstream in(request.body);
            boost::property_tree::ptree tree;
            boost::property_tree::read_json(in, tree);
            last_ = tree.get_child("error_report");
        }
        return last_;
    }
    std::vector<std::string> filenames()
    {
        std::vector<std::string> names;
        const auto tree = postedReport();
        if (const auto list = tree.get_child_optional("filenames"))
            for (const auto& [key, value] : *list) names.push_back(value.data());
        return names;
    }

    testing_support::TempDir dir;
    std::unique_ptr<DataFolderPlatform> platform_;
    FakeService service;
    std::mutex mutex_;
    bool failUploads_ = false;
    std::map<std::string, std::string> stored_;
    std::map<std::string, std::string> fields_;
    boost::property_tree::ptree last_;
};

} // namespace report_testing
