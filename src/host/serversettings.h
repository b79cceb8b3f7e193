#pragma once

#include <QString>

namespace korvel {

class Server;

// The containment settings of section "Data", as texts, so that a command
// line can override each before they are applied:
//   Server.Address      the address to listen on; empty: every IPv4 address,
//                       "::": every IPv6 and IPv4 address
//   Server.AllowFrom    addresses and networks clients are accepted from
//                       ("192.168.1.0/24, 10.0.0.5"); empty: every client
//   Server.FrameTimeout seconds a frame may take from its first byte to its
//                       marker; empty or 0: no limit
//   Server.ReadTimeout  seconds one request may wait for the reader helpers
//                       in all (env().ReadTimeoutMs); empty: 5; 0: no bound
//                       but each call's own
struct ServerSettings {
    QString address;
    QString allowFrom;
    QString frameTimeout;
    QString readTimeout;
};

// Reads them from the settings store (read once, at start-up).
ServerSettings readServerSettings();

// Gives them to the server. An allow-list entry that is neither an address
// nor a network is logged and matches nothing, and a list that names no
// address or network at all is logged as refusing every client; a frame
// timeout that is not
// a whole number of seconds is logged and no limit applies; an address that
// is not one makes the next startListening fail with its usual lines.
void applyServerSettings(Server& server, const ServerSettings& settings);

}  // namespace korvel
