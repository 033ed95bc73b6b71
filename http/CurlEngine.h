#pragma once
// The request engine on libcurl, the Linux platform's.
//
// One thread runs curl's multi interface over epoll: curl tells which sockets to watch and when its
// next time-out falls, and the thread acts on the sockets that became ready, so the work per event
// follows the active sockets, not the number of transfers. Other threads hand exchanges over through a
// locked queue and an eventfd; completions call `done` on the engine's thread.
//
// Time-outs: curl has no separate resolve, send and receive limits, so the four phases map as follows.
//   connect   = resolve + connect     (curl's connect phase covers resolution, TCP, proxy CONNECT and TLS)
//   stall     = max(send, receive)    (the exchange fails when under 1 byte/s moves for that long,
//                                      rounded up to whole seconds)
//   overall   = sum of all four        (so a server trickling bytes cannot hold a connection for ever)
// A phase of 0 lifts its limit. Until setTimeouts is called each phase is 30 s. An exchange waiting
// for a free connection slot (see the limits) spends its overall time-out meanwhile.
//
// Connections: the engine's connection cache keeps them alive between exchanges; TLS sessions and DNS
// answers are shared between all exchanges, so a new connection resumes a session instead of a full
// handshake.
//
// The exchange speaks HTTP/1.1: header names then arrive as the server wrote them, which the
// case-sensitive Set-Cookie rule depends on. Only http and https URLs are followed. Header names must be
// tokens and values must not break the line; Proxy-Authorization goes to the proxy only.

#include <cstddef>
#include <memory>

#include "http/ReplyBudget.h"
#include "http/RequestEngine.h"

namespace jdsm {

struct CurlEngineLimits {
    // A body larger than this ends the exchange as a failed one, so an endless stream cannot exhaust
    // memory.
    size_t maxBodyBytes = size_t{32} << 20;
    // What the bodies of all exchanges may hold at once (ReplyBudget.h): an exchange whose body would
    // take more fails as one over the cap does. None: a budget of the engine's own, kReplyBudgetBytes.
    std::shared_ptr<ReplyBudget> replyBudget;
    // Sockets open at once, busy and kept-alive together; exchanges beyond it wait for a free one. Sized
    // for 2 000 products' checks in flight against a slow shop, each on a connection of its own.
    long maxConnections = 2048;
    // Kept-alive connections held between exchanges: as many as may be busy, so that a pass finds the
    // previous pass's connections still open instead of paying a TLS handshake per check.
    long cachedConnections = 2048;
};

// The process's soft limit of open files rises to its hard limit on the first engine: more sockets
// than the usual 1 024 are open at once.
std::shared_ptr<RequestEngine> makeCurlEngine(const CurlEngineLimits& limits = {});

}  // namespace jdsm
