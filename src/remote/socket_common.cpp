// The parts of the socket seam that need no system call.

#include <charconv>

#include "remote/socket.h"

namespace lumivane::net {

std::string endpoint_text(const Endpoint& endpoint) {
    return endpoint.address + ":" + std::to_string(endpoint.port);
}

bool is_ipv4_address(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0'))
            return false;
        unsigned value = 0;
        // At most three digits are parsed, so `value` cannot overflow and is at most 999.
        std::from_chars(text.data(), text.data() + digits, value);
        if (value > 255)
            return false;
        text.remove_prefix(digits);
    }
    return text.empty();
}

}  // namespace lumivane::net
