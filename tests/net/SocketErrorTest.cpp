// The socket error table, fillSocketException and the errno and resolver maps.
#include "net/NetApp.h"
#include "platform/Sockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

using namespace TW;

// Checks how socket failures become error numbers, codes and messages, with a table of expected
// rows in nearly every test. Errno values and resolver results are expected to map to Winsock
// numbers, socketErrorText to turn such a number into a text and a code, and fillSocketException
// to write both into an IException. The numbers the two mapping tests expect are mostly ones the
// text table looks up, so a change to one table calls for a look at the others. The tests share no
// state, and each loop names its row with SCOPED_TRACE, so a failure tells which row broke.
TEST(SocketError, EveryRowOfTheTable)
{
    struct Row {
        int error;
        int code;
        const char* text;
    };
    // The code alone does not identify an error: 10036 and 10037 share 3086, 10041 to 10043 share
    // 3090, and 3079 serves the "No Message" rows, 10009 and the numbers outside the table alike.
    // That is why each row pins the text too, compared character for character.
    const Row rows[] = {
        {10004, 3080, "Interrupted function call"},
        {10009, 3079, "Bad file descriptor"},
        {10013, 3081, "Permission denied"},
        {10014, 3082, "Bad address"},
        {10022, 3083, "Invalid argument"},
        {10024, 3084, "Too many open sockets"},
        {10035, 3085, "Resource temporarily unavailable"},
        {10036, 3086, "Operation now in progress"},
        {10037, 3086, "Operation already in progess"},
        {10038, 3087, "Socket operation on non-socket"},
        {10039, 3088, "Destination address required"},
        {10040, 3089, "Message too long"},
        {10041, 3090, "Protocol wrong type for socket"},
        {10042, 3090, "Bad protocol option"},
        {10043, 3090, "Protocol not supported"},
        {10044, 3091, "Socket type not supported"},
        {10045, 3092, "Operation not supported"},
        {10046, 3093, "Protocol family not supported"},
        {10047, 3094, "Address family not supported by protocol family"},
        {10048, 3095, "Address already in use"},
        {10049, 3096, "Cannot assign requested address"},
        {10050, 3097, "Network is down"},
        {10051, 3098, "Network is unreachable"},
        {10052, 3099, "Network dropped connection on reset"},
        {10053, 3100, "Software caused connection abort"},
        {10054, 3101, "Connection reset by peer"},
        {10055, 3102, "No buffer space available"},
        {10056, 3103, "Socket is already connected"},
        {10057, 3104, "Socket is not connected"},
        {10058, 3105, "Cannot send after socket shutdown"},
        {10059, 3079, "No Message for ETOOMANYREFS"},
        {10060, 3106, "Connection timed out"},
        {10061, 3107, "Connection refused"},
        {10062, 3079, "No Message for ELOOP"},
        {10063, 3079, "No Message for ENAMETOOLONG"},
        {10064, 3108, "Host is down"},
        {10065, 3109, "No route to host"},
        {10066, 3079, "No Message for ENOTEMPTY"},
        {10067, 3110, "Too many processes"},
        {10068, 3079, "No Message for EUSERS"},
        {10069, 3079, "No Message for EDQUOT"},
        {10070, 3079, "No Message for ESTALE"},
        {10071, 3079, "No Message for EREMOTE"},
        {10093, 3111, "Network not initialized"},
        {10101, 3112, "Graceful shutdown in progess"},
        {11001, 3116, "Resolver: Authoritative Answer: Host not found"},
        {11002, 3117, "Resolver: Non-Authoritative: Host not found, or SERVERFAIL. Try again later."},
        {11003, 3118, "Resolver: Non-recoverable errors, FORMERR, REFUSED, NOTIMP"},
        {11004, 3119, "Resolver: Valid name, no data record of requested type"},
        // Numbers outside the table.
        {5, 3079, "Unknown socket error"},
        {10000, 3079, "Unknown socket error"},
        {10072, 3079, "Unknown socket error"},
        {-1, 3079, "Unknown socket error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        // Both outputs start with values no row expects, so a call that returns true without
        // writing them fails the comparisons below.
        TWString text = "before";
        int code = -1;
        // True is expected for unknown numbers as well, even -1: they get the "Unknown socket
        // error" text with 3079. Only 0 counts as no error, which the next test covers.
        EXPECT_TRUE(NetApp::socketErrorText(row.error, text, code));
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(code, row.code);
        // The bits above the low ten must be 3, which keeps the codes within 3072 to 4095. For
        // 3079, 3 * 1024 + 7, the shift gives 3.
        EXPECT_EQ(code >> 10, 3);
    }
}

TEST(SocketError, NoErrorSetsNothing)
{
    // Values a caller might already hold: with error 0 the call must return false and leave both
    // as they were, so a caller may keep its own defaults.
    TWString text = "before";
    int code = 7;
    EXPECT_FALSE(NetApp::socketErrorText(0, text, code));
    EXPECT_EQ(text, "before");
    EXPECT_EQ(code, 7);
}

TEST(SocketError, FillSocketException)
{
    struct Row {
        const char* name;
        int error;
        int fallback;
        const char* prefix;
        bool filled;
        int code;
        const char* message;
    };
    // A non-zero error wins over the fallback, the fallback counts only when the error is 0, and
    // two zeros leave the exception alone, so the prefix "ignored: " must not appear. In the
    // second row error 0 gives way to 10057, which yields code 3104, and the message is the
    // prefix, then "Connection: errno (10057): ", then the table's text.
    const Row rows[] = {
        {"nothing to fill", 0, 0, "ignored: ", false, 1, "IException thrown."},
        {"fallback with prefix", 0, 10057, "sending: ", true, 3104,
         "sending: Connection: errno (10057): Socket is not connected"},
        {"time-out", 10060, 0, "", true, 3106, "Connection: errno (10060): Connection timed out"},
        {"error before fallback", 10061, 10057, "", true, 3107, "Connection: errno (10061): Connection refused"},
        {"unknown number", 42, 0, "x ", true, 3079, "x Connection: errno (42): Unknown socket error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so that nothing filled by one row can pass for the result of the
        // next. The first row expects exactly this code and message back.
        IException e(ErrorCode::General, "IException thrown.");
        EXPECT_EQ(fillSocketException(row.error, e, row.fallback, row.prefix), row.filled);
        EXPECT_EQ(e.code(), row.code);
        EXPECT_EQ(e.message(), row.message);
    }
    // The fallback and the prefix may be left out; the message then begins directly with
    // "Connection: ".
    IException plain(ErrorCode::General, "IException thrown.");
    EXPECT_TRUE(fillSocketException(10054, plain));
    EXPECT_EQ(plain.message(), "Connection: errno (10054): Connection reset by peer");
}

TEST(SocketError, ErrnoMapsToWinsock)
{
    struct Row {
        int posix;
        int winsock;
    };
    // Several errno values may share one number: EACCES and EPERM both give 10013, ECONNRESET and
    // EPIPE 10054, ENOBUFS and ENOMEM 10055. The mapping can therefore not be reversed. An errno
    // without a counterpart comes back unchanged.
    const Row rows[] = {
        {EINTR, 10004},           {EBADF, 10009},          {EACCES, 10013},          {EPERM, 10013},
        {EFAULT, 10014},          {EINVAL, 10022},         {EMFILE, 10024},          {ENFILE, 10024},
        {EAGAIN, 10035},          {EWOULDBLOCK, 10035},    {EINPROGRESS, 10036},     {EALREADY, 10037},
        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},   {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
        {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
        {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},   {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050},        {ENETUNREACH, 10051},    {ENETRESET, 10052},       {ECONNABORTED, 10053},
        {ECONNRESET, 10054},      {EPIPE, 10054},          {ENOBUFS, 10055},         {ENOMEM, 10055},
        {EISCONN, 10056},         {ENOTCONN, 10057},       {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},
        {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},   {ELOOP, 10062},           {ENAMETOOLONG, 10063},
        {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},   {ENOTEMPTY, 10066},       {EUSERS, 10068},
        {EDQUOT, 10069},          {ESTALE, 10070},         {EREMOTE, 10071},
        {EIO, EIO}, // no Winsock number: the table calls it an unknown socket error
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.posix);
        EXPECT_EQ(Platform::winsockErrorOf(row.posix), row.winsock);
    }
}

TEST(SocketError, ResolverErrorsMapToWinsock)
{
    struct Row {
        int eai;
        int winsock;
    };
    // Success stays 0, which socketErrorText takes as no error. EAI_NODATA and EAI_ADDRFAMILY both
    // become 11004, and EAI_MEMORY leaves the resolver range for 10055, the number ENOMEM gets in
    // the errno map.
    const Row rows[] = {
        {0, 0},
        {EAI_NONAME, 11001},
        {EAI_AGAIN, 11002},
        {EAI_FAIL, 11003},
        {EAI_NODATA, 11004},
        {EAI_ADDRFAMILY, 11004},
        {EAI_MEMORY, 10055},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.eai);
        EXPECT_EQ(Platform::winsockResolverErrorOf(row.eai), row.winsock);
    }
}
