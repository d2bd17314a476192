// The one translation unit that compiles Asio and Beast: the rest of the project builds with
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION and links these.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
