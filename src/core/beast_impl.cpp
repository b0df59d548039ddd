// Separate compilation of Beast: its implementation is built here, once, apart from Asio's, so
// that a program using Asio without HTTP (the makers' tools) does not carry it.
#include <boost/beast/src.hpp>
