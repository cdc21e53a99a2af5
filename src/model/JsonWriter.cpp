#include "model/JsonWriter.h"

#include "core/DataUtil.h"
#include "core/FileIO.h"

#include <boost/property_tree/json_parser/error.hpp>

#include <iterator>
#include <sstream>

#include <utf8.h>

namespace json_parser {

using boost::property_tree::ptree;
using boost::property_tree::json_parser::json_parser_error;

namespace {

void indent(std::ostream& stream, int depth, bool pretty)
{
    if (pretty)
        for (int i = 0; i < depth * 4; ++i) stream.put(' ');
}

bool isArray(const ptree& node)
{
    if (node.empty()) return false;
    for (const auto& child : node)
        if (!child.first.empty()) return false;
    return true;
}

// Core's JSON helpers (below this library) write through this writer once it is linked in.
const bool installed = (Utility::SetJsonWriter(&write_json_internal), true);

} // namespace

std::string escape_string(const std::string& raw)
{
    static const char hex[] = "0123456789ABCDEF";
    // JSON text is UTF-8: a byte sequence that is not (Latin-1 text, a cut sequence) becomes U+FFFD, so the
    // reader of the file never refuses it.
    std::string replaced;
    if (utf8::find_invalid(raw.begin(), raw.end()) != raw.end())
        utf8::replace_invalid(raw.begin(), raw.end(), std::back_inserter(replaced));
    const std::string& text = replaced.empty() ? raw : replaced;
    std::string out;
    out.reserve(text.size() + 2);
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x2E) || (c >= 0x30 && c <= 0x5B) || c >= 0x5D) {
            out.push_back(ch);
        } else if (c == 0x08) {
            out += "\\b";
        } else if (c == 0x0C) {
            out += "\\f";
        } else if (c == 0x0A) {
            out += "\\n";
        } else if (c == 0x0D) {
            out += "\\r";
        } else if (c == 0x09) {
            out += "\\t";
        } else if (c == 0x2F) {
            out += "\\/";
        } else if (c == 0x22) {
            out += "\\\"";
        } else if (c == 0x5C) {
            out += "\\\\";
        } else {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

bool check_representable(const ptree& node, int depth)
{
    if (depth == 0 && !node.data().empty()) return false;
    if (!node.data().empty() && !node.empty()) return false;
    for (const auto& child : node)
        if (!check_representable(child.second, depth + 1)) return false;
    return true;
}

void write_node(std::ostream& stream, const ptree& node, int depth, bool pretty)
{
    if (depth > 0 && node.empty()) {
        stream << '"' << escape_string(node.data()) << '"';
        return;
    }
    const bool array = depth > 0 && isArray(node);
    stream << (array ? '[' : '{');
    if (pretty) stream << '\n';
    size_t remaining = node.size();
    for (const auto& child : node) {
        indent(stream, depth + 1, pretty);
        if (!array) {
            stream << '"' << escape_string(child.first) << "\":";
            if (pretty) {
                if (child.second.empty()) {
                    stream << ' ';
                } else {
                    stream << '\n';
                    indent(stream, depth + 1, pretty);
                }
            }
        }
        write_node(stream, child.second, depth + 1, pretty);
        if (--remaining > 0) stream << ',';
        if (pretty) stream << '\n';
    }
    indent(stream, depth, pretty);
    stream << (array ? ']' : '}');
}

void write_json_internal(std::ostream& stream, const ptree& tree, const std::string& filename, bool pretty)
{
    if (!check_representable(tree, 0))
        BOOST_THROW_EXCEPTION(
            json_parser_error("ptree contains data that cannot be represented in JSON format", filename, 0));
    write_node(stream, tree, 0, pretty);
    stream << std::endl;
    if (!stream.good()) BOOST_THROW_EXCEPTION(json_parser_error("write error", filename, 0));
}

void write_json(std::ostream& stream, const ptree& tree, bool pretty)
{
    write_json_internal(stream, tree, std::string(), pretty);
}

void write_json(const std::string& filename, const ptree& tree, const std::locale& loc, bool pretty)
{
    // The whole text is rendered (and the tree checked) before any file is touched.
    std::ostringstream text;
    text.imbue(loc);
    write_json_internal(text, tree, filename, pretty);
    const std::string content = text.str();

    if (const std::error_code error = Kestrion::File::ReplaceAtomically(filename, content))
        BOOST_THROW_EXCEPTION(json_parser_error("write error: " + error.message(), filename, 0));
}

} // namespace json_parser
