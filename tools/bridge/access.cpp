/*
 * Decides which Host and Origin values the bridge accepts, by comparing normalized names.
 * split_authority turns an authority into a lowercase name without its port, and both sides of a
 * name lookup pass through it: make_policy uses it through add_name to fill the lists, and
 * host_allowed and origin_allowed use it on the headers. A header that does not parse is refused,
 * and a list entry that does not parse is left out.
 */
#include "access.h"

#include <algorithm>
#include <cctype>

namespace bridge {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

void add_name(std::vector<std::string>& list, std::string_view name) {
    std::string n;
    if (!name.empty() && split_authority(name, n) && !contains(list, n)) list.push_back(n);
}

// At most five digits, so value stays at or below 99999 and cannot overflow before the range
// check; 65536 is refused, 0 passes.
bool valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    return value <= 65535;
}

// Letters, digits, '-', '.', '_' for names and IPv4; hex, ':' and '.' inside
// IPv6 brackets. Anything else (a space, '/', '@', '%') is not a host.
bool valid_name(std::string_view name, bool v6) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok =
            v6 ? (std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')
               : (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_');
        if (!ok) return false;
    }
    return true;
}

} // namespace

bool split_authority(std::string_view authority, std::string& name) {
    std::string_view host = authority, port;
    bool v6 = !authority.empty() && authority.front() == '[';
    if (v6) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (!valid_port(port)) return false;
        }
    } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
        // Splits at the first colon, so a bare IPv6 address such as ::1 leaves ":1" as the port
        // and is refused; it needs its brackets.
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (!valid_port(port)) return false;
    }
    if (!valid_name(host, v6)) return false;
    name = v6 ? "[" + lower(host) + "]" : lower(host);
    return true;
}

bool is_wildcard(const std::string& address) {
    return address == "0.0.0.0" || address == "::" || address == "[::]";
}

std::string url_host(const std::string& address) {
    // The find comes first, so front() is never called on an empty address.
    if (address.find(':') != std::string::npos && address.front() != '[')
        return "[" + address + "]";
    return address;
}

HostPolicy make_policy(const std::string& listen, const std::vector<std::string>& machine_names,
                       std::string_view allow_hosts) {
    HostPolicy policy;
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) add_name(policy.names, name);
    if (is_wildcard(listen))
        for (const std::string& name : machine_names) add_name(policy.names, url_host(name));
    else
        add_name(policy.names, url_host(listen));
    size_t at = 0;
    while (at < allow_hosts.size()) {
        // Either character ends an item, so "a, b" yields an empty item between the two, which
        // add_name skips.
        size_t end = allow_hosts.find_first_of(", ", at);
        if (end == std::string_view::npos) end = allow_hosts.size();
        std::string_view item = allow_hosts.substr(at, end - at);
        add_name(policy.names, item);
        add_name(policy.proxied, item);
        at = end + 1;
    }
    return policy;
}

bool host_allowed(const HostPolicy& policy, std::string_view host_header) {
    std::string name;
    return split_authority(host_header, name) && contains(policy.names, name);
}

bool origin_allowed(const HostPolicy& policy, std::string_view origin,
                    std::string_view host_header) {
    std::string_view authority;
    for (std::string_view scheme : {"http://", "https://"})
        if (origin.substr(0, scheme.size()) == scheme) authority = origin.substr(scheme.size());
    std::string name;
    // An origin without either scheme, such as "null", leaves authority empty and is refused.
    if (authority.empty() || !split_authority(authority, name)) return false;
    // proxied holds names without ports, so any valid port passes here, whatever the Host header
    // says.
    if (contains(policy.proxied, name)) return true;
    // The whole authority is compared, port included: a page from host:8080 does not match a Host
    // of host:9090.
    return host_allowed(policy, host_header) && lower(authority) == lower(host_header);
}

} // namespace bridge
