// Provisioning: encrypted files, installing profiles from paths and https URLs, applying them at end-point
// initialisation, the enterprise profile, and damaged state that must leave the last good deployment in force.
#include "server/provision/EnterpriseProfile.h"
#include "server/provision/OnPremise.h"
#include "server/provision/ProvisionFiles.h"

#include "common/LogCapture.h"
#include "common/DataFolderPlatform.h"
#include "common/TempDir.h"
#include "common/Watchdog.h"
#include "platform/Platform.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "server/ServerDeployment.h"
#include "server/jose/Jwe.h"

#include "FakeService.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

namespace fs = boost::filesystem;
using testing_support::withinSeconds;
namespace provision = core::provision;
namespace onpremise = core::provision::onpremise;
using nlohmann::json;
using testing_service::FakeService;
using testing_service::Reply;
using testing_service::TestPki;
using testing_support::LogCapture;

using testing_support::DataFolderPlatform;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << content;
}

json profileDocument(const std::string& endPoint, const std::string& type = "standard",
                     const std::string& token = "onprem-token")
{
    return json{{"end_point", endPoint},
                {"profiles",
                 json::array({json{{"type", type},
                                   {"server", {{"key", token}, {"secret", "onprem-secret"}}},
                                   {"account", {{"key", "onprem-client"}, {"secret", "oidc-secret"}}}}})}};
}

class Provisioning : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform_ = std::make_unique<DataFolderPlatform>(dir.path());
        clearEnterpriseProfile();
    }
    void TearDown() override
    {
        clearEnterpriseProfile();
        platform_.reset();
    }

    // An empty object counts as no profile.
    void clearEnterpriseProfile()
    {
        const fs::path empty = dir / "empty-enterprise.profile";
        ASSERT_TRUE(provision::writeEncryptedJsonFile(json::object(), empty));
        ASSERT_TRUE(provision::enterprise::install(empty.string()));
        ASSERT_FALSE(provision::enterprise::hasProfile());
    }

    fs::path sealed(const std::string& name, const json& document)
    {
        const fs::path path = dir / name;
        EXPECT_TRUE(provision::writeEncryptedJsonFile(document, path));
        return path;
    }
    fs::path data(const std::string& name) const { return dir / name; }
    std::string installedKey() const { return readFile(data("server.id")); }

    testing_support::TempDir dir;
    std::unique_ptr<DataFolderPlatform> platform_;
    Kestrion::Server server;
};

TEST_F(Provisioning, EncryptedFilesReadTheFirstWordOnly)
{
    const fs::path file = sealed("doc.profile", json{{"a", "b"}});
    const std::string token = readFile(file);
    EXPECT_EQ(token.find_first_of(" \r\n"), std::string::npos);

    json value;
    for (const std::string& content : {token, "\n  " + token + "\n", token + " trailing text"}) {
        writeFile(file, content);
        value = nullptr;
        ASSERT_TRUE(provision::readEncryptedJsonFile(value, file));
        EXPECT_EQ(value, (json{{"a", "b"}}));
    }
    EXPECT_FALSE(provision::readEncryptedJsonFile(value, dir / "missing"));

    writeFile(file, "");
    try {
        provision::readEncryptedJsonFile(value, file);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid token");
    }
    // Hostile size: refused before it is read.
    writeFile(file, std::string(provision::kMaxFileBytes + 1, 'a'));
    EXPECT_THROW(provision::readEncryptedJsonFile(value, file), std::length_error);
    // A document too long for one token is refused, not written unreadable.
    EXPECT_THROW(provision::writeEncryptedJsonFile(json{{"x", std::string(1100, 'x')}}, file), std::runtime_error);
}

TEST_F(Provisioning, PlainJsonFilesReadOneValue)
{
    json value;
    writeFile(data("p.json"), R"({"server_id":"k"} and more)");
    ASSERT_TRUE(provision::readJsonFile(value, data("p.json")));
    EXPECT_EQ(value, (json{{"server_id", "k"}}));
    for (const std::string bad : {"", "{", "nonsense"}) {
        writeFile(data("p.json"), bad);
        EXPECT_FALSE(provision::readJsonFile(value, data("p.json"))) << bad;
    }
    EXPECT_FALSE(provision::readJsonFile(value, data("missing.json")));
    ASSERT_TRUE(provision::writeJsonFile(json{{"a", 1}}, data("w.json")));
    EXPECT_EQ(readFile(data("w.json")), R"({"a":1})");
    EXPECT_EQ(provision::serverDataPath("k", "n"), (dir / "data/k/n").string());
    EXPECT_EQ(fs::path(provision::tempFilePath()).parent_path(), dir / "Temp");
}

