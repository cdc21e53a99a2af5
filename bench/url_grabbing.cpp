// URL grabbing hot paths: the MSAA walk over a browser-sized tree and the parse of a 10 MB Firefox session,
// each beside a baseline (a plain recursive visit of the same tree; the same JSON parsed by the library alone).
#include "compat/win32/desktop.h"
#include "core/Log.h"
#include "providers/FirefoxSessionReader.h"
#include "providers/win32/MSAA.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <lz4.h>

#include <fstream>
#include <sstream>

namespace fs = boost::filesystem;
using compat::desktop::AccNode;

namespace {

const HWND window = reinterpret_cast<HWND>(0x5151);

// About 3000 nodes: groupings of panes and text, the visible document last.
AccNode browserTree()
{
    AccNode root;
    root.role = ROLE_SYSTEM_APPLICATION;
    for (int g = 0; g < 100; ++g) {
        AccNode group;
        group.role = ROLE_SYSTEM_GROUPING;
        for (int i = 0; i < 29; ++i) {
            AccNode leaf;
            leaf.role = i % 2 ? ROLE_SYSTEM_TEXT : ROLE_SYSTEM_PANE;
            leaf.name = L"node";
            group.children.push_back(leaf);
        }
        root.children.push_back(group);
    }
    AccNode document;
    document.role = ROLE_SYSTEM_DOCUMENT;
    document.name = L"Page";
    document.value = L"https://example.com/";
    root.children.push_back(document);
    return root;
}

void BM_MsaaFirefoxWalk(benchmark::State& state)
{
    Log::SetLevel(5);
    compat::desktop::setAccessible(window, browserTree());
    for (auto _ : state) {
        std::string url, title;
        MSAA::GetAccessibleFirefox(window, url, title);
        benchmark::DoNotOptimize(url);
    }
    state.SetLabel("3001 nodes, search to the last one");
}
BENCHMARK(BM_MsaaFirefoxWalk)->Unit(benchmark::kMicrosecond);

int visit(IAccessible* node)
{
    int count = 1;
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    VARIANT role;
    node->get_accRole(self, &role);
    LONG children = 0;
    node->get_accChildCount(&children);
    if (children <= 0) return count;
    std::vector<VARIANT> slots(static_cast<size_t>(children));
    LONG obtained = 0;
    AccessibleChildren(node, 0, children, slots.data(), &obtained);
    for (LONG i = 0; i < obtained; ++i) {
        if (slots[size_t(i)].vt == VT_DISPATCH) {
            IAccessible* child = nullptr;
            slots[size_t(i)].pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&child));
            count += visit(child);
            child->Release();
        }
        VariantClear(&slots[size_t(i)]);
    }
    return count;
}

void BM_PlainRecursiveVisit(benchmark::State& state)
{
    compat::desktop::setAccessible(window, browserTree());
    for (auto _ : state) {
        IAccessible* root = nullptr;
        AccessibleObjectFromWindow(window, OBJID_WINDOW, IID_IAccessible, reinterpret_cast<void**>(&root));
        benchmark::DoNotOptimize(visit(root));
        root->Release();
    }
    state.SetLabel("baseline: raw calls, role and children of every node");
}
BENCHMARK(BM_PlainRecursiveVisit)->Unit(benchmark::kMicrosecond);

std::string sessionJson()
{
    std::ostringstream json;
    json << R"({"windows":[)";
    for (int w = 0; w < 29; ++w) {
        json << (w ? "," : "") << R"({"tabs":[)";
        for (int t = 0; t < 250; ++t) {
            json << (t ? "," : "") << R"({"entries":[)";
            for (int e = 0; e < 10; ++e)
                json << (e ? "," : "") << R"({"title":"Page )" << w << '-' << t << '-' << e
                     << R"( of a long session","url":"https://example.com/)" << w << '/' << t << '/' << e
                     << R"(?q=search+terms&x=1","referrer":"https://example.com/","ID":12345})";
            json << "]}";
        }
        json << "]}";
    }
    json << "]}";
    return json.str();
}

fs::path sessionFile(const std::string& json)
{
    static fs::path file = [&] {
        auto dir = fs::temp_directory_path() / fs::unique_path("kestrion-bench-%%%%-%%%%");
        fs::create_directories(dir);
        std::vector<char> block(size_t(LZ4_compressBound(int(json.size()))));
        int size = LZ4_compress_default(json.data(), block.data(), int(json.size()), int(block.size()));
        auto path = dir / "recovery.jsonlz4";
        std::ofstream out(path.string(), std::ios::binary);
        out.write("mozLz40\0", 8);
        uint32_t n = uint32_t(json.size());
        for (int i = 0; i < 4; ++i) out.put(char((n >> (8 * i)) & 0xff));
        out.write(block.data(), size);
        return path;
    }();
    return file;
}

void BM_FirefoxSessionParse(benchmark::State& state)
{
    Log::SetLevel(5);
    static const std::string json = sessionJson();
    auto file = sessionFile(json);
    for (auto _ : state) benchmark::DoNotOptimize(FirefoxSessionReader::ReadSessionFile(file).size());
    state.SetLabel(std::to_string(json.size() / 1000000) + " MB session, mozLz40");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
}
BENCHMARK(BM_FirefoxSessionParse)->Unit(benchmark::kMillisecond);

void BM_JsonLibraryAlone(benchmark::State& state)
{
    static const std::string json = sessionJson();
    for (auto _ : state) {
        std::istringstream in(json);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(in, tree);
        benchmark::DoNotOptimize(tree.size());
    }
    state.SetLabel("baseline: read_json of the same text");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
}
BENCHMARK(BM_JsonLibraryAlone)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
