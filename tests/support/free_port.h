#pragma once

#include <QtGlobal>
#include <netinet/in.h>

namespace testsupport {

// A TCP port on 127.0.0.1 that the system reports free at this moment (it may be taken again
// before the caller binds it; servers that start on it retry with a new one).
quint16 freeLoopbackPort();

// The socket address of 127.0.0.1:port.
sockaddr_in loopbackAddress(quint16 port);

// A socket (close-on-exec, with `flags` as socket() takes them, e.g. SOCK_NONBLOCK) that listens on
// 127.0.0.1 on a port the system picks, which goes to `port`. Throws std::runtime_error "<who>
// cannot listen on 127.0.0.1" when it cannot.
int listenOnLoopback(const char* who, quint16& port, int backlog = 64, int flags = 0);

// Whether something accepts connections on 127.0.0.1:port.
bool acceptsConnections(quint16 port);

} // namespace testsupport
