// The store's JSON files (state, account, configuration) as Load reads them, and what is read out of them: the
// account token and the configuration's integrations and feature lists. Every failure must be a std::exception
// (what Load and its callers catch).
#include "model/Integration.h"
#include "storage/AccountToken.h"
#include "storage/SafeRead.h"
#include "storage/Storage.h"
#include "storage/StorageIO.h"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Kestrion;
    boost::property_tree::ptree tree;
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        IO<boost::property_tree::ptree>::Read(tree, in);
    } catch (const std::exception&) {
        return 0;
    }
    try {
        (void)Storage::ReadApiToken(tree);
    } catch (const std::exception&) {
    }
    IntegrationMap integrations;
    (void)SafeRead("integrations", tree, integrations);
    std::vector<std::string> features;
    (void)SafeRead("config.features.core", tree, features);
    return 0;
}
