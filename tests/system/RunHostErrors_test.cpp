// What the run host says when it cannot go on: a sign-in that fails names its cause, a refused start of tracking
// its reason, a variable that should hold a number but does not, or a server address it may not send to, is
// refused before anything starts, and a disk that fills while tracking runs stops nothing.
#include "HelperProcess.h"
#include "common/Eventually.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "FakeService.h"
#include "TestPki.h"
#include "common/AclSupport.h"
#include "common/TempDir.h"
#include "core/DataUtil.h"
#include "helper/win32/HelperSegment.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::ScopedEnv;
using namespace run_test;

namespace {

// A port on 127.0.0.1 that nothing listens on.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs the host against the server with the password (empty: the sign-in in the browser, which no display
// opens) over the data folder; its exit code and output.
int runAgainst(const HelperEnvironment& environment, const std::string& server, const std::string& user,
               const std::string& password, const fs::path& dataFolder, std::string& output,
               const std::vector<std::string>& arguments = {})
{
    ScopedEnv named("KESTRION_SERVER", server);
    ScopedEnv email("KESTRION_USER", user);
    ScopedEnv secret("KESTRION_PASSWORD", password);
    ScopedEnv seconds("KESTRION_RUN_SECONDS", "3");
    ScopedEnv display("DISPLAY", "");
    const fs::path outputFile = environment.root.path() / "run.txt";
    std::vector<std::string> command{runTool().string()};
    if (arguments.empty())
        command.insert(command.end(), {"--dataPath", dataFolder.string()});
    else
        command.insert(command.end(), arguments.begin(), arguments.end());
    Child run(command, outputFile);
    const int exitCode = run.waitExit(90s);
    output = testing_support::readFile(outputFile);
    return exitCode;
}

// The peers a user's run meets.
enum class Peer {
    ClosedPort, // nothing listens
    UntrustedCertificate, // TLS with a certificate of an unknown authority
    Service, // the service's own routes
    NotFound, // a server that answers 404 to everything
    EmptyAnswers, // a server that answers 200 {} to the sign-in's requests
    PlainHttp, // the demo deployment, looked at for the plain-HTTP warning
    RemotePlainHttp, // plain HTTP to an address of another machine
    FullDisk, // the service, and a data folder on a full disk
    DiskFillsAt, // the service, and a data folder whose disk fills while the service answers the row's request
    NoFileLeftAtTheSignIn, // the service, the user's profile folder made, and no file left on its disk once the
                           // service answers the sign-in
    ReadOnlyFolder, // the service, and a data folder on a read-only disk
    CompatRootFile, // KESTRION_COMPAT_ROOT names a file
    ServerFolderIsAFile, // the service, and a file where the data folder keeps the server's profiles
    Named, // the row's address, which nothing serves
    CompatRootUnderMissingFolder, // nothing listens, and KESTRION_COMPAT_ROOT names a folder in a missing one
    StaleRuntimeFolder, // nothing listens, and XDG_RUNTIME_DIR (without KESTRION_COMPAT_ROOT) is gone
    PasswordWithoutUser, // nothing listens, and the password comes without a user
    Help, // the command line asks for the usage
    SegmentHeldAMoment, // nothing listens, and the segment is held as the helper of a killed run holds it
    CompatRootUnderAnOpenFolder, // nothing listens, and KESTRION_COMPAT_ROOT is in a folder anyone may write into
    RuntimeFolderUnderAnOpenFolder, // the same for XDG_RUNTIME_DIR (without KESTRION_COMPAT_ROOT)
    CompatRootOpenThroughAnAcl, // nothing listens, and KESTRION_COMPAT_ROOT's ACL lets another user write
    SegmentOpenToOthers, // nothing listens, and the segment's file in the runtime folder is open to others
};

struct TextCase {
    const char* name;
    Peer peer;
    const char* password; // empty: the sign-in in the browser
    int exitCode;
    std::vector<const char*> expected; // each once in the output, in this order
    const char* absent; // nowhere in the output; may be empty
    const char* address = ""; // of Peer::Named
    const char* fillsAt = ""; // of Peer::DiskFillsAt: "<method> <path>" of the request
    int leaveKiB = 0; // of Peer::DiskFillsAt: the room left free when it fills
    const char* refused = ""; // of Peer::DiskFillsAt: a "<method> <path>" the service answers 503 from then on
    bool withoutReserve = false; // of Peer::DiskFillsAt: the room kept for the last save of the state goes as it fills
    bool logsApart = false; // of Peer::DiskFillsAt: the logs are on a disk of their own, which has room; the
                            // agent's log then shows that nothing is saved after the exit counted what is lost
    bool profilesApart = false; // of Peer::DiskFillsAt: the disk holds the profiles only ("data/" of the data
                                // folder), so that nothing the rest of the data folder gives back frees room on it
    // Of Peer::DiskFillsAt: when the state on disk carries queued records (the stop's save took them), the exit
    // loses nothing and says no loss, whatever the row expects.
    bool judgedByTheState = false;
};

class RunHostTexts : public ::testing::TestWithParam<TextCase> {};

// The reserves of the state in the profiles ("data/<server>/<profile>/state.reserve"), with a copy being made.
std::vector<fs::path> stateReserves(const fs::path& profiles)
{
    std::vector<fs::path> reserves;
    boost::system::error_code error;
    for (fs::directory_iterator server(profiles, error), end; !error && server != end; server.increment(error))
        for (fs::directory_iterator profile(server->path(), error); !error && profile != end; profile.increment(error))
            for (fs::directory_iterator file(profile->path(), error); !error && file != end; file.increment(error))
                if (file->path().filename().string().rfind("state.reserve", 0) == 0) reserves.push_back(file->path());
    return reserves;
}

// Takes the room kept for the state's last save as the disk fills. The agent keeps that room again after every
// save of the state that succeeds, so the disk is filled first, then each reserve goes and its room is filled, until
// no save made one again meanwhile.
void fillWithoutReserve(const ScopedDisk& disk, std::size_t leave, const fs::path& profiles)
{
    // The profile made its reserve when it opened: the removal below finds it, not a reserve made after it.
    testing_support::eventually([&] { return !stateReserves(profiles).empty(); }, 10s);
    disk.fill(leave);
    for (int round = 0; round < 100; ++round) {
        const std::vector<fs::path> reserves = stateReserves(profiles);
        if (reserves.empty()) return;
        boost::system::error_code error;
        for (const fs::path& reserve : reserves) fs::remove(reserve, error);
        disk.fill(leave);
    }
}

// The state of a profile carries records of a queue whose file lacks them ("queue_tails.<queue>.records").
bool stateCarriesQueuedRecords(const fs::path& profiles)
{
    boost::system::error_code error;
    for (fs::directory_iterator server(profiles, error), end; !error && server != end; server.increment(error))
        for (fs::directory_iterator profile(server->path(), error); !error && profile != end;
             profile.increment(error)) {
            const fs::path state = profile->path() / "state.json";
            if (!fs::exists(state)) continue;
            const nlohmann::json tree = nlohmann::json::parse(testing_support::readFile(state), nullptr, false);
            if (!tree.is_object() || !tree.contains("queue_tails") || !tree["queue_tails"].is_object()) continue;
            for (const auto& entry : tree["queue_tails"])
                if (entry.is_object() && entry.contains("records") && entry["records"].is_string() &&
                    !entry["records"].get<std::string>().empty())
                    return true;
        }
    return false;
}

TEST_P(RunHostTexts, NameTheirCause)
{
    const TextCase& row = GetParam();
    HelperEnvironment environment;
    const testing_service::TestPki unknownAuthority = testing_service::TestPki::Generate("Unknown CA");
    std::unique_ptr<testing_service::FakeService> service;
    std::unique_ptr<testing_service::DemoService> demo;
    std::string server;
    std::string user = "ann@example.test";
    std::string password = row.password;
    fs::path dataFolder = environment.dataFolder();
    std::unique_ptr<ScopedDisk> disk;
    std::unique_ptr<ScopedDisk> logsDisk; // after the disk it is mounted in
    std::unique_ptr<ScopedEnv> compatRoot;
    std::unique_ptr<ScopedEnv> runtimeFolder;
    std::vector<std::string> arguments;
    HelperSegment heldSegment;
    std::jthread lettingGo; // ends before the segment it lets go of
    switch (row.peer) {
    case Peer::CompatRootFile:
        testing_support::writeFile(environment.root.path() / "not-a-folder", "");
        compatRoot = std::make_unique<ScopedEnv>("KESTRION_COMPAT_ROOT",
                                                 (environment.root.path() / "not-a-folder").string());
        [[fallthrough]];
    case Peer::ClosedPort: server = "https://127.0.0.1:" + std::to_string(closedPort()); break;
    case Peer::CompatRootUnderMissingFolder:
        compatRoot = std::make_unique<ScopedEnv>("KESTRION_COMPAT_ROOT",
                                                 (environment.root.path() / "mistyped" / "compat").string());
        server = "https://127.0.0.1:" + std::to_string(closedPort());
        break;
    case Peer::StaleRuntimeFolder:
        compatRoot = std::make_unique<ScopedEnv>("KESTRION_COMPAT_ROOT", "");
        runtimeFolder = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (environment.root.path() / "gone").string());
        server = "https://127.0.0.1:" + std::to_string(closedPort());
        break;
    case Peer::CompatRootUnderAnOpenFolder:
    case Peer::RuntimeFolderUnderAnOpenFolder: {
        const fs::path open = environment.root.path() / "open";
        fs::create_directories(open / "session");
        ::chmod(open.c_str(), 0777);
        ::chmod((open / "session").c_str(), 0700);
        if (row.peer == Peer::CompatRootUnderAnOpenFolder) {
            compatRoot = std::make_unique<ScopedEnv>("KESTRION_COMPAT_ROOT", (open / "compat").string());
        } else {
            compatRoot = std::make_unique<ScopedEnv>("KESTRION_COMPAT_ROOT", "");
            runtimeFolder = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (open / "session").string());
        }
        server = "https://127.0.0.1:" + std::to_string(closedPort());
        break;
    }
    case Peer::CompatRootOpenThroughAnAcl: {
        const fs::path root = environment.root.path() / "acl-compat";
        fs::create_directories(root);
        ::chmod(root.c_str(), 0700);
        std::string why;
        if (!testing_support::setAcl(root, "u:65534:rwx", why)) GTEST_SKIP() << why;
        compatRoot = std::make_unique<ScopedEnv>("KESTRION_COMPAT_ROOT", root.string());
        server = "https://127.0.0.1:" + std::to_string(closedPort());
        break;
    }
    case Peer::SegmentOpenToOthers: {
        const fs::path run = environment.runtimeFolder();
        fs::create_directories(run);
        ::chmod(run.c_str(), 0700);
        testing_support::writeFile(run / "KestrionHelper.shm", "");
        ::chmod((run / "KestrionHelper.shm").c_str(), 0666);
        server = "https://127.0.0.1:" + std::to_string(closedPort());
        break;
    }
    case Peer::PasswordWithoutUser:
        user.clear();
        server = "https://127.0.0.1:" + std::to_string(closedPort());
        break;
    case Peer::Help: arguments = {"--help"}; break;
    case Peer::SegmentHeldAMoment:
        // Held here until the start says that it waits.
        heldSegment.create("KestrionHelper");
        lettingGo = std::jthread([&heldSegment, output = environment.root.path() / "run.txt"] {
            testing_support::eventually(
                [&] {
                    if (!fs::exists(output)) return false;
                    const std::string text = testing_support::readFile(output);
                    return text.find("waiting up to") != std::string::npos ||
                        text.find("stop it first") != std::string::npos;
                },
                30s);
            heldSegment.close();
        });
        server = "https://127.0.0.1:" + std::to_string(closedPort());
        break;
    case Peer::RemotePlainHttp: server = "http://192.0.2.1:8080"; break;
    case Peer::Named: server = row.address; break;
    case Peer::PlainHttp:
        demo = std::make_unique<testing_service::DemoService>((environment.root.path() / "service").string(), false);
        server = demo->url();
        user = testing_service::DemoService::kEmail;
        password = testing_service::DemoService::kPassword;
        break;
    case Peer::DiskFillsAt: {
        if (row.profilesApart) {
            dataFolder = environment.root.path() / "data-folder";
            fs::create_directories(dataFolder / "data");
            disk = std::make_unique<ScopedDisk>(dataFolder / "data", 8192, false);
        } else {
            disk = std::make_unique<ScopedDisk>(environment.root.path() / "disk", 8192, false);
            dataFolder = environment.root.path() / "disk" / "data";
        }
        if (!disk->mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
        if (row.logsApart) {
            fs::create_directories(dataFolder / "logs");
            logsDisk = std::make_unique<ScopedDisk>(dataFolder / "logs", 8192, false);
        }
        demo = std::make_unique<testing_service::DemoService>((environment.root.path() / "service").string(), false);
        server = demo->url();
        user = testing_service::DemoService::kEmail;
        password = testing_service::DemoService::kPassword;
        const std::string request = row.fillsAt;
        const std::string method = request.substr(0, request.find(' '));
        const std::string path = request.substr(request.find(' ') + 1);
        demo->service().on(method, path,
                           [answer = demo->service().handlerOf(method, path), filling = disk.get(),
                            leave = std::size_t(row.leaveKiB) * 1024, withoutReserve = row.withoutReserve,
                            profiles = dataFolder / "data",
                            filled = std::make_shared<std::once_flag>()](const testing_service::RecordedRequest& r) {
                               std::call_once(*filled, [&] {
                                   if (withoutReserve)
                                       fillWithoutReserve(*filling, leave, profiles);
                                   else
                                       filling->fill(leave);
                               });
                               return answer(r);
                           });
        if (*row.refused != '\0') {
            const std::string refused = row.refused;
            demo->service().reply(refused.substr(0, refused.find(' ')), refused.substr(refused.find(' ') + 1),
                                  testing_service::Reply::Json(503, R"({"error":"down for maintenance"})"));
        }
        break;
    }
    case Peer::NoFileLeftAtTheSignIn: {
        disk = std::make_unique<ScopedDisk>(environment.root.path() / "disk", 8192, false, 512);
        if (!disk->mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
        dataFolder = environment.root.path() / "disk" / "data";
        demo = std::make_unique<testing_service::DemoService>((environment.root.path() / "service").string(), false);
        server = demo->url();
        user = testing_service::DemoService::kEmail;
        password = testing_service::DemoService::kPassword;
        // The profile of the demo user (id 12) on this server: the SHA-1 of the server's folder, "-" and the id.
        const std::string serverFolder = "127.0.0.1_" + server.substr(server.rfind(':') + 1);
        fs::create_directories(dataFolder / "data" / serverFolder / Utility::Sha1Hex(serverFolder + "-12"));
        demo->service().on("POST", "/api/v1/auth",
                           [answer = demo->service().handlerOf("POST", "/api/v1/auth"),
                            filling = disk.get()](const testing_service::RecordedRequest& r) {
                               filling->fillInodes();
                               return answer(r);
                           });
        break;
    }
    case Peer::FullDisk:
    case Peer::ReadOnlyFolder:
        disk = std::make_unique<ScopedDisk>(environment.root.path() / "disk", 256, row.peer == Peer::ReadOnlyFolder);
        if (!disk->mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
        dataFolder = environment.root.path() / "disk" / "data";
        if (row.peer == Peer::FullDisk) {
            fs::create_directories(dataFolder / "logs");
            disk->fill();
        }
        [[fallthrough]];
    default:
        service = std::make_unique<testing_service::FakeService>(testing_service::FakeService::Options{
            row.peer == Peer::UntrustedCertificate, &unknownAuthority});
        if (row.peer == Peer::EmptyAnswers) {
            for (const char* path : {"/api/v1/auth/client", "/api/v1/auth"})
                service->reply("POST", path, testing_service::Reply::Json(200, "{}"));
            service->reply("GET", "/.well-known/openid-configuration", testing_service::Reply::Json(200, "{}"));
        } else if (row.peer != Peer::NotFound) {
            testing_service::installServiceRoutes(*service);
        }
        server = service->url();
        if (row.peer == Peer::ServerFolderIsAFile) {
            const std::string port = server.substr(server.rfind(':') + 1);
            fs::create_directories(dataFolder / "data");
            testing_support::writeFile(dataFolder / "data" / ("127.0.0.1_" + port), "");
        }
    }
    // Peers other than the one with the unknown authority speak plain HTTP on 127.0.0.1.
    std::string output;
    EXPECT_EQ(runAgainst(environment, server, user, password, dataFolder, output, arguments), row.exitCode) << output;
    if (row.judgedByTheState && stateCarriesQueuedRecords(dataFolder / "data")) {
        EXPECT_EQ(output.find("not saved at the exit"), std::string::npos) << "the state carries them:\n" << output;
        EXPECT_NE(output.find("stopped\n"), std::string::npos) << output;
        return;
    }
    size_t from = 0;
    for (const char* text : row.expected) {
        const size_t at = output.find(text, from);
        ASSERT_NE(at, std::string::npos) << "\"" << text << "\" in\n" << output;
        EXPECT_EQ(output.find(text, at + 1), std::string::npos) << "twice: " << text << "\n" << output;
        from = at + std::string(text).size();
    }
    if (*row.absent != '\0') {
        EXPECT_EQ(output.find(row.absent), std::string::npos) << output;
    }
    EXPECT_EQ(output.find("std::exception"), std::string::npos) << output;
    if (row.logsApart) {
        const std::string log = testing_support::readFile(dataFolder / "logs" / "kestrion.log");
        const size_t counted = log.find("Not saved at exit: ");
        ASSERT_NE(counted, std::string::npos) << log;
        EXPECT_EQ(log.find(" with the records its last save missed", counted), std::string::npos)
            << "saved after the exit counted it lost:\n" << log.substr(counted);
        EXPECT_EQ(log.find("Saved the state with the changes its last save missed", counted), std::string::npos)
            << log.substr(counted);
    }
    if (row.peer == Peer::DiskFillsAt) {
        // Words, not a reason the tracker gives any start or a C++ type's name.
        EXPECT_EQ(output.find("(USER)"), std::string::npos) << output;
        EXPECT_EQ(output.find("::"), std::string::npos) << output;
        // The disk is named by the folder it refused, inside the run's data folder, or by the data folder itself
        // when the disk was found full before any save was refused.
        const std::string disk = "the disk of the data folder ";
        ASSERT_NE(output.find(disk), std::string::npos) << output;
        for (size_t at = output.find(disk); at != std::string::npos; at = output.find(disk, at + 1)) {
            const std::string named = output.substr(at + disk.size(), dataFolder.string().size() + 1);
            EXPECT_TRUE(named == dataFolder.string() + "/" || named == dataFolder.string() + " ") << output.substr(at);
        }
    }
    if (row.exitCode != 0) {
        // A run that ends at once shows no status line and starts no helper.
        EXPECT_EQ(output.find("\n[1] "), std::string::npos) << output;
        EXPECT_EQ(output.find("started "), std::string::npos) << output;
    }
}

const char* const kDiscovery = "/.well-known/openid-configuration (";

INSTANTIATE_TEST_SUITE_P(
    Peers, RunHostTexts,
    ::testing::Values(
        TextCase{"RefusedConnection", Peer::ClosedPort, "secret", 1,
                 {"sign-in failed: the service cannot be reached: Failed to connect to 127.0.0.1 port"}, ""},
        TextCase{"RefusedConnectionInTheBrowser", Peer::ClosedPort, "", 1,
                 {"sign-in failed: Unable to acquire openid configuration from http", kDiscovery,
                  "the service cannot be reached: Failed to connect to 127.0.0.1 port"},
                 ""},
        TextCase{"UntrustedCertificate", Peer::UntrustedCertificate, "secret", 1,
                 {"sign-in failed: the service cannot be reached: SSL certificate problem"}, ""},
        TextCase{"UntrustedCertificateInTheBrowser", Peer::UntrustedCertificate, "", 1,
                 {"sign-in failed: Unable to acquire openid configuration from http", kDiscovery,
                  "SSL certificate problem"},
                 ""},
        TextCase{"WrongPassword", Peer::Service, "wrong", 1, {"sign-in failed: the service answered HTTP 401"}, ""},
        TextCase{"NotFound", Peer::NotFound, "secret", 1, {"sign-in failed: the service answered HTTP 404"},
                 "cannot be reached"},
        TextCase{"NotFoundInTheBrowser", Peer::NotFound, "", 1,
                 {"sign-in failed: Unable to acquire openid configuration from http", kDiscovery,
                  "the service answered HTTP 404"},
                 "cannot be reached"},
        TextCase{"NotASignInAnswer", Peer::EmptyAnswers, "secret", 1,
                 {"sign-in failed: the service's answer could not be read: the client check's answer names no status"},
                 "does not accept this client"},
        TextCase{"NotADiscoveryDocument", Peer::EmptyAnswers, "", 1,
                 {"sign-in failed: Unable to acquire openid configuration from http", kDiscovery,
                  "the service's answer could not be read: No such node (issuer)"},
                 ""},
        TextCase{"PlainHttpOnThisMachine", Peer::PlainHttp, "secret", 0,
                 {"plain HTTP: the password and what is tracked go to http://127.0.0.1:", " unencrypted",
                  "signed in as "},
                 ""},
        TextCase{"PlainHttpToAnotherMachine", Peer::RemotePlainHttp, "secret", 2,
                 {"kestrion-run: KESTRION_SERVER http://192.0.2.1:8080 is plain HTTP"}, "signed in"},
        TextCase{"AnotherScheme", Peer::Named, "secret", 2,
                 {"kestrion-run: KESTRION_SERVER ftp://127.0.0.1/ names the scheme ftp: the service is reached over "
                  "https (or plain http to this computer)"},
                 "resolve", "ftp://127.0.0.1/"},
        TextCase{"TrailingBlank", Peer::Named, "secret", 2,
                 {"kestrion-run: KESTRION_SERVER \"https://kestrion.example.test \" is not a server address: it ends in "
                  "a blank"},
                 "detailed error", "https://kestrion.example.test "},
        TextCase{"FullDisk", Peer::FullDisk, "secret", 1, {"settings.json", "No space left on device"}, ""},
        // The sign-in's answer comes while the disk fills: its first save in the new profile is refused.
        TextCase{"DiskFullAtTheSignIn", Peer::DiskFillsAt, "secret", 1,
                 {"sign-in failed: a file of the data folder could not be saved (data/",
                  "/state): the disk of the data folder ", " is full (No space left on device)\n"},
                 "signed in", "", "POST /api/v1/auth"},
        // The project list comes while the disk fills: the start that follows tracks on in memory.
        TextCase{"DiskFullAtTheStart", Peer::DiskFillsAt, "secret", 0,
                 {"signed in as ", " is full (No space left on device): tracking goes on; ",
                  "kept in memory", "what is still not saved at the exit is lost\n", "stopping: tracked 00:00:0"},
                 "was refused", "", "POST /api/v1/combined"},
        // Room for the profile but not for the room kept for a stop: the run says so once, at the start.
        TextCase{"NoRoomForTheStopAtTheStart", Peer::DiskFillsAt, "secret", 0,
                 {"signed in as ", " has no room kept for the save of a stop of tracking (No space left on device): "
                  "a stop while the disk is full may not be saved, and the next start then counts the tracking only "
                  "up to its last save\n", "Ctrl-C stops"},
                 "was refused", "", "POST /api/v1/auth", 48},
        // The disk fills while the start is sent and the service then refuses the activity: the stop's save over
        // the room kept for it takes the records the disk refused, which are not told lost.
        TextCase{"RecordsTheStopsSaveTookAreNotLost", Peer::DiskFillsAt, "secret", 0,
                 {"stopping: tracked 00:00:0", "recorded: ", "still queued ", "stopped\n"}, "not saved at the exit (",
                 "", "POST /api/v1/client/tracking_state", 0, "POST /api/v1/activities"},
        // The same without that room, on a disk of the profiles alone: the exit says what its last save could not
        // save, once that save was tried (after the summary): the stop, with no block on disk, and the records that
        // only memory held, by kind.
        TextCase{"RecordsLostAtTheExit", Peer::DiskFillsAt, "secret", 0,
                 {"stopping: tracked 00:00:0", "recorded: ", "not saved at the exit (the disk of the data folder ",
                  " is full (No space left on device)): the stop of the tracking (the next start counts the tracking "
                  "only up to its last save); lost: ",
                  "activity block", "\nstopped\n"},
                 "", "", "POST /api/v1/client/tracking_state", 0, "POST /api/v1/activities", true, false, true,
                 true},
        // The lock of the profile is the first file the sign-in makes: the refusal is named with the file and
        // its cause, not as a profile in use.
        TextCase{"ProfileLockRefused", Peer::NoFileLeftAtTheSignIn, "secret", 1,
                 {"sign-in failed: cannot use ", "/profile.lock: No space left on device\n"}, "in use"},
        // The disk fills while the start is sent, without the room kept for the state: the exit's last save
        // finds some room only once the platform let go of its marker file (the logs elsewhere take none of it).
        // The exit line counts what that save left, and nothing is saved after it.
        TextCase{"RoomAtTheEndOfTheExit", Peer::DiskFillsAt, "secret", 0,
                 {"stopping: tracked 00:00:0", "recorded: ", "not saved at the exit (the disk of the data folder ",
                  "the stop of the tracking", "stopped\n"},
                 "", "", "POST /api/v1/client/tracking_state", 0, "POST /api/v1/activities", true, true},
        TextCase{"ReadOnlyFolder", Peer::ReadOnlyFolder, "secret", 1, {"/disk/data", "Read-only file system"},
                 "boost::"},
        TextCase{"CompatRootIsAFile", Peer::CompatRootFile, "secret", 2,
                 {"kestrion-run: KESTRION_COMPAT_ROOT ", "/not-a-folder cannot hold the runtime objects (run/)",
                  ": it is not a folder"},
                 "boost::"},
        // The profile's folder cannot be made: the sign-in names it and why, in words.
        TextCase{"ServerFolderIsAFile", Peer::ServerFolderIsAFile, "secret", 1,
                 {"sign-in failed: cannot use ", "/data/data/127.0.0.1_", ": Not a directory\n"}, "::"},
        TextCase{"UserWithoutPassword", Peer::ClosedPort, "", 1,
                 {"KESTRION_USER ann@example.test is ignored without KESTRION_PASSWORD", "sign-in failed: "}, ""},
        TextCase{"PasswordWithoutUser", Peer::PasswordWithoutUser, "secret", 1,
                 {"KESTRION_PASSWORD is ignored without KESTRION_USER: the sign-in uses the stored token, else the "
                  "browser",
                  "sign-in failed: "},
                 ""},
        TextCase{"CompatRootInAMissingFolder", Peer::CompatRootUnderMissingFolder, "secret", 2,
                 {"kestrion-run: KESTRION_COMPAT_ROOT ", "/mistyped/compat cannot hold the runtime objects (run/)",
                  ": it cannot be made: the folder above it, ", "/mistyped, does not exist\n"},
                 "system error"},
        TextCase{"RuntimeFolderInAMissingFolder", Peer::StaleRuntimeFolder, "secret", 2,
                 {"kestrion-run: the runtime folder ", "/gone/kestrion (in XDG_RUNTIME_DIR) cannot hold the runtime "
                  "objects: it cannot be made: the folder above it, ", "/gone, does not exist\n"},
                 "system error"},
        // What is above the runtime folder is judged as what is above a data folder.
        TextCase{"CompatRootUnderAFolderOthersMayWriteInto", Peer::CompatRootUnderAnOpenFolder, "secret", 2,
                 {"kestrion-run: KESTRION_COMPAT_ROOT ",
                  "/open/compat cannot hold the runtime objects (run/) and the machine registry (registry/HKLM): "
                  "other users may write into a folder above it (it has no sticky bit), so they could put a folder "
                  "of their own in its place: ",
                  "/open\n"},
                 "system error"},
        TextCase{"RuntimeFolderUnderAFolderOthersMayWriteInto", Peer::RuntimeFolderUnderAnOpenFolder, "secret", 2,
                 {"kestrion-run: the runtime folder ",
                  "/open/session/kestrion (in XDG_RUNTIME_DIR) cannot hold the runtime objects: other users may "
                  "write into a folder above it (it has no sticky bit), so they could put a folder of their own in "
                  "its place: ",
                  "/open\n"},
                 "system error"},
        TextCase{"CompatRootOthersMayWriteIntoThroughAnAcl", Peer::CompatRootOpenThroughAnAcl, "secret", 2,
                 {"kestrion-run: KESTRION_COMPAT_ROOT ",
                  "/acl-compat cannot hold the runtime objects (run/) and the machine registry (registry/HKLM): "
                  "others may write into it\n"},
                 "system error"},
        // The segment cannot be made where the runtime folder was taken: the refusal names the folder.
        TextCase{"SegmentOpenToOthers", Peer::SegmentOpenToOthers, "secret", 1,
                 {"kestrion-run: the helper's segment KestrionHelper cannot be made in the runtime folder ",
                  "/compat/run: it belongs to another user or is open to others"},
                 "sign-in failed"},
        TextCase{"Help", Peer::Help, "secret", 0,
                 {"usage: kestrion-run [--dataPath <folder>]\n", "\n  KESTRION_SERVER ", "\n  KESTRION_USER ",
                  "\n  KESTRION_PASSWORD ", "\n  KESTRION_PROJECT ", "\n  KESTRION_RUN_SECONDS ", "\n  DISPLAY ",
                  "\n  KESTRION_COMPAT_ROOT "},
                 "local service"},
        // The helper of a run killed a moment ago holds the segment until it has followed its parent: the start
        // waits for it, and says so.
        TextCase{"StartWhileAKilledRunsHelperLeaves", Peer::SegmentHeldAMoment, "secret", 1,
                 {"the segment KestrionHelper is held in this runtime folder: waiting up to 5 s for the helper of a "
                  "run that ended without a stop to follow it\n",
                  "the segment KestrionHelper is free\n", "sign-in failed: "},
                 "stop it first"}),
    [](const auto& info) { return std::string(info.param.name); });

// "This computer" is the host KESTRION_SERVER names, not its text: only a true loopback host is taken for a
// plain-HTTP server here (a number with a leading zero makes the host a name the resolver looks up), an address
// with user info is refused, and nothing reaches the host after the user info (a listener on a second loopback
// address stands for another computer).
struct AddressCase {
    const char* name;
    const char* address; // "{other}": the listener's address and port, "{here}": the demo service's, "{closed}": a
                         // port nothing listens on
    int exitCode;
    const char* said;
};

class RunHostServerAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(RunHostServerAddress, OnlyATrueLoopbackHostIsThisComputer)
{
    const AddressCase& row = GetParam();
    HelperEnvironment environment;
    testing_service::FakeService::Options elsewhereOptions;
    elsewhereOptions.host = "127.0.0.2";
    testing_service::FakeService elsewhere(elsewhereOptions);
    testing_service::installServiceRoutes(elsewhere);
    testing_service::DemoService demo((environment.root.path() / "service").string(), false);
    std::string server = row.address;
    const std::pair<std::string, std::string> places[] = {
        {"{other}", "127.0.0.2:" + std::to_string(elsewhere.port())},
        {"{here}", demo.url().substr(std::string("http://").size())},
        {"{closed}", std::to_string(closedPort())},
    };
    for (const auto& [mark, place] : places)
        if (const size_t at = server.find(mark); at != std::string::npos) server.replace(at, mark.size(), place);
    std::string output;
    EXPECT_EQ(runAgainst(environment, server, testing_service::DemoService::kEmail,
                         testing_service::DemoService::kPassword, environment.dataFolder(), output),
              row.exitCode)
        << output;
    EXPECT_NE(output.find(row.said), std::string::npos) << output;
    EXPECT_EQ(elsewhere.requestCount(), 0u) << "a request went to another computer\n" << output;
}

const char* const kUserInfo = "holds user info (a text and \"@\" before its host 127.0.0.2): an address with user "
                              "info is refused";

INSTANTIATE_TEST_SUITE_P(
    Addresses, RunHostServerAddress,
    ::testing::Values(AddressCase{"UserInfoBeforeAnotherHost", "http://127.0.0.1@{other}", 2, kUserInfo},
                      AddressCase{"UserInfoWithAPortBeforeAnotherHost", "http://127.0.0.1:1@{other}", 2, kUserInfo},
                      AddressCase{"UpperCaseScheme", "HTTP://{here}", 0, "signed in as "},
                      AddressCase{"BracketedLoopback", "http://[::1]:{closed}", 1,
                                  "plain HTTP: the password and what is tracked go to http://[::1]:"},
                      AddressCase{"NameThatBeginsLikeLocalhost", "http://localhost.host", 2,
                                  "KESTRION_SERVER http://localhost.host is plain HTTP"},
                      AddressCase{"NameThatBeginsLikeALoopbackAddress", "http://127.0.0.1.host", 2,
                                  "KESTRION_SERVER http://127.0.0.1.host is plain HTTP"},
                      AddressCase{"ALastNumberWithALeadingZero", "http://127.0.0.08", 2,
                                  "KESTRION_SERVER http://127.0.0.08 is plain HTTP"},
                      AddressCase{"AMiddleNumberWithALeadingZero", "http://127.08.0.1", 2,
                                  "KESTRION_SERVER http://127.08.0.1 is plain HTTP"}),
    [](const auto& info) { return std::string(info.param.name); });

// A project of an organization that allows other clients only: the line names that reason.
TEST(RunHost, NamesTheReasonOfARefusedStart)
{
    HelperEnvironment environment;
    testing_service::DemoService demo((environment.root.path() / "service").string(), false);
    demo.service().reply(
        "POST", "/api/v1/combined",
        testing_service::Reply::Json(
            200,
            R"({"config":{},"organizations":[{"id":"3","name":"Other clients",)"
            R"("settings":{"platforms_allowed":"2","screenshot_frequency":"0"},"features":["projects"]}],)"
            R"("projects":[{"id":"5","name":"Elsewhere","organization_id":"3"}],"tasks":[]})"));
    ScopedEnv named("KESTRION_SERVER", demo.url());
    ScopedEnv user("KESTRION_USER", testing_service::DemoService::kEmail);
    ScopedEnv secret("KESTRION_PASSWORD", testing_service::DemoService::kPassword);
    ScopedEnv seconds("KESTRION_RUN_SECONDS", "30");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    EXPECT_EQ(run.waitExit(90s), 1);
    const std::string output = testing_support::readFile(outputFile);
    EXPECT_NE(output.find("tracking of project 5 was refused: the project cannot be tracked from this client "
                          "(PROJECT_CONFIGURATION_CLIENT)"),
              std::string::npos)
        << output;
}

// The service refuses the sign-in once tracking runs (the tracking state it is sent, then the token's check): the
// agent stops tracking by itself, and the run says so once, with the stop's reason and source.
TEST(RunHost, NamesAStopItDidNotAskFor)
{
    HelperEnvironment environment;
    testing_service::DemoService demo((environment.root.path() / "service").string(), false);
    for (const char* path : {"/api/v1/client/tracking_state", "/api/v1/auth/validate"})
        demo.service().reply("POST", path, testing_service::Reply::Json(401, R"({"error":"signed out"})"));
    ScopedEnv named("KESTRION_SERVER", demo.url());
    ScopedEnv user("KESTRION_USER", testing_service::DemoService::kEmail);
    ScopedEnv secret("KESTRION_PASSWORD", testing_service::DemoService::kPassword);
    ScopedEnv seconds("KESTRION_RUN_SECONDS", "8");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    const int exitCode = run.waitExit(90s);
    const std::string output = testing_support::readFile(outputFile);
    const std::string line = "tracking of \"Demo project\" stopped without being asked: the service refused the "
                             "sign-in (AUTHENTICATION)\n";
    const size_t at = output.find(line);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(line, at + 1), std::string::npos) << "once\n" << output;
    EXPECT_EQ(output.find("stopped without being asked", at + line.size()), std::string::npos) << output;
    // Its own stop at the end is not one it did not ask for; a run that tracked less than a second fails.
    EXPECT_EQ(exitCode, output.find("the run never tracked") == std::string::npos ? 0 : 1) << output;
}

// How a run on a disk that fills once tracking runs ends.
enum class Quit { EndOfTheRun, Terminated };

class RunHostFullDiskAfterTheStart : public ::testing::TestWithParam<Quit> {};

// The data folder's disk fills while tracking runs: the agent keeps tracking (what it cannot save stays in memory),
// stops by itself never, and the run's own quit stops it, delivers what memory held, and exits 0.
TEST_P(RunHostFullDiskAfterTheStart, TracksOnWithoutAnUnaskedStopAndQuitsWithExitZero)
{
    HelperEnvironment environment;
    ScopedDisk disk(environment.root.path() / "disk", 8192, false);
    if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
    const fs::path dataFolder = environment.root.path() / "disk" / "data";
    testing_service::DemoService demo((environment.root.path() / "service").string(), false);
    ScopedEnv named("KESTRION_SERVER", demo.url());
    ScopedEnv user("KESTRION_USER", testing_service::DemoService::kEmail);
    ScopedEnv secret("KESTRION_PASSWORD", testing_service::DemoService::kPassword);
    ScopedEnv seconds("KESTRION_RUN_SECONDS", GetParam() == Quit::EndOfTheRun ? "10" : "300");
    const fs::path outputFile = environment.root.path() / "run.txt";
    const auto output = [&] { return testing_support::readFile(outputFile); };
    const auto tracked = [&](long seconds) {
        return testing_support::eventually([&] { return lastShownTracked(output()) >= seconds; }, 90s);
    };
    Child run({runTool().string(), "--dataPath", dataFolder.string()}, outputFile);
    ASSERT_TRUE(tracked(2)) << output();
    disk.fill();
    const size_t filled = output().size();
    ASSERT_TRUE(tracked(6)) << "still tracking on the full disk\n" << output();
    if (GetParam() == Quit::Terminated) {
        ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    }
    const int exitCode = run.waitExit(90s);
    const std::string text = output();
    EXPECT_EQ(exitCode, 0) << text;
    EXPECT_EQ(text.find("stopped without being asked"), std::string::npos) << text;
    EXPECT_EQ(text.find("| not tracking", filled), std::string::npos) << text;
    EXPECT_EQ(text.find("the run never tracked"), std::string::npos) << text;
    EXPECT_GE(numberAfter(text, "stopping: tracked 00:00:"), 6) << text;
    EXPECT_NE(text.find("\nstopped\n"), std::string::npos) << text;
    // The user is told once, in words, which folder's disk is full and what that means for the run.
    const std::string told = "the disk of the data folder " + dataFolder.string();
    const size_t at = text.find(told, filled);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find(" is full (No space left on device): tracking goes on;", at), std::string::npos) << text;
    EXPECT_NE(text.find("kept in memory", at), std::string::npos) << text;
    EXPECT_NE(text.find("what is still not saved at the exit is lost", at), std::string::npos) << text;
    EXPECT_EQ(text.find(": tracking goes on;", text.find(": tracking goes on;", at) + 1), std::string::npos)
        << "told once\n" << text;
    // No upload is called ok while its removal cannot be saved: on the lines up to the stop. The exit line may
    // say either, as the disk took the last removal into the room the stop gave back or not.
    const size_t afterTold = text.find("\n", at);
    const size_t stopping = text.find("\nstopping: ", afterTold);
    ASSERT_NE(stopping, std::string::npos) << text;
    const std::string whileFull = text.substr(afterTold, stopping - afterTold);
    EXPECT_EQ(whileFull.find("last upload ok"), std::string::npos) << text;
    EXPECT_NE(whileFull.find("last upload waiting: the disk is full"), std::string::npos) << text;
    // The stop went into the room kept for it; then the blocks only memory held went to the service, whose
    // acknowledgement needs no disk: the exit lost nothing, and the service has what was tracked.
    EXPECT_EQ(text.find("\nnot saved at the exit"), std::string::npos) << text;
    const long stoppedAt = numberAfter(text, "stopping: tracked 00:00:");
    const long received = trackedSeconds(journal(environment.root.path()));
    EXPECT_GE(received, stoppedAt) << text;
    EXPECT_LE(received, stoppedAt + 1) << text;
    // The disk stayed full up to the quit, but for what the rooms kept for the stop's first and last saves gave
    // back beyond the states they took (64 KiB each at most).
    struct statvfs space {};
    ASSERT_EQ(::statvfs((environment.root.path() / "disk").c_str(), &space), 0);
    EXPECT_LE(uint64_t(space.f_bavail) * space.f_frsize, 2u * 64u * 1024) << "the disk stayed full up to the quit";
}

