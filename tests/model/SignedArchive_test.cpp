// The signed XML archive: what it digests, how the digest is stored, and how reading tells a good file from a
// changed, unsigned or cut one.
#include "core/DataUtil.h"
#include "model/ActivityData.h"
#include "model/ScreenData.h"
#include "model/SignedArchive.h"

#include <boost/archive/archive_exception.hpp>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cctype>
#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <regex>
#include <sstream>

namespace {

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using boost::serialization::make_nvp;

const std::string kSeed = "0f8e2d7c-1b3a-4c5d-8e9f-a0b1c2d3e4f5";

// The primitive kinds a signed record holds.
struct Kinds {
    bool no = false;
    bool yes = true;
    short negative = -1234;
    unsigned short largest = std::numeric_limits<unsigned short>::max();
    long long big = -9007199254740993LL;
    std::string text = "a<b & \"c\"";
    std::string empty;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int)
    {
        ar& make_nvp("no", no);
        ar& make_nvp("yes", yes);
        ar& make_nvp("negative", negative);
        ar& make_nvp("largest", largest);
        ar& make_nvp("big", big);
        ar& make_nvp("text", text);
        ar& make_nvp("empty", empty);
    }
};

struct OnlyEmptyText {
    std::string text;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int)
    {
        ar& make_nvp("text", text);
    }
};

template <class T>
std::string write(const T& value, const std::string& seed = kSeed, bool finalize = true)
{
    std::ostringstream out;
    {
        signed_oarchive archive(out, seed, 0);
        archive << make_nvp("items", value);
        if (finalize) FinalizeArchive(archive);
    }
    return out.str();
}

template <class T>
void read(const std::string& text, T& value, const std::string& seed = kSeed)
{
    std::istringstream in(text);
    signed_iarchive archive(in, seed, 0);
    archive >> make_nvp("items", value);
    FinalizeArchive(archive);
}

std::string unescape(std::string text)
{
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities)
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::strlen(entity), plain);
    return text;
}

// The digest recomputed from the document alone: the seed, then the text of every leaf element in document
// order, leaving out the collections' counts and item versions and the digest itself.
std::string independentDigest(const std::string& document, const std::string& seed)
{
    static const std::regex leaf(R"(<([A-Za-z_][\w.]*)(?: [^>]*)?>([^<]*)</\1>)");
    std::string fed;
    bool any = false;
    for (std::sregex_iterator it(document.begin(), document.end(), leaf), end; it != end; ++it) {
        const std::string name = (*it)[1];
        if (name == "count" || name == "item_version" || name == "sha1") continue;
        fed += unescape((*it)[2]);
        any = true;
    }
    return any ? Utility::Sha1Hex(seed + fed) : std::string();
}

std::string storedDigest(const std::string& document)
{
    std::smatch match;
    static const std::regex sha1("<sha1>([^<]*)</sha1>");
    return std::regex_search(document, match, sha1) ? std::string(match[1]) : "<none>";
}

std::list<ScreenData> screens()
{
    ScreenInfo left{1, 1920, 1080, -1920, -40};
    ScreenData shot(17, time_from_string("2026-03-04 10:20:00"), time_from_string("2026-03-04 10:24:31.250001"),
                    "screens/a&b.jpg", "screens/a&b_t.jpg", left, std::string(40, 'a'), std::string(40, 'b'));
    return {shot, ScreenData()};
}

TEST(SignedArchive, DigestIsTheSeedAndTheValueTextsBackToBack)
{
    const std::string document = write(screens());
    const std::string digest = storedDigest(document);
    ASSERT_EQ(digest.size(), 40u) << document;
    EXPECT_EQ(digest, independentDigest(document, kSeed));

    const std::string kinds = write(std::list<Kinds>{Kinds()});
    EXPECT_EQ(storedDigest(kinds), Utility::Sha1Hex(kSeed + "01-123465535-9007199254740993a<b & \"c\""));
    EXPECT_EQ(storedDigest(kinds), independentDigest(kinds, kSeed));

    std::list<ScreenData> back;
    read(document, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.front().screen.x, -1920);
    EXPECT_EQ(back.front().filename, "screens/a&b.jpg");
    EXPECT_EQ(back.front().recorded_at, time_from_string("2026-03-04 10:24:31.250001"));
    EXPECT_EQ(write(back), document);
}

