#include "RunHostSupport.h"

#include "HelperProcess.h"

#include <fstream>

namespace run_test {

namespace fs = boost::filesystem;

fs::path runTool() { return system_test::helperBinary().parent_path() / "kestrion-run"; }

std::vector<nlohmann::json> journal(const fs::path& dataFolder)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in((dataFolder / "service" / "received.jsonl").string());
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

bool acknowledged(const nlohmann::json& line) { return line["status"] >= 200 && line["status"] < 300; }

long numberAfter(const std::string& output, const std::string& text)
{
    const size_t at = output.find(text);
    return at == std::string::npos ? -1 : std::stol(output.substr(at + text.size()));
}

pid_t helperPid(const std::string& output)
{
    const size_t at = output.find("(pid ");
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(output.substr(at + 5)));
}

std::vector<fs::path> leftInRuntimeFolder(const fs::path& root)
{
    std::vector<fs::path> left;
    boost::system::error_code error;
    for (fs::directory_iterator it(root / "run", error), end; !error && it != end; ++it) {
        const std::string extension = it->path().extension().string();
        if (extension == ".shm" || extension == ".event") left.push_back(it->path().filename());
    }
    return left;
}

long trackedSeconds(const std::vector<nlohmann::json>& lines)
{
    long seconds = 0;
    for (const nlohmann::json& line : lines) {
        if (line["path"] != "/api/v1/activities" || !acknowledged(line)) continue;
        const nlohmann::json body = nlohmann::json::parse(line["body"].get<std::string>());
        seconds += std::stol(body.at("activity").at("tracked").get<std::string>());
    }
    return seconds;
}

} // namespace run_test
