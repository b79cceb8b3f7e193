// The console's routes: what each asks of a request, and where it goes.

#include "inspector.h"
#include "webconsole_p.h"

#include "base/entrypoint.h"
#include "base/modalstate.h"

#include <QUrlQuery>

namespace korvel {

// Takes a parsed request through its checks to the handler that answers it. handle() applies the
// rules common to all requests, route() separates static files from the table's routes and checks
// the method, and admitted() applies the route's guard. Only then does answer() run the handler,
// at once or, for routes marked held, possibly later from the m_held queue. A step that refuses
// also sees to the reply, so the steps after it must not run.
const WebConsole::Route* WebConsole::findRoute(const QString& path) {
    using M = QHttpServerRequest::Method;
    using R = std::optional<Reply>;
    // Each row gives the method, path, guard, whether the work is held, and the handler. A handler
    // returns nullopt when the answer is sent by other means, as login() does for a wrong token,
    // whose reply may wait on a timer.
    static const Route kRoutes[] = {
        {M::Post, "/api/login", Guard::Login, false,
         [](WebConsole& w, const Call& c) -> R { return w.login(c); }},
        {M::Get, "/api/session", Guard::Open, false,
         [](WebConsole& w, const Call& c) -> R { return w.sessionReply(c.session); }},
        {M::Get, "/api/status", Guard::Session, false,
         [](WebConsole& w, const Call&) -> R { return w.statusReply(); }},
        {M::Get, "/api/log", Guard::Session, false,
         [](WebConsole& w, const Call& c) -> R { return w.logReply(c.url); }},
        {M::Get, "/metrics", Guard::SessionOrBearer, false,
         [](WebConsole& w, const Call&) -> R { return w.metricsReply(); }},
        {M::Get, "/api/groups", Guard::Session, true,
         [](WebConsole&, const Call&) -> R { return jsonReply(inspectGroups()); }},
        {M::Get, "/api/dishes", Guard::Session, true,
         [](WebConsole&, const Call& c) -> R {
             return jsonReply(inspectDishes(queryItem(c, "group")));
         }},
        {M::Get, "/api/recipe", Guard::Session, true,
         [](WebConsole&, const Call& c) -> R {
             return jsonReply(inspectRecipe(queryItem(c, "group"), queryItem(c, "dish")));
         }},
        {M::Post, "/api/listen", Guard::Action, true,
         [](WebConsole& w, const Call& c) -> R { return w.act(c, &WebConsole::listenAction); }},
        {M::Post, "/api/stop", Guard::Action, true,
         [](WebConsole& w, const Call& c) -> R { return w.act(c, &WebConsole::stopAction); }},
        {M::Post, "/api/clear-log", Guard::Action, true,
         [](WebConsole& w, const Call& c) -> R { return w.act(c, &WebConsole::clearLogAction); }},
        {M::Post, "/api/send", Guard::Action, true,
         [](WebConsole& w, const Call& c) -> R { return w.act(c, &WebConsole::sendAction); }},
        {M::Post, "/api/disconnect", Guard::Action, true,
         [](WebConsole& w, const Call& c) -> R { return w.act(c, &WebConsole::disconnectAction); }},
        {M::Get, "/api/check", Guard::Session, false,
         [](WebConsole& w, const Call&) -> R { return w.checkReply(false); }},
        {M::Get, "/api/check/result", Guard::Session, false,
         [](WebConsole& w, const Call&) -> R { return w.checkReply(true); }},
        {M::Post, "/api/check/start", Guard::Action, true,
         [](WebConsole& w, const Call& c) -> R { return w.act(c, &WebConsole::checkStartAction); }},
        {M::Post, "/api/check/cancel", Guard::Action, true,
         [](WebConsole& w, const Call& c) -> R {
             return w.act(c, &WebConsole::checkCancelAction);
         }},
    };
    // The whole path must match, and the method is not compared here, so that route() can tell a
    // wrong method (405) from an unknown path (404).
    for (const Route& r : kRoutes)
        if (path == QLatin1String(r.path)) return &r;
    return nullptr;
}

void WebConsole::handle(const QHttpServerRequest& request, QTcpSocket* socket) {
    // A body of exactly kMaxRequestBytes still passes. These three checks come before routing, so
    // they cover static files and login too.
    if (request.body().size() > kMaxRequestBytes) {
        respond(socket, refusal(Refusal::TooLarge));
        return;
    }
    if (!hostAllowed(header(request, "host"))) {
        respond(socket, refusal(Refusal::ForeignHost));
        return;
    }
    // Without a token the console answers its own machine only.
    if (m_config.tokenless && !isLoopback(request.remoteAddress())) {
        respond(socket, refusal(Refusal::NotFromHere));
        return;
    }
    route(request, socket);
}

void WebConsole::route(const QHttpServerRequest& request, QTcpSocket* socket) {
    // The path comes without its query, so "/api/log?x=1" still finds "/api/log".
    const QString path = request.url().path();
    // Static files: the page itself shows the token box when it needs one.
    if (!path.startsWith(QLatin1String("/api/")) && path != QLatin1String("/metrics")) {
        if (request.method() != QHttpServerRequest::Method::Get)
            respond(socket, refusal(Refusal::GetOnly));
        else
            respond(socket, staticReply(path));
        return;
    }
    const Route* route = findRoute(path);
    if (!route) {
        respond(socket, refusal(Refusal::NotFound));
        return;
    }
    if (request.method() != route->method) {
        // The guard picks the text and the Allow header: GET on /api/stop says that an action is a
        // POST. The last case fits because the Open, Session and SessionOrBearer rows are all GET;
        // a POST row with one of those guards would need its own case.
        respond(socket, refusal(route->guard == Guard::Login    ? Refusal::PostOnly
                                : route->guard == Guard::Action ? Refusal::ActionIsPost
                                                                : Refusal::GetOnly));
        return;
    }
    if (!admitted(*route, request, socket)) return;
    // Gathers what the handler needs, since held work can run after this request is gone. The
    // session id is passed on as the cookie gave it: an Open route has not had it checked, so
    // sessionReply() does that itself.
    const Call call{request.url(), request.body(), sessionOf(request), request.remoteAddress(),
                    socket};
    // These routes answer even while a modal box is open.
    if (!route->held) {
        answer(*route, call);
        return;
    }
    // What runs server code waits its turn while a modal box is open. Held
    // work runs later, outside the request's entry point: it is one of its own.
    std::function<void()> work = [this, route, call] {
        // False means a fault escaped the handler. The client then gets a 500, if its socket is
        // still there, instead of no answer.
        if (!atEntryPoint(kWebEntry, [&] { answer(*route, call); }) && call.socket)
            respond(call.socket.data(), refusal(Refusal::Internal));
    };
    // A queue that is not empty also makes new work wait, even with the box closed: with two
    // pieces still waiting, a third goes behind them and does not overtake.
    if (ModalState::instance().isOpen() || !m_held.isEmpty())
        m_held.append(std::move(work));
    else
        work();
}

// True lets the handler run. False means the refusal has been sent or is on a timer, so the caller
// must send nothing more.
bool WebConsole::admitted(const Route& route, const QHttpServerRequest& request,
                          QTcpSocket* socket) {
    const QByteArray origin = header(request, "origin");
    // A missing Origin is not foreign; only one that is present and does not match the Host
    // counts.
    const bool foreignOrigin = !origin.isEmpty() && !originAllowed(origin, header(request, "host"));
    if (route.guard == Guard::Login && foreignOrigin)
        respond(socket, refusal(Refusal::ForeignOrigin));
    // Login can ask for no session, as it is what creates one; the Origin is its only check here.
    if (route.guard == Guard::Login) return !foreignOrigin;
    if (route.guard == Guard::Open) return true;

    // Who asks: a session, or (for /metrics) the token as a bearer; a wrong
    // bearer is slowed as a wrong login is.
    const QByteArray session = sessionOf(request);
    // This also renews the session's idle time, so a page that keeps asking stays logged in.
    bool authorised = sessionValid(session);
    if (route.guard == Guard::SessionOrBearer && !authorised) {
        const QByteArray auth = header(request, "authorization");
        const bool bearer = auth.startsWith("Bearer ");
        // The 7 is the length of "Bearer " with its space. A tokenless console needs no bearer
        // here, because handle() has already turned away peers that are not loopback.
        authorised = m_config.tokenless || (bearer && rightToken(auth.mid(7).trimmed()));
        // Only a bearer that was given and is wrong counts as a failed attempt. A request without
        // one falls through to the plain 401 below. wrongToken() sends the reply itself, now or
        // after its delay.
        if (!authorised && bearer) {
            wrongToken(request.remoteAddress(), socket, refusal(Refusal::WrongBearer));
            return false;
        }
    }
    // The first check that fails names the refusal. For an action, authorised can only come from a
    // valid session, so the csrf lookup finds its entry. With the csrf value right and no Origin,
    // "application/json; charset=utf-8" passes and "text/plain" gets 415.
    Refusal refused = Refusal::TokenNeeded;
    if (!authorised)
        refused = Refusal::TokenNeeded;
    else if (route.guard != Guard::Action)
        return true;
    else if (!sameSecret(header(request, kCsrfHeader), m_sessions.value(session).csrf))
        refused = Refusal::NoAntiForgery;
    else if (foreignOrigin)
        refused = Refusal::ForeignOrigin;
    else if (!header(request, "content-type").startsWith("application/json"))
        refused = Refusal::NotJsonBody;
    else
        return true;
    respond(socket, refusal(refused));
    return false;
}

void WebConsole::answer(const Route& route, const Call& call) {
    const std::optional<Reply> reply = route.handler(*this, call);
    // The socket may have closed while the work was held. The handler has run all the same; only
    // its reply is dropped.
    if (reply && call.socket) respond(call.socket.data(), *reply);
}

QString WebConsole::queryItem(const Call& call, const char* name) {
    // A missing item gives an empty string, just as an empty one does. Percent codes are decoded,
    // so "a%20b" becomes "a b", but a "+" stays a plus.
    return QUrlQuery(call.url).queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

}  // namespace korvel