TEST_F(Provisioning, InstalledProfileIsAppliedAtEndpointInitialisation)
{
    LogCapture log;
    const fs::path file = sealed("onprem.profile", profileDocument("https://Kestrion.Example.org:8443/api/v1"));
    ASSERT_TRUE(onpremise::install("file://" + file.string()));
    EXPECT_EQ(installedKey(), R"({"server_id":"kestrion.example.org_8443"})");
    EXPECT_EQ(readFile(data("data/kestrion.example.org_8443/server.profile")), readFile(file));
    EXPECT_EQ(log.count("(ONPREMISE_INSTALL) Provisioning file installed: " + file.string()), 1);

    EXPECT_EQ(server.InitEndpoint(), "kestrion.example.org_8443");
    EXPECT_EQ(server.baseUrl(), "https://Kestrion.Example.org:8443/api/v1");
    EXPECT_EQ(server.openIdClient(), (std::pair<std::string, std::string>("onprem-client", "oidc-secret")));
    EXPECT_EQ(server.applicationCredentials().applicationToken(), "onprem-token");
    EXPECT_EQ(log.count("(PROVISION) Provisioned to https://Kestrion.Example.org:8443/api/v1 (standard)"), 1);
    EXPECT_EQ(LogCapture::countContaining("onprem-secret"), 0);
    EXPECT_EQ(LogCapture::countContaining(Kestrion::ServerDeployment::ProvisioningPassphrase()), 0);

    // Nothing installed: production.
    fs::remove(data("server.id"));
    fs::remove(data("server.id.last"));
    EXPECT_EQ(server.InitEndpoint(), "kestrion.com");
}

TEST_F(Provisioning, FirstStandardEntryWins)
{
    json document = profileDocument("https://a.test/api/v1", "other", "other-token");
    document["profiles"].push_back(profileDocument("", "standard", "first")["profiles"][0]);
    document["profiles"].push_back(profileDocument("", "standard", "second")["profiles"][0]);
    ASSERT_TRUE(onpremise::install(sealed("two.profile", document).string()));
    EXPECT_TRUE(onpremise::apply(server));
    EXPECT_EQ(server.applicationCredentials().applicationToken(), "first");

    // Installs, but has no entry of this client's type: production.
    ASSERT_TRUE(onpremise::install(sealed("other.profile", profileDocument("https://b.test/api/v1", "x")).string()));
    EXPECT_EQ(server.InitEndpoint(), "kestrion.com");
}

// Bad provisioning files: a clear line, and the deployment installed before stays in force.
TEST_F(Provisioning, BadFilesKeepThePreviousDeployment)
{
    ASSERT_TRUE(onpremise::install(sealed("good.profile", profileDocument("https://good.test/api/v1")).string()));
    const std::string before = installedKey();
    const std::string goodProfile = readFile(data("data/good.test/server.profile"));

    json wrongType = profileDocument("https://bad.test/api/v1");
    wrongType["profiles"][0]["server"]["key"] = 5;
    json missing = profileDocument("https://bad.test/api/v1");
    missing["profiles"][0].erase("account");
    const std::string otherKey =
        jose::jwe_builder()
            .alg("RSA-OAEP")
            .enc("A256GCM")
            .payload(profileDocument("https://bad.test/api/v1").dump())
            .build(jose::load_private_key(readFile(fs::path(KESTRION_TEST_FIXTURES) / "crypto/oaep_key_encrypted.pem"),
                                          "kestrion-pass"))
            .serialize();
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        const char* line;
    };
    const Case cases[] = {
        {"damaged",
         [&] {
             writeFile(data("d.profile"), "not a token at all");
             return data("d.profile");
         },
         "(ONPREMISE_INVALID) Invalid provisioning file: "},
        {"wrong key",
         [&] {
             writeFile(data("k.profile"), otherKey);
             return data("k.profile");
         },
         "(ONPREMISE_INVALID) Invalid provisioning file: "},
        {"oversized",
         [&] {
             writeFile(data("o.profile"), std::string(100000, 'e'));
             return data("o.profile");
         },
         "(ONPREMISE_INVALID) Invalid provisioning file: "},
        {"wrong type", [&] { return sealed("t.profile", wrongType); },
         "(ONPREMISE_INVALID) Invalid provisioning file: "},
        {"missing member", [&] { return sealed("m.profile", missing); },
         "(ONPREMISE_INVALID) Invalid provisioning file: "},
        {"no entries",
         [&] {
             return sealed("e.profile", json{{"end_point", "https://e.test"}, {"profiles", json::array()}});
         },
         "(ONPREMISE_INVALID) Invalid provisioning file: "},
        {"server key not a folder name", [&] { return sealed("s.profile", profileDocument("https://../api/v1")); },
         "(ONPREMISE_INVALID) Invalid provisioning file: "},
        {"missing file", [&] { return data("nothing-here.profile"); },
         "(ONPREMISE_MISSING) Missing provisioning file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const fs::path file = c.make();
        EXPECT_FALSE(onpremise::install(file.string()));
        EXPECT_EQ(log.count(c.line + file.string()), 1);
        EXPECT_EQ(installedKey(), before);
    }
    EXPECT_FALSE(fs::exists(data("data/bad.test")));
    EXPECT_EQ(readFile(data("data/good.test/server.profile")), goodProfile);
    EXPECT_EQ(server.InitEndpoint(), "good.test");
}

