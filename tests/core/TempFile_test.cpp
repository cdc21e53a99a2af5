#include "core/TempFile.h"
#include "common/TempDir.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace fs = boost::filesystem;

TEST(TempFile, NamesAreUniqueAndReservedAtOnce)
{
    testing_support::TempDir dir;
    const fs::path folder = dir / "Temp" / "nested";
    std::set<std::string> names;
    {
        Utility::TempFile plain(folder, "thumb.jpg");
        Utility::TempFile marked(folder, "shot-XXXXXX-XXXXXX.jpg");
        EXPECT_TRUE(
            std::regex_match(plain.path().filename().string(), std::regex("[0-9a-f]{4}(-[0-9a-f]{4}){3}thumb\\.jpg")));
        EXPECT_TRUE(std::regex_match(marked.path().filename().string(),
                                     std::regex("shot-[0-9a-f]{4}(-[0-9a-f]{4}){3}-XXXXXX\\.jpg")));
        EXPECT_TRUE(fs::is_regular_file(plain.path())) << "the name is taken by creating the file";
        EXPECT_EQ(fs::file_size(plain.path()), 0u);
        for (int i = 0; i < 50; ++i) {
            Utility::TempFile t(folder, "x");
            EXPECT_TRUE(names.insert(t.path().string()).second);
        }
        testing_support::writeFile(plain.path(), "data");
    }
    EXPECT_TRUE(fs::is_empty(folder)) << "every owner removed its file";
}

TEST(TempFile, MovesAndRelease)
{
    testing_support::TempDir dir;
    Utility::TempFile a(dir.path(), "a");
    const fs::path first = a.path();
    Utility::TempFile b(std::move(a));
    EXPECT_TRUE(a.path().empty());
    EXPECT_FALSE(a.owned());
    EXPECT_EQ(b.path(), first);

    Utility::TempFile c(dir.path(), "c");
    const fs::path second = c.path();
    c = std::move(b); // c's own file goes at once
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(first));

    Utility::TempFile kept(dir.path(), "kept");
    const fs::path keptPath = kept.path();
    kept.Release();
    {
        Utility::TempFile gone(std::move(kept));
    }
    EXPECT_TRUE(fs::exists(keptPath));
    {
        Utility::TempFile empty;
    }
}

TEST(TempFile, OpenForReadingAndWriting)
{
    testing_support::TempDir dir;
    Utility::TempFile file(dir.path(), "f.bin");
    std::unique_ptr<std::ostream> out;
    file.OpenForWriting(out);
    *out << std::string(1234, 'z');
    out.reset();

    std::unique_ptr<std::istream> in;
    uint64_t size = 99;
    file.OpenForReading(in, size);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(in->tellg(), 0);
    EXPECT_EQ(in->get(), 'z');

    fs::remove(file.path());
    file.OpenForReading(in, size);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(in->fail());
}

TEST(TempFile, TemplateWithSubfolderCreatesItsParent)
{
    testing_support::TempDir dir;
    {
        Utility::TempFile file(dir.path(), "thumbs/XXXXXX.jpg");
        EXPECT_EQ(file.path().parent_path(), dir.path() / "thumbs");
        EXPECT_TRUE(fs::is_regular_file(file.path()));
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / "thumbs"));
}
