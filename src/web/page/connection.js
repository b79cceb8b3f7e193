// Connection handling: the push channel, polling while it is down, and what
// the page does when the server goes and comes back. Loaded last, it starts
// the page.
'use strict';

// ---- connection to the server -------------------------------------------------
// The page notices a server that has gone: its push channel closes and the
// server does not answer, a request gets no answer, or the channel stays quiet
// longer than the server's status interval. It then says so, greys what it
// shows (that is from before), holds the actions and asks again every second;
// once the server answers it takes up where it was, or asks for the token
// when its session has not outlived a restart.

const kNoServer = 'Нет связи с сервером';
const kActionLost = 'Действие не выполнено: нет связи с сервером';
const kQuietMs = 15000;          // the server pushes its status every 10 s
const kProbeTimeoutMs = 3000;    // a server that does not answer this soon is gone
const kRetryMs = 1000, kSlowRetryMs = 5000, kSlowAfterMs = 60000;

const link = { lastHeard: Date.now(), offline: false, since: 0, retry: null, checking: false,
               mayHaveRestarted: false };

function heard() {
  link.lastHeard = Date.now();
  // An answer while the page thinks the server gone: look again at once.
  if (link.offline && !link.checking) {
    clearTimeout(link.retry);
    tryReconnect();
  }
}

function noAnswer(isAction) {
  serverLost();
  return { status: 0, data: { error: isAction ? kActionLost : kNoServer } };
}

// Asks the server without waiting forever; null when it does not answer.
async function probe(path) {
  try {
    const r = await fetch(path, { credentials: 'same-origin', cache: 'no-store',
                                  signal: AbortSignal.timeout(kProbeTimeoutMs) });
    let data = {};
    try { data = await r.json(); } catch (e) { data = {}; }
    return { status: r.status, data };
  } catch (e) {
    return null;
  }
}

function holdActions(hold) {
  for (const c of document.querySelectorAll('main button, main input, main select')) {
    if (hold) {
      if (c.dataset.held) continue;
      c.dataset.held = c.disabled ? 'disabled' : 'enabled';
      c.disabled = true;
    } else if (c.dataset.held) {
      c.disabled = c.dataset.held === 'disabled';
      delete c.dataset.held;
    }
  }
}

function serverLost() {
  if (link.offline) return;
  link.offline = true;
  link.mayHaveRestarted = true;
  link.since = Date.now();
  stopPolling();
  const ws = state.socket;
  state.socket = null;
  if (ws) ws.close();
  $('offline-since').textContent = 'Последний ответ сервера — в ' +
      new Date(link.lastHeard).toLocaleTimeString('ru-RU') + '. Страница подключится снова сама.';
  $('offline').hidden = false;
  document.body.classList.add('stale');
  holdActions(true);
  setLive(false);
  scheduleRetry();
}

function scheduleRetry() {
  clearTimeout(link.retry);
  link.retry = setTimeout(tryReconnect, Date.now() - link.since > kSlowAfterMs ? kSlowRetryMs : kRetryMs);
}

async function tryReconnect() {
  if (link.checking) return;
  link.checking = true;
  const answer = await probe('/api/session');
  link.checking = false;
  if (!link.offline) return;
  // A server that answers but cannot serve yet (503: all its connections
  // taken) is asked again like one that does not answer.
  if (!answer || answer.status !== 200) { scheduleRetry(); return; }
  serverBack(answer.data);
}

async function serverBack(session) {
  clearTimeout(link.retry);
  link.offline = false;
  link.lastHeard = Date.now();
  $('offline').hidden = true;
  document.body.classList.remove('stale');
  holdActions(false);
  notice('');
  setLive(false);
  const hadSession = state.csrf !== '';
  if (!session.authenticated) {
    showLogin();
    if (hadSession)
      $('login-error').textContent = 'Сервер снова на связи, но сеанс этой страницы не сохранился: введите токен снова.';
    return;
  }
  // The page had not got as far as its views before the loss.
  if (!hadSession || kViews.every((view) => $(view + '-view').hidden)) {
    startSession();
    return;
  }
  state.csrf = session.csrf;
  await refreshAll();
  connectLive();
}

// The push channel closed: a server that still answers is polled until the
// channel is back; one that does not is gone.
async function liveClosed() {
  setLive(false);
  link.mayHaveRestarted = true;
  if (link.offline) return;
  if (!(await probe('/favicon.svg'))) { serverLost(); return; }
  heard();
  startPolling();
  setTimeout(connectLive, 5000);
}

// A push channel that stays quiet past the status interval may hang on a
// server that went away without closing it.
setInterval(async () => {
  if (link.offline || link.checking || !state.socket || Date.now() - link.lastHeard < kQuietMs) return;
  link.checking = true;
  const answer = await probe('/favicon.svg');
  link.checking = false;
  if (answer) heard(); else serverLost();
}, 2000);

// After a loss, the first status tells whether the server started anew: it
// numbers its lines from 1 again, and its uptime is shorter than the old
// one's would be by now. The lines shown stay; the new server's follow after
// a mark.
function noteRestart(s) {
  const old = state.status;
  if (!old || !link.mayHaveRestarted) return;
  link.mayHaveRestarted = false;
  const expectedUptime = old.uptime + (Date.now() - state.statusAt) / 1000;
  if (s.lastLog >= state.lastLog && s.lastMess >= state.lastMess && s.uptime + 3 >= expectedUptime)
    return;
  state.lastLog = 0;
  state.lastMess = 0;
  for (const list of ['log', 'mess']) {
    if (!$(list).children.length) continue;
    addLine(list, '— сервер запущен заново —');
    $(list).lastChild.className = 'restart';
  }
}

// ---- live channel (polling only while it is down) -----------------------------

function setLive(on) {
  const l = $('live');
  if (link.offline) {
    l.textContent = 'нет связи';
    l.className = 'pill off';
    return;
  }
  l.textContent = on ? 'в реальном времени' : 'обновление раз в 2 с';
  l.className = 'pill ' + (on ? 'on' : 'off');
}

function connectLive() {
  if (state.socket || link.offline) return;
  let ws;
  try { ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/api/live'); }
  catch (e) { startPolling(); return; }
  state.socket = ws;
  ws.addEventListener('open', () => { stopPolling(); setLive(true); refreshLines(); });
  ws.addEventListener('message', (ev) => {
    heard();
    let batch;
    try { batch = JSON.parse(ev.data); } catch (e) { return; }
    for (const e of batch) {
      if (e.type === 'log' || e.type === 'mess') takeLine(e.type, e.number, e.text);
      else if (e.type === 'cleared') $('log').replaceChildren();
      else if (e.type === 'status') renderStatus(e);
      else if (e.type === 'check') renderCheckState(e);
    }
  });
  ws.addEventListener('close', () => {
    if (state.socket !== ws) return;  // dropped on purpose (the server is gone)
    state.socket = null;
    liveClosed();
  });
}

function startPolling() {
  if (state.poll || link.offline) return;
  state.poll = setInterval(refreshAll, 2000);
}
function stopPolling() {
  if (state.poll) clearInterval(state.poll);
  state.poll = null;
}

// ---- start --------------------------------------------------------------------

setLive(false);
signInFromAddress().finally(startSession);
