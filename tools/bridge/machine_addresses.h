// This machine's own addresses, for a bridge listening on every interface.
#pragma once

#include <string>
#include <vector>

namespace bridge {

// Every interface's IPv4 and IPv6 address as text (link-local IPv6
// addresses, which need a zone in a URL, left out).
std::vector<std::string> machine_addresses();

} // namespace bridge