INSTANTIATE_TEST_SUITE_P(Quits, RunHostFullDiskAfterTheStart, ::testing::Values(Quit::EndOfTheRun, Quit::Terminated),
                         [](const auto& info) {
                             return std::string(info.param == Quit::EndOfTheRun ? "AtTheEndOfTheRun" : "OnSigterm");
                         });

struct VariableCase {
    const char* name;
    const char* variable;
    const char* value;
    const char* said = ""; // also in the refusal
};

class RunHostVariables : public ::testing::TestWithParam<VariableCase> {};

TEST_P(RunHostVariables, RefusesAValueThatIsNotAWholeNumber)
{
    HelperEnvironment environment;
    ScopedEnv bad(GetParam().variable, GetParam().value);
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    EXPECT_EQ(run.waitExit(10s), 2);
    const std::string output = testing_support::readFile(outputFile);
    EXPECT_NE(output.find(std::string("kestrion-run: ") + GetParam().variable + " must be"), std::string::npos)
        << output;
    EXPECT_NE(output.find(GetParam().said), std::string::npos) << output;
    EXPECT_EQ(output.find("signed in"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Values, RunHostVariables,
                         ::testing::Values(VariableCase{"SecondsInLetters", "KESTRION_RUN_SECONDS", "abc"},
                                           VariableCase{"SecondsWithAUnit", "KESTRION_RUN_SECONDS", "10s"},
                                           VariableCase{"NegativeSeconds", "KESTRION_RUN_SECONDS", "-5"},
                                           VariableCase{"SecondsPastTheBound", "KESTRION_RUN_SECONDS", "999999999",
                                                        "from 0 to 100000000 (0: no time limit)"},
                                           VariableCase{"ProjectByName", "KESTRION_PROJECT", "Demo"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
