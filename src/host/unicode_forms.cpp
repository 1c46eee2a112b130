// The Unicode normal forms of names, through utf8proc on every platform: the
// build takes this file only where utf8proc is found.
#include "host/text_encoding.h"

#include <cstdlib>
#include <memory>
#include <new>

#include <utf8proc.h>

namespace host {

std::optional<std::string> composed_form(std::string_view text) {
    utf8proc_uint8_t* composed = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &composed, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // Memory that cannot be had is the run's fault, as everywhere else, not a name that matches nothing.
    if (length == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
    if (length < 0) return std::nullopt;
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(composed, &std::free);
    return std::string(reinterpret_cast<const char*>(composed), static_cast<size_t>(length));
}

}  // namespace host
