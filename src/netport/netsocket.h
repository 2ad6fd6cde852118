#pragma once
// What the network port needs of the system's sockets: a TCP connection made
// within a time limit, keep-alive, and sending and receiving without
// waiting. Internal to the network port; netsocket_posix.cpp implements it
// for Linux, another system gets a file of its own beside it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tav::netsocket {

// A file descriptor, or a Windows SOCKET.
using Socket = std::intptr_t;

// Resolves `host` and connects to `port`, trying its addresses (IPv6 and
// IPv4 alike, in the resolver's order) in turn, all within `limit`. On
// success `out` is a connected socket that never blocks, with keep-alive
// and TCP_NODELAY on; returns an empty text. Otherwise returns why not
// ("Connection refused", "timed out", the resolver's text).
std::string connectWithin(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit, Socket& out);

// The functions below return 0 or the system's error number.

// Bytes received and not yet taken by receiveSome.
int bytesReceived(Socket s, std::size_t& count);
// Receives up to `size` bytes without waiting; `got` is 0 when none are
// there. `closed` is set when the peer has closed its side.
int receiveSome(Socket s, std::uint8_t* data, std::size_t size, std::size_t& got, bool& closed);
// Sends up to `size` bytes without waiting; `sent` is 0 when the socket's
// send buffer takes none.
int sendSome(Socket s, const std::uint8_t* data, std::size_t size, std::size_t& sent);
// Waits at most `ms` milliseconds for room to send.
void waitWritable(Socket s, int ms);
void closeSocket(Socket s);

// The system's own text for `error`.
std::string errorText(int error);

} // namespace tav::netsocket