TEST_F(Provisioning, FailedCopyKeepsThePreviousDeployment)
{
    ASSERT_TRUE(onpremise::install(sealed("good.profile", profileDocument("https://good.test/api/v1")).string()));
    writeFile(data("data/blocked.test"), "a file where the folder should be");
    LogCapture log;
    const fs::path file = sealed("blocked.profile", profileDocument("https://blocked.test/api/v1"));
    EXPECT_FALSE(onpremise::install(file.string()));
    EXPECT_EQ(log.count("Could not install profile"), 1);
    EXPECT_EQ(log.count("(ONPREMISE_FAILED) Provisioning file install failed: " + file.string()), 1);
    EXPECT_EQ(server.InitEndpoint(), "good.test");
}

TEST_F(Provisioning, DamagedServerIdStartsWithTheLastGoodDeployment)
{
    ASSERT_TRUE(onpremise::install(sealed("good.profile", profileDocument("https://good.test/api/v1")).string()));
    EXPECT_EQ(server.InitEndpoint(), "good.test");

    for (const std::string damaged : {R"({"server_id":5})", "[]", "garbage", R"({"server_id":"../../etc"})"}) {
        SCOPED_TRACE(damaged);
        writeFile(data("server.id"), damaged);
        LogCapture log;
        EXPECT_EQ(server.InitEndpoint(), "good.test");
        EXPECT_EQ(log.count("(ONPREMISE_INVALID) Invalid server id file: "), 1);
    }
    // Without a last good one: production.
    fs::remove(data("server.id.last"));
    EXPECT_EQ(server.InitEndpoint(), "kestrion.com");
}

TEST_F(Provisioning, PendingProfileIsConsumedOnceItInstalls)
{
    writeFile(data("server.profile"), "damaged");
    EXPECT_EQ(server.InitEndpoint(), "kestrion.com");
    EXPECT_TRUE(fs::exists(data("server.profile")));
    EXPECT_EQ(server.InitEndpoint(), "kestrion.com");
    EXPECT_TRUE(fs::exists(data("server.profile")));

    ASSERT_TRUE(
        provision::writeEncryptedJsonFile(profileDocument("https://pending.test/api/v1"), data("server.profile")));
    EXPECT_EQ(server.InitEndpoint(), "pending.test");
    EXPECT_FALSE(fs::exists(data("server.profile")));
    EXPECT_EQ(server.InitEndpoint(), "pending.test");
}

TEST_F(Provisioning, EnterpriseProfileProvidesTheOnPremiseMember)
{
    LogCapture log;
    ASSERT_TRUE(onpremise::install(sealed("good.profile", profileDocument("https://good.test/api/v1")).string()));
    writeFile(data("server.profile"), "a pending file is not used while an enterprise profile is present");

    const fs::path file =
        sealed("enterprise.profile", json{{"on_premise", profileDocument("https://corp.test/api/v1")}});
    ASSERT_TRUE(provision::enterprise::install(file.string()));
    EXPECT_EQ(log.count("(ENTERPRISE_INSTALL) Enterprise profile installed: " + file.string()), 1);
    EXPECT_EQ(server.InitEndpoint(), "corp.test");
    EXPECT_EQ(log.count("(ONPREMISE_INSTALL) On-permise from enterprise profile installed"), 1);
    EXPECT_TRUE(fs::exists(data("server.profile")));
    json written;
    ASSERT_TRUE(provision::readEncryptedJsonFile(written, data("data/corp.test/server.profile")));
    EXPECT_EQ(written, profileDocument("https://corp.test/api/v1"));

    // A malformed member is reported, and the deployment installed last stays in force.
    json bad = profileDocument("https://worse.test/api/v1");
    bad["end_point"] = json::array();
    ASSERT_TRUE(provision::enterprise::install(sealed("bad-enterprise.profile", json{{"on_premise", bad}}).string()));
    EXPECT_EQ(server.InitEndpoint(), "corp.test");
    EXPECT_EQ(log.count("(ONPREMISE_INVALID) Invalid onpremise profile in enterprise profile"), 1);

    // A file that does not open keeps the current profile; one that does not read is reported.
    EXPECT_FALSE(provision::enterprise::install((dir / "none").string()));
    writeFile(data("broken.profile"), "broken");
    EXPECT_FALSE(provision::enterprise::install(data("broken.profile").string()));
    EXPECT_EQ(log.count("(ENTERPRISE_FAILED) Enterprise profile invalid: " + data("broken.profile").string()), 1);
    json member;
    EXPECT_TRUE(provision::enterprise::section("on_premise", member));
    EXPECT_EQ(member, bad);
}

