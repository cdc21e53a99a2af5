// The JSON writer through which every JSON text the system writes passes. Unlike the property-tree library's
// writer it keeps UTF-8 as it is (bytes 0x80-0xFF raw); byte sequences that are not UTF-8 become U+FFFD, so the
// text is always valid JSON. Every leaf is a JSON string; a node whose children all
// have the empty key is an array (below the root); the root and every other node with children is an object.
// Failures raise boost::property_tree::json_parser::json_parser_error.
#pragma once
#include <boost/property_tree/ptree.hpp>

#include <locale>
#include <ostream>
#include <string>

namespace json_parser {

// Writes the text and a final newline (then flushes). Nothing is written when the tree cannot be represented.
void write_json(std::ostream& stream, const boost::property_tree::ptree& tree, bool pretty = true);

// Replaces the file atomically and owner-only through core's file seam (File::ReplaceAtomically), so a failure
// leaves the old file as it was.
void write_json(const std::string& filename, const boost::property_tree::ptree& tree,
                const std::locale& loc = std::locale(), bool pretty = true);

void write_json_internal(std::ostream& stream, const boost::property_tree::ptree& tree, const std::string& filename,
                         bool pretty);
// False when a node has both data and children, or the root has data.
bool check_representable(const boost::property_tree::ptree& node, int depth = 0);
void write_node(std::ostream& stream, const boost::property_tree::ptree& node, int depth, bool pretty);
std::string escape_string(const std::string& text);

} // namespace json_parser
