// Asio and Beast compiled once, here, instead of in every file that uses
// them (BOOST_ASIO_SEPARATE_COMPILATION / BOOST_BEAST_SEPARATE_COMPILATION).
// Boost 1.74's asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