TEST_F(Provisioning, EnterpriseSectionsAndFolderSearch)
{
    writeFile(dir / "first/enterprise.profile", "broken");
    fs::create_directories(dir / "second");
    ASSERT_TRUE(provision::writeEncryptedJsonFile(json{{"nothing", nullptr}, {"on_premise", 1}},
                                                  dir / "second/enterprise.profile"));
    EXPECT_TRUE(provision::enterprise::installFromFolders(
        {(dir / "absent/").string(), (dir / "first/").string(), (dir / "second/").string()}));
    json value = "untouched";
    EXPECT_TRUE(provision::enterprise::section("nothing", value));
    EXPECT_TRUE(value.is_null());
    value = "untouched";
    EXPECT_FALSE(provision::enterprise::section("missing", value));
    EXPECT_EQ(value, "untouched");
    // An on-premise member that is not a profile: reported, production.
    EXPECT_EQ(server.InitEndpoint(), "kestrion.com");
    EXPECT_FALSE(provision::enterprise::installFromFolders({(dir / "first/").string()}));
}

class ProvisioningDownload : public Provisioning {
protected:
    static void SetUpTestSuite() { pki_ = new TestPki(TestPki::Generate()); }
    static void TearDownTestSuite() { delete pki_; }
    void SetUp() override
    {
        Provisioning::SetUp();
        NetworkAccess::Initialize();
        const std::string ca = (dir / "ca.pem").string();
        pki_->writeCa(ca);
        NetworkAccess::SetCaBundle(ca);
        service_ = std::make_unique<FakeService>(FakeService::Options{.tls = true, .pki = pki_});
        fileBody_ = readFile(sealed("served.profile", profileDocument("https://served.test/api/v1")));
        service_->reply("GET", "/api/v1/provisioning", Reply::Text(200, fileBody_));
        service_->reply("GET", "/files/direct.profile", Reply::Text(200, fileBody_));
        service_->reply("GET", "/provision/", Reply::Text(200, fileBody_));
    }
    void TearDown() override
    {
        service_.reset();
        NetworkAccess::SetCaBundle("");
        Provisioning::TearDown();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(service_->port()); }
    bool tempIsEmpty() const { return !fs::exists(dir / "Temp") || fs::is_empty(dir / "Temp"); }

    static TestPki* pki_;
    std::unique_ptr<FakeService> service_;
    std::string fileBody_;
};
TestPki* ProvisioningDownload::pki_ = nullptr;

