#include "helper/HelperSharedData.h"

#include "providers/GrabberInfo.h"

#include <cstring>

void HelperGrabberBlock::clear() { id[0] = name[0] = binary[0] = title[0] = url[0] = 0; }

void HelperGrabberBlock::reset()
{
    std::memset(this, 0, sizeof(*this));
    clear();
}

std::string HelperGrabberBlock::applicationKey() const
{
    return binary[0] ? readText(binary, sizeof binary) : readText(id, sizeof id);
}

void HelperGrabberBlock::copyText(char* field, size_t size, const std::string& text)
{
    size_t length = text.size();
    if (length > size - 1) {
        length = size - 1;
        // Back off over continuation bytes, so the cut falls before the character they belong to.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(field, text.data(), length);
    field[length] = 0;
}

std::string HelperGrabberBlock::readText(const char* field, size_t size)
{
    return std::string(field, ::strnlen(field, size));
}

void HelperGrabberBlock::assign(const core::providers::impl::GrabberInfo& info)
{
    clear();
    copyText(id, sizeof id, info.id);
    copyText(name, sizeof name, info.name);
    copyText(binary, sizeof binary, info.binary);
    copyText(title, sizeof title, info.title);
    copyText(url, sizeof url, info.url);
}

void HelperGrabberBlock::copyTo(core::providers::impl::GrabberInfo& info) const
{
    info.binary = readText(binary, sizeof binary);
    info.name = readText(name, sizeof name);
    info.id = readText(id, sizeof id);
    info.title = readText(title, sizeof title);
    info.url = readText(url, sizeof url);
}

HelperSharedData::HelperSharedData()
    : lock(0), urlRequests(0), mouseCount(0), keyboardCount(0), activityRequests(0), state(NotStarted)
{
    grabber.clear();
}
