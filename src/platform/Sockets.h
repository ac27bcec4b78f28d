#pragma once
// Winsock as the network code expects it, over POSIX sockets: a socket is a
// descriptor, failures are SOCKET_ERROR (or INVALID_SOCKET) and the reason is the
// Winsock number of the calling thread's last failure (WSAGetLastError). Option
// values keep their Winsock shapes (time-outs in milliseconds, a linger of two
// 16-bit fields) and are converted here. Sends never raise SIGPIPE.
#include <cstdint>
#include <string>
#include <vector>

namespace TW::Platform {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
// What inet_addr answers for text that is no address (also the broadcast address).
constexpr std::uint32_t INADDR_NONE_VALUE = 0xFFFFFFFFu;

// Winsock error numbers.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAENOTEMPTY = 10066;
constexpr int WSAEPROCLIM = 10067;
constexpr int WSAEUSERS = 10068;
constexpr int WSAEDQUOT = 10069;
constexpr int WSAESTALE = 10070;
constexpr int WSAEREMOTE = 10071;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAEDISCON = 10101;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// Address families, kinds, levels, options and flags with their POSIX values.
extern const int AF_INET_VALUE;
extern const int AF_INET6_VALUE;
extern const int SOCK_STREAM_VALUE;
extern const int SOCK_DGRAM_VALUE;
extern const int IPPROTO_TCP_VALUE;
extern const int IPPROTO_UDP_VALUE;
extern const int SOL_SOCKET_VALUE;
extern const int TCP_NODELAY_VALUE;
extern const int SO_KEEPALIVE_VALUE;
extern const int SO_REUSEADDR_VALUE;
extern const int SO_BROADCAST_VALUE;
extern const int SO_LINGER_VALUE;
extern const int SO_RCVTIMEO_VALUE;
extern const int SO_SNDTIMEO_VALUE;
extern const int SO_ERROR_VALUE;
extern const int SOMAXCONN_VALUE;
extern const int SD_BOTH;
extern const int MSG_PEEK_VALUE;
// A receive that answers WSAEWOULDBLOCK rather than waiting.
extern const int MSG_DONTWAIT_VALUE;
extern const int MSG_DONTROUTE_VALUE;

// Winsock's linger record (SO_LINGER values are given and read in this shape).
struct WsaLinger {
    std::uint16_t l_onoff = 0;
    std::uint16_t l_linger = 0;
};

// An IPv4 socket address: the address and port in network byte order.
struct SocketAddress4 {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// Readiness flags of selectOne, as the three sets of select.
constexpr int SelectRead = 1;
constexpr int SelectWrite = 2;
constexpr int SelectError = 4;

// The Winsock number of the calling thread's last failed call; set only by failures.
int WSAGetLastError();
void WSASetLastError(int error);
// The Winsock number of an errno value (an errno without one stays as it is).
int winsockErrorOf(int posixError);
// The Winsock number of a getaddrinfo result (0 stays 0).
int winsockResolverErrorOf(int eaiError);

SOCKET socket(int family, int type, int protocol);
int closesocket(SOCKET s);
int shutdown(SOCKET s, int how);
int bind(SOCKET s, const SocketAddress4& address);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, SocketAddress4* peer);
int connect(SOCKET s, const SocketAddress4& address);
int getsockname(SOCKET s, SocketAddress4& address);
int getpeername(SOCKET s, SocketAddress4& address);
int recv(SOCKET s, void* buffer, int length, int flags);
int recvfrom(SOCKET s, void* buffer, int length, int flags, SocketAddress4* from);
int send(SOCKET s, const void* buffer, int length, int flags);
int sendto(SOCKET s, const void* buffer, int length, int flags, const SocketAddress4& to);
// SO_RCVTIMEO and SO_SNDTIMEO take a 4-byte count of milliseconds, SO_LINGER a
// WsaLinger, every other option a 4-byte integer.
int setsockopt(SOCKET s, int level, int name, const void* value, int length);
int getsockopt(SOCKET s, int level, int name, void* value, int* length);
// FIONBIO: a non-zero value makes the socket non-blocking.
int ioctlsocketNonBlocking(SOCKET s, unsigned long nonBlocking);
// select on one socket: the ready flags among those asked for, 0 on time-out,
// SOCKET_ERROR on failure. timeoutMicroseconds < 0 waits without limit. A closed
// peer reads as readable; a pending error as readable, writable and in error.
int selectOne(SOCKET s, int flags, long long timeoutMicroseconds);
// The bytes handed to a TCP socket that its peer has not acknowledged yet (sent or not);
// false when the system does not tell.
bool bytesUnacknowledged(SOCKET s, std::uint64_t& bytes);

// inet_addr: the address in network order, INADDR_NONE_VALUE when the text is none.
std::uint32_t inet_addr(const char* text);
// The forms inet_addr reads (also 255.255.255.255); false when the text is none.
bool parseDottedAddress(const std::string& text, std::uint32_t& address);
// The dotted text of an address in network order.
std::string addressText(std::uint32_t address);
// Every IPv4 address of a host name (getaddrinfo, AF_INET), in the resolver's order
// without repeats; 0, or a Winsock resolver number (also the thread's last error).
int resolveName(const std::string& name, std::vector<std::uint32_t>& addresses);

// htons, ntohs, htonl, ntohl (the C library may make those names macros).
std::uint16_t hostToNet16(std::uint16_t v);
std::uint16_t netToHost16(std::uint16_t v);
std::uint32_t hostToNet32(std::uint32_t v);
std::uint32_t netToHost32(std::uint32_t v);

} // namespace TW::Platform