TEST_F(ProvisioningDownload, UrlsLeadToTheirDownloads)
{
    const fs::path local = sealed("local.profile", profileDocument("https://local.test/api/v1"));
    struct Case {
        std::string url;
        std::string path; // requested from the service; empty: nothing requested
        std::string key; // installed; empty: nothing installed
    };
    const Case cases[] = {
        {"https://" + host() + "/provision", "/api/v1/provisioning", "served.test"},
        {"hkestrion:https://" + host() + "/provision", "/api/v1/provisioning", "served.test"},
        {"hkestrion://" + host() + "/provision", "/api/v1/provisioning", "served.test"},
        {"https://" + host() + "/provision?file=", "/api/v1/provisioning", "served.test"},
        {"https://" + host() + "/files/direct.profile", "/files/direct.profile", "served.test"},
        {"https://" + host() + "/provision/", "/provision/", "served.test"},
        {"https://x.test/provision?file=https://" + host() + "/provision", "/api/v1/provisioning", "served.test"},
        {"https://x.test/provision?file=file://" + local.string(), "", "local.test"},
        {"https://x.test/provision?file=" + local.string(), "", "local.test"},
        {"ftp://" + host() + "/provision", "", ""},
        {"http://" + host() + "/provision", "", ""},
        {"http://" + host() + "/files/direct.profile", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        fs::remove(data("server.id"));
        service_->clearRequests();
        EXPECT_EQ(onpremise::install(c.url), !c.key.empty());
        if (c.path.empty()) {
            EXPECT_EQ(service_->requestCount(), 0u);
        } else {
            ASSERT_EQ(service_->requestCount(), 1u);
            EXPECT_EQ(service_->last().path, c.path);
            EXPECT_EQ(service_->last().header("authorization"), "");
        }
        const std::string expected = c.key.empty() ? "" : json{{"server_id", c.key}}.dump();
        EXPECT_EQ(fs::exists(data("server.id")) ? installedKey() : "", expected);
        EXPECT_TRUE(tempIsEmpty());
    }
}

// A FIFO as a provisioning file, or in place of a file read at end-point initialisation: refused as invalid without
// a wait for a writer.
TEST_F(Provisioning, FifosAreRefusedWithoutAWait)
{
    ASSERT_TRUE(onpremise::install(sealed("good.profile", profileDocument("https://good.test/api/v1")).string()));
    EXPECT_EQ(server.InitEndpoint(), "good.test");

    ASSERT_EQ(0, ::mkfifo(data("fifo.profile").c_str(), 0600));
    withinSeconds(10, dir.path(), [&] {
        LogCapture log;
        EXPECT_FALSE(onpremise::install(data("fifo.profile").string()));
        EXPECT_EQ(log.count("(ONPREMISE_INVALID) Invalid provisioning file: " + data("fifo.profile").string()), 1);
    });
    fs::remove(data("fifo.profile"));

    const struct {
        const char* file;
        const char* domain; // what the initialisation ends with
    } cases[] = {
        {"server.profile", "good.test"}, // a pending profile: not installed, the deployment stays
        {"server.id", "good.test"}, // damaged: the last applied deployment
        {"data/good.test/server.profile", "kestrion.com"}, // the installed profile: production
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const bool existed = fs::exists(data(c.file));
        const std::string before = existed ? readFile(data(c.file)) : "";
        fs::remove(data(c.file));
        ASSERT_EQ(0, ::mkfifo(data(c.file).c_str(), 0600));
        withinSeconds(10, dir.path(), [&] { EXPECT_EQ(server.InitEndpoint(), c.domain); });
        fs::remove(data(c.file));
        if (existed) writeFile(data(c.file), before);
    }
    EXPECT_EQ(server.InitEndpoint(), "good.test");
}

TEST_F(Provisioning, OverlongTextIsRefusedUnread)
{
    for (const std::string& text : {"https://x.test/provision?file=" + std::string(40000, 'a'),
                                    "h" + std::string(40000, ':') + "//x.test/provision"}) {
        LogCapture log;
        EXPECT_FALSE(onpremise::install(text));
        EXPECT_EQ(log.count("(ONPREMISE_INVALID) Invalid provisioning file: "), 1);
    }
    EXPECT_FALSE(fs::exists(data("server.id")));
}

TEST_F(ProvisioningDownload, FailedDownloadsLeaveNothingBehind)
{
    ASSERT_TRUE(onpremise::install(sealed("good.profile", profileDocument("https://good.test/api/v1")).string()));
    service_->reply("GET", "/files/huge.profile", Reply::Text(200, std::string(provision::kMaxFileBytes * 4, 'h')));
    service_->reply("GET", "/files/bad.profile", Reply::Text(200, "not a token"));
    // The file over plain http: an https download never follows it there.
    FakeService plain;
    plain.reply("GET", "/files/direct.profile", Reply::Text(200, fileBody_));
    service_->reply("GET", "/files/moved.profile",
                    Reply::Status(302).header("Location", plain.url() + "/files/direct.profile"));
    const std::pair<std::string, std::string> cases[] = {
        {"/files/moved.profile", "(ONPREMISE_FAILED) Unable to download provisioning file: "},
        {"/files/missing.profile", "(ONPREMISE_FAILED) Unable to download provisioning file: "},
        {"/files/huge.profile", "(ONPREMISE_FAILED) Unable to download provisioning file: "},
        {"/files/bad.profile", "(ONPREMISE_INVALID) Invalid provisioning file: "},
    };
    for (const auto& [path, line] : cases) {
        SCOPED_TRACE(path);
        LogCapture log;
        EXPECT_FALSE(onpremise::install("https://" + host() + path));
        EXPECT_EQ(log.count(line), 1);
        EXPECT_TRUE(tempIsEmpty());
    }
    EXPECT_EQ(plain.requestCount(), 0u);
    EXPECT_EQ(server.InitEndpoint(), "good.test");
}

} // namespace
