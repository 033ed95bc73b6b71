#pragma once
// The request engine on WinHTTP (Windows).
//
// One engine multiplexes every exchange: WinHTTP runs in its asynchronous mode and each exchange is
// driven from WinHTTP's status callbacks on its own thread pool, so an exchange waiting for a server
// holds no thread. send() is sendAsync() and a wait. The engine has one session, so keep-alive
// connections are reused per host across all the request objects it makes.
//
// The guarantees of the libcurl engine, kept here:
// - Time-outs: the four phases go to WinHTTP as given (resolve, connect, send, receive; the receive
//   limit also bounds the wait for the response headers). On top, an exchange ends as failed once the
//   sum of the four has passed, so a server trickling bytes cannot hold it for ever. A phase of 0 lifts
//   its limit (and the overall one). Until setTimeouts is called each phase is 30 s.
// - HTTP/1.1, header names as the server wrote them; only http and https URLs; redirects followed (at
//   most 10, https to http included) unless disabled; WinHTTP's own cookie store is off, so cookies go
//   only where the caller puts them.
// - A body larger than the cap (32 MiB) ends the exchange as a failed one, and so does one that would
//   take the bodies of all exchanges past the engine's budget (ReplyBudget.h). An exchange's bytes go
//   back to the budget when its reply is handed over, or when it fails (once WinHTTP has let go of its
//   buffer, should a read be outstanding then).
// - A failed exchange gives an empty body, no header lines and status 0.
// - Proxy-Authorization goes to the proxy only: as a header when the proxy itself gets the request
//   (http), never through an https tunnel, where the proxy credentials answer the proxy's challenge.
// - Certificates are verified against the Windows store and the extra CA file of HttpSettings.h, which
//   is never written into a store. Without an extra CA WinHTTP checks the certificate itself before
//   anything is sent. With one, WinHTTP is told to let an unknown root pass and the engine checks the
//   chain (the store, or the extra CA alone as root) and the name itself when the request is about to
//   be sent; a failure ends the exchange there. On Windows that keeps the request from being sent;
//   Wine sends it anyway, so there only the reply is refused.
//
// Admission: exchanges handed over wait in a queue and start, oldest first, within the window of
// AdmissionWindow.h (16 at first, widened while they wait too long, narrowed when unused, never above
// its limit); an exchange that ends lets the next one start. Each request in flight costs WinHTTP
// more than a socket (under Wine, a thread of its pool), so the window keeps them to what the load
// needs. An exchange's overall time-out counts from when it starts, as with the libcurl engine; the
// observer's `took` counts from the hand-over. Starting runs on the thread that hands over, that ends
// an exchange, or on the engine's own thread, which looks again every few milliseconds while any wait.
//
// stop() ends every exchange under way or waiting at once (their callbacks fail on the spot), drops the
// session with its keep-alive connections, and fails every later exchange without touching the network
// until resume(). A request handle is never closed while WinHTTP works on it in its pool: the handle of
// an exchange that a stop or its deadline ended goes when the call outstanding on it completes, which
// that call's own time-out bounds (a phase of 0 leaves it to the server).

#include <cstddef>
#include <memory>

#include "http/AdmissionWindow.h"
#include "http/ReplyBudget.h"
#include "http/RequestEngine.h"

namespace jdsm {

constexpr size_t kWinHttpMaxBodyBytes = size_t{32} << 20;

// nullptr when WinHTTP cannot open a session. The admission window's defaults are the libcurl engine's
// (its hard limit: as many as that engine's connections). Under Wine the limit is 64 at most: Wine's
// WinHTTP spends a thread on each request in flight, and its TLS layer has crashed the process with
// hundreds of connections in use at once. Without a reply budget the engine has one of its own,
// kReplyBudgetBytes.
std::shared_ptr<RequestEngine> makeWinHttpEngine(size_t maxBodyBytes = kWinHttpMaxBodyBytes,
                                                 AdmissionRules admission = {},
                                                 std::shared_ptr<ReplyBudget> replyBudget = nullptr);

}  // namespace jdsm
