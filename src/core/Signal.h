// stdxx::signal<T>: a one-argument signal with per-object recursive locking; exactly sigslot::signal1.
#pragma once
#include "core/sigslot.h"

namespace stdxx {

template <class arg1_type>
class signal : public sigslot::signal1<arg1_type, sigslot::multi_threaded_local> {};

} // namespace stdxx
