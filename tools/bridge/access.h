// Who may talk to the bridge. The screen and the serial log are readable by
// anyone who reaches the port, so a request must at least name this bridge
// (Host: a web page cannot make a victim's browser send another site's name,
// which stops DNS rebinding) and a browser's WebSocket or control request
// must come from the page the bridge serves (Origin: stops any other site
// the user has open from reading the sockets or pressing the buttons).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bridge {

struct HostPolicy {
    // Lowercase host names and addresses, IPv6 in brackets, no port: the
    // names of the listening address.
    std::vector<std::string> names;
    // Names a reverse proxy forwards (ALLOW_HOSTS): also accepted as the
    // host of an Origin that differs from the Host header.
    std::vector<std::string> proxied;
};

// The policy for a bridge listening on `listen`: loopback's names, the
// address itself and, for a wildcard address, `machine_names` (the
// machine's own addresses and host name, as the caller found them).
// `allow_hosts`: a comma- or space-separated list of extra names.
HostPolicy make_policy(const std::string& listen, const std::vector<std::string>& machine_names,
                       std::string_view allow_hosts);

// "name", "name:port", "[v6]" or "[v6]:port" -> lowercase name (IPv6 kept
// in brackets); false for anything else (an empty name, a bad port, a
// space, a path).
bool split_authority(std::string_view authority, std::string& name);

bool host_allowed(const HostPolicy& policy, std::string_view host_header);

// An Origin header value against the request's Host header: the page's own
// origin (http or https, the same authority), or a proxied name.
bool origin_allowed(const HostPolicy& policy, std::string_view origin,
                    std::string_view host_header);

// An address as the host part of a URL: IPv6 in brackets.
std::string url_host(const std::string& address);

// Whether an address means "every interface" (0.0.0.0, ::).
bool is_wildcard(const std::string& address);

} // namespace bridge