TEST(SignedArchive, NothingFedGivesAnEmptyDigestThatAnySeedAccepts)
{
    const std::string document = write(std::list<ActivityData>());
    EXPECT_NE(document.find("<sha1></sha1>"), std::string::npos) << document;
    std::list<ActivityData> back{ActivityData()};
    EXPECT_NO_THROW(read(document, back, "another seed"));
    EXPECT_TRUE(back.empty());

    // An empty text feeds no bytes but counts as fed: the digest of the seed alone.
    EXPECT_EQ(storedDigest(write(OnlyEmptyText())), Utility::Sha1Hex(kSeed));
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

enum class Outcome { Valid, Mismatch, Missing };

struct TamperCase {
    const char* name;
    std::function<std::string(const std::string&)> change;
    std::string seed;
    Outcome expected;
};

TEST(SignedArchive, ReadingTellsValidChangedAndUnsignedDocumentsApart)
{
    const std::string good = write(screens());
    const std::string digest = storedDigest(good);
    const TamperCase cases[] = {
        {"unchanged", [](auto d) { return d; }, kSeed, Outcome::Valid},
        {"white space between elements",
         [](auto d) { return std::regex_replace(d, std::regex(">\n\t*<"), ">\n  \n<"); }, kSeed, Outcome::Valid},
        {"project id", [](auto d) { return replaced(d, "<project_id>17<", "<project_id>18<"); }, kSeed,
         Outcome::Mismatch},
        {"one character of a file name", [](auto d) { return replaced(d, "a&amp;b_t", "a&amp;c_t"); }, kSeed,
         Outcome::Mismatch},
        {"negative position made positive", [](auto d) { return replaced(d, "<x>-1920<", "<x>1920<"); }, kSeed,
         Outcome::Mismatch},
        {"upper-case digest", [digest](auto d) { return replaced(d, digest, upper(digest)); }, kSeed,
         Outcome::Mismatch},
        {"another seed", [](auto d) { return d; }, "ffffffff-1b3a-4c5d-8e9f-a0b1c2d3e4f5", Outcome::Mismatch},
        {"digest element removed", [digest](auto d) { return replaced(d, "<sha1>" + digest + "</sha1>", ""); }, kSeed,
         Outcome::Missing},
        {"digest element renamed",
         [digest](auto d) { return replaced(d, "<sha1>" + digest + "</sha1>", "<sha2>" + digest + "</sha2>"); }, kSeed,
         Outcome::Missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<ScreenData> back;
        const std::string document = c.change(good);
        switch (c.expected) {
        case Outcome::Valid: EXPECT_NO_THROW(read(document, back, c.seed)); break;
        case Outcome::Mismatch:
            EXPECT_THROW(
                {
                    try {
                        read(document, back, c.seed);
                    } catch (const Exception::SignatureMissing&) {
                        ADD_FAILURE() << "reported as missing";
                        throw;
                    }
                },
                Exception::SignatureMismatch);
            break;
        case Outcome::Missing: EXPECT_THROW(read(document, back, c.seed), Exception::SignatureMissing); break;
        }
        // The payload was read whole before the check.
        EXPECT_EQ(back.size(), 2u);
    }
}

TEST(SignedArchive, AnUnsignedDocumentIsMissingToAHandlerOfEither)
{
    std::ostringstream plain;
    {
        boost::archive::xml_oarchive archive(plain);
        const auto list = screens();
        archive << make_nvp("items", list);
    }
    std::list<ScreenData> back;
    EXPECT_THROW(read(plain.str(), back), Exception::SignatureMismatch);
    EXPECT_THROW(read(write(screens(), kSeed, false), back), Exception::SignatureMissing);
    EXPECT_EQ(back.size(), 2u);
}

TEST(SignedArchive, FinalizingTwiceIsRefusedEvenAfterAFailure)
{
    std::ostringstream out;
    signed_oarchive writer(out, kSeed, 0);
    const auto list = screens();
    writer << make_nvp("items", list);
    writer.FinalizeWrite();
    EXPECT_THROW(writer.FinalizeWrite(), Exception::MultipleWriteFinalize);

    std::istringstream in(write(screens(), "ffffffff-1b3a-4c5d-8e9f-a0b1c2d3e4f5"));
    signed_iarchive reader(in, kSeed, 0);
    std::list<ScreenData> back;
    reader >> make_nvp("items", back);
    EXPECT_THROW(reader.FinalizeRead(), Exception::SignatureMismatch);
    EXPECT_THROW(reader.FinalizeRead(), Exception::MultipleReadFinalize);
}

// Boost's own reader checks the closing root tag in its destructor and would end the process here.
TEST(SignedArchive, ADocumentCutBeforeItsClosingTagIsAnErrorNotAnAbort)
{
    const std::string good = write(screens());
    const std::string cuts[] = {good.substr(0, good.rfind("</boost_serialization>")),
                                good.substr(0, good.rfind("<sha1>")), good.substr(0, good.size() / 2),
                                good.substr(0, good.find("<items"))};
    for (const auto& cut : cuts) {
        std::list<ScreenData> back;
        EXPECT_ANY_THROW(read(cut, back));
    }
    std::list<ScreenData> back;
    EXPECT_THROW(read(replaced(good, "<boost_serialization signature=\"serialization::archive\"",
                               "<boost_serialization signature=\"other::archive\""),
                      back),
                 boost::archive::archive_exception);
}

TEST(SignedArchive, APayloadOfAnotherNameIsATagMismatch)
{
    std::list<ScreenData> back;
    EXPECT_THROW(read(std::regex_replace(write(screens()), std::regex("items>"), "stuff>"), back),
                 boost::archive::archive_exception);
}

TEST(SignedArchive, ACountBeyondWhatTheDocumentCanHoldIsRefusedBeforeReading)
{
    std::list<ScreenData> back;
    EXPECT_THROW(read(replaced(write(screens()), "<count>2</count>", "<count>4000000000</count>"), back),
                 boost::archive::archive_exception);
}

} // namespace
