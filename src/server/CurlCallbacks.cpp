#include "server/NetworkAccessDetail.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>

namespace NetworkAccess {

size_t writeCallback(char* data, size_t size, size_t count, void* target)
{
    auto& stream = *static_cast<std::ostream*>(target);
    const size_t bytes = size * count;
    stream.write(data, static_cast<std::streamsize>(bytes));
    return stream.bad() ? 0 : bytes;
}

size_t boundedWriteCallback(char* data, size_t size, size_t count, void* target)
{
    auto& sink = *static_cast<BodySink*>(target);
    const size_t bytes = size * count;
    if (bytes > sink.remaining) return 0; // libcurl ends the transfer with its write error
    sink.remaining -= bytes;
    return writeCallback(data, size, count, sink.stream);
}

void setBodySink(CURL* handle, BodySink& sink)
{
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &boundedWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
}

size_t streamReader(char* buffer, size_t size, size_t count, void* source)
{
    auto& stream = *static_cast<std::istream*>(source);
    stream.read(buffer, static_cast<std::streamsize>(size * count));
    if (stream.fail()) return CURL_READFUNC_ABORT;
    return static_cast<size_t>(stream.gcount());
}

size_t limitedReader(char* buffer, size_t size, size_t count, void* source)
{
    auto& limited = *static_cast<LimitedRead*>(source);
    const auto wanted = static_cast<int64_t>(size * count);
    const auto take = std::min(wanted, limited.remaining);
    if (take <= 0) return 0;
    const size_t read = streamReader(buffer, 1, static_cast<size_t>(take), limited.stream);
    if (read != 0 && read != CURL_READFUNC_ABORT) limited.remaining -= static_cast<int64_t>(read);
    return read;
}

void storeHeaderLine(const std::string& line, ptree& headers)
{
    const auto colon = line.find(':');
    if (colon == std::string::npos) return;
    std::string name = boost::to_lower_copy(line.substr(0, colon));
    std::string value = boost::trim_copy(line.substr(colon + 1));
    // A plain put: the name is one path step even when it holds a ".".
    headers.put(ptree::path_type(name, '\0'), value);
}

size_t headerCallback(char* data, size_t size, size_t count, void* target)
{
    const size_t bytes = size * count;
    storeHeaderLine(std::string(data, bytes), *static_cast<ptree*>(target));
    return bytes;
}

void setWriteStream(CURL* handle, std::ostream& stream)
{
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<std::ostream*>(&stream));
}

} // namespace NetworkAccess
