// What a reply may cost: bodies of more values, elements or texts than a real reply holds, and a plain client-check
// answer past its few kilobytes, are refused unread with their cause and the process's memory stays near the
// size of their text; a real reply of the largest kind is still read.
#include "TransportSupport.h"

#include "common/LogCapture.h"
#include "core/Exception.h"
#include "server/NetworkAccessDetail.h"

#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <functional>
#include <string>

using namespace transport_testing;
using boost::property_tree::ptree;
using testing_service::Reply;
using testing_support::LogCapture;

namespace {

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"), or -1.
long statusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Starts the peak over from what the process holds now; false where the kernel does not let it, or where a
// sanitizer's shadow memory makes the figure meaningless.
bool resetPeak()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return false;
#endif
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

std::string repeat(const std::string& text, std::size_t times)
{
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

const std::size_t kFourMegabytes = 4u << 20;

// A task list as the service sends it, of this many tasks with their attributes.
std::string taskList(int tasks)
{
    std::string text = "[";
    for (int i = 1; i <= tasks; ++i) {
        if (i > 1) text += ",";
        const std::string id = std::to_string(i);
        text += R"({"action":"task_update","id":")" + id + R"(","summary":"Task )" + id +
            R"(","project_id":"7","next":"0","details":"","created_at":"2024-03-01T09:00:00Z",)"
            R"("updated_at":"2024-03-02T10:30:00Z","state":"open","priority":"2","external_id":"EXT-)" +
            id + R"(","url":"https://tracker.example.test/tickets/)" + id + R"("})";
    }
    return text + "]";
}

const char* const kXmlNodes = "the reply holds more than 250000 elements, attributes, texts and comments";

// An XML reply of one root holding this piece as many times as fit in four megabytes.
Reply xmlOfPieces(const std::string& piece)
{
    return Reply::Text(200, "<r>" + repeat(piece, kFourMegabytes / piece.size()) + "</r>", "application/xml");
}

enum class Call { Get, PlainClientCheck };

struct BoundCase {
    const char* name;
    std::function<Reply()> reply;
    Call call;
    std::function<bool(const std::exception&)> isClass; // null: read
    const char* cause; // in the log, and in the error's texts unless the status decided the error
    bool causeInError = true;
};

template <class E>
std::function<bool(const std::exception&)> is()
{
    return [](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; };
}

// Every text the error carries.
std::string textsOf(const std::exception& e)
{
    std::string texts;
    if (const auto* what = boost::get_error_info<Exception::tag_what_message>(e)) texts += *what + "\n";
    if (const auto* curl = boost::get_error_info<Exception::tag_curl_error_message>(e)) texts += *curl + "\n";
    return texts;
}

class ReplyBounds : public TransportTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ReplyBounds, RefusesUnreadWithItsCauseAndMemoryInProportionToTheText)
{
    const BoundCase& row = GetParam();
    const Reply reply = row.reply();
    service.reply(row.call == Call::Get ? "GET" : "POST", "/api/v1/reply", reply);
    const std::string url = service.url() + "/api/v1/reply";
    LogCapture log(Log::DEBUG);
    const bool measured = resetPeak();
    const long before = statusKilobytes("VmRSS");
    try {
        const ptree tree = row.call == Call::Get ? NetworkAccess::GET(NetworkAccess::NullCredentials::Instance(), url,
                                                                      ptree())
                                                 : NetworkAccess::JsonPOSTOverPlainHttp(url, ptree());
        EXPECT_FALSE(row.isClass) << "read";
        if (!row.isClass) {
            EXPECT_EQ(tree.size(), 12000u);
        }
    } catch (const std::exception& e) {
        ASSERT_TRUE(row.isClass) << e.what();
        EXPECT_TRUE(row.isClass(e)) << typeid(e).name();
        if (row.causeInError) {
            EXPECT_NE(textsOf(e).find(row.cause), std::string::npos) << textsOf(e);
        }
        if (const auto* content = boost::get_error_info<Exception::tag_api_ptree_content>(e)) {
            EXPECT_TRUE(content->empty()) << "an error body past the bound is kept as text only";
        }
    }
    const long grown = statusKilobytes("VmHWM") - before;
    RecordProperty("resident_kB_before", static_cast<int>(before));
    RecordProperty("peak_kB_over_it", static_cast<int>(grown));
    if (!row.isClass) return;
    // The text and its copies on the way, not a tree of its values (hundreds of bytes each).
    if (measured) {
        EXPECT_LT(grown, 64 * 1024) << "kB over the " << reply.body.size() / 1024 << " kB of the reply";
    }
    if (row.call == Call::Get) {
        EXPECT_EQ(LogCapture::count(std::string("Error parsing response: ") + row.cause), 1);
    }
}

void PrintTo(const BoundCase& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(
    Transport, ReplyBounds,
    ::testing::Values(
        BoundCase{"SmallJsonValues",
                  [] { return Reply::Json(200, "[" + repeat("0,", kFourMegabytes / 2) + "0]"); }, Call::Get,
                  is<Exception::BadResponseError>(), "the reply holds more than 250000 values"},
        BoundCase{"SmallJsonValuesOfAnError",
                  [] { return Reply::Json(500, R"({"error":[)" + repeat("0,", kFourMegabytes / 2) + "0]}"); },
                  Call::Get, is<Exception::InternalServerError>(), "the reply holds more than 250000 values", false},
        BoundCase{"XmlElements", [] { return xmlOfPieces("<a/>"); }, Call::Get, is<Exception::BadResponseError>(),
                  kXmlNodes},
        BoundCase{"XmlAttributes",
                  [] {
                      // Fewer elements than the bound, each with five attributes.
                      return Reply::Text(200, "<r>" + repeat(R"(<a b="" c="" d="" e="" f=""/>)", 100000) + "</r>",
                                         "application/xml");
                  },
                  Call::Get, is<Exception::BadResponseError>(), kXmlNodes},
        // Text between markup the reader skips is a node of its own each time, and so is every CDATA section.
        BoundCase{"XmlTextsBetweenInstructions", [] { return xmlOfPieces("x<?\\?>"); }, Call::Get,
                  is<Exception::BadResponseError>(), kXmlNodes},
        BoundCase{"XmlTextsBetweenUnknownMarkup", [] { return xmlOfPieces("x<!a>"); }, Call::Get,
                  is<Exception::BadResponseError>(), kXmlNodes},
        BoundCase{"XmlTextsBetweenDoctypes", [] { return xmlOfPieces("x<!DOCTYPE a>"); }, Call::Get,
                  is<Exception::BadResponseError>(), kXmlNodes},
        BoundCase{"XmlCdataSections", [] { return xmlOfPieces("<![CDATA[]]>"); }, Call::Get,
                  is<Exception::BadResponseError>(), kXmlNodes},
        BoundCase{"PlainClientCheckAnswerPastItsBound",
                  [] {
                      return Reply::Json(200, R"({"status":"wrong_time","time_delta":"-3600","help":")" +
                                                  std::string(8192, 'x') + R"("})");
                  },
                  Call::PlainClientCheck, is<Exception::NetworkError>(), "the reply holds more than 4096 bytes"},
        BoundCase{"LargestRealReply", [] { return Reply::Json(200, taskList(12000)); }, Call::Get, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
