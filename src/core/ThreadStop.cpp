#include "core/ThreadStop.h"

namespace Kestrion::ThreadStop {
namespace {

thread_local const std::atomic<bool>* current = nullptr;

} // namespace

bool Asked() { return current != nullptr && current->load(); }

Scope::Scope(const std::atomic<bool>& flag) : before_(current) { current = &flag; }

Scope::~Scope() { current = before_; }

} // namespace Kestrion::ThreadStop
