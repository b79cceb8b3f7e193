// The operator's web console: what every tab uses (the requests, the
// session, the views) and the console's own tab. inspector.js, check.js and
// connection.js follow it. Everything that came from a client or the server
// is put into the page as text (textContent), never as markup.
'use strict';

const state = { csrf: '', lastLog: 0, lastMess: 0, socket: null, poll: null, status: null };

const $ = (id) => document.getElementById(id);

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}

function notice(text) {
  const n = $('notice');
  n.textContent = text || '';
  n.hidden = !text;
}

async function api(path, body) {
  const init = { credentials: 'same-origin', headers: {} };
  if (body !== undefined) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.headers['X-Korvel-Csrf'] = state.csrf;
    init.body = JSON.stringify(body);
  }
  let r;
  try { r = await fetch(path, init); } catch (e) { return noAnswer(body !== undefined); }
  heard();
  let data = {};
  try { data = await r.json(); } catch (e) { data = {}; }
  // A session that has ended: start again (the token box shows when needed).
  if (r.status === 401 && path !== '/api/login' && path !== '/api/session') startSession();
  return { status: r.status, data };
}

// ---- session ----------------------------------------------------------------

function showLogin() {
  $('login').hidden = false;
  for (const view of kViews) $(view + '-view').hidden = true;
}

async function startSession() {
  const { data } = await api('/api/session');
  if (!data.authenticated) { showLogin(); return; }
  state.csrf = data.csrf;
  $('login').hidden = true;
  showView('console');
  await refreshAll();
  connectLive();
  // An address that names a recipe (a link of the base check's) opens it.
  openRecipeFromAddress();
}

$('login-form').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  $('login-error').textContent = '';
  const { status, data } = await api('/api/login', { token: $('token').value });
  if (status === 200) {
    $('token').value = '';
    state.csrf = data.csrf;
    startSession();
  } else {
    $('login-error').textContent = data.error || ('Ошибка ' + status);
  }
});

// ---- views ------------------------------------------------------------------

const kViews = ['console', 'inspector', 'check'];

function showView(name) {
  for (const view of kViews) {
    $(view + '-view').hidden = name !== view;
    $('tab-' + view).classList.toggle('active', name === view);
  }
  if (name === 'inspector') ensureGroups();
}
// A tab chosen by hand leaves a recipe's address (#recipe?...) behind, so
// that the page opens where it was left, not at that recipe again.
for (const view of kViews) {
  $('tab-' + view).addEventListener('click', () => {
    if (location.hash.startsWith('#recipe?')) history.replaceState(null, '', location.pathname + location.search);
    showView(view);
  });
}

// ---- status -----------------------------------------------------------------

function formatUptime(s) {
  const d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60);
  return (d ? d + ' д ' : '') + String(h).padStart(2, '0') + ':' + String(m).padStart(2, '0') +
         ':' + String(Math.floor(s % 60)).padStart(2, '0');
}

function formatSize(n) {
  if (n >= 1048576) return (n / 1048576).toFixed(1).replace('.', ',') + ' МиБ';
  if (n >= 1024) return (n / 1024).toFixed(1).replace('.', ',') + ' КиБ';
  return n + ' Б';
}

// The last refused read of a base: its table (or the whole file) and cause.
function refusalText(r) {
  if (!r) return '—';
  const cause = r.cause === 'changing' ? 'изменяется' : 'повреждена';
  return (r.table ? 'таблица ' + r.table : 'файл') + ': ' + cause;
}

function renderStatus(s) {
  noteRestart(s);
  state.status = s;
  state.statusAt = Date.now();
  const st = $('status');
  st.textContent = s.listening ? 'Слушаем порт ' + s.port : 'Сервер остановлен';
  st.className = 'pill ' + (s.listening ? 'on' : 'off');
  $('port').textContent = s.listening ? s.port : (s.portText || '—');
  $('version').textContent = s.version;
  $('uptime').textContent = formatUptime(s.uptime);
  $('btn-listen').disabled = s.listening;
  // The port field shows the current port until the operator types in it.
  const portField = $('listen-port');
  if (!portField.dataset.edited) portField.value = s.portText || '';
  $('btn-stop').disabled = !s.listening;

  const bases = $('bases');
  bases.replaceChildren();
  for (const b of s.bases) {
    const tr = el('tr');
    tr.append(el('td', b.name), el('td', b.path), el('td', b.exists ? formatSize(b.size) : '—', 'num'),
              el('td', b.modified ? new Date(b.modified).toLocaleString('ru-RU') : '—'),
              el('td', (b.whole ? 'открыта полностью' : (b.exists ? 'открыта не полностью' : 'нет файла')) +
                         (b.damage && b.damage.length ? '; повреждена: ' + b.damage.join('; ') : '')),
              el('td', refusalText(b.refused)));
    bases.append(tr);
  }
  renderConnections(s.connections);
}

function clientItem(c) {
  const li = el('li', null, 'client');
  li.dataset.slot = c.slot;
  li.dataset.serial = c.serial;
  li.dataset.key = c.slot + ':' + c.serial;
  const input = el('input', null, 'msg-input');
  input.type = 'text';
  input.placeholder = 'Сообщение для ' + c.line;
  input.maxLength = 4000;
  const send = el('button', 'Отправить сообщение', 'send-btn');
  send.type = 'button';
  const off = el('button', 'Отключить', 'discon-btn danger');
  off.type = 'button';
  send.addEventListener('click', () => sendMessage(c, input));
  input.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') sendMessage(c, input); });
  off.addEventListener('click', () => disconnect(c));
  li.append(el('span', c.line, 'who'), input, send, off);
  return li;
}

function renderConnections(list) {
  const ul = $('connections');
  // A client that stays keeps its item, so a box being typed in keeps its
  // text and its focus.
  const kept = {};
  for (const li of Array.from(ul.children)) kept[li.dataset.key] = li;
  const items = list.map((c) => {
    const key = c.slot + ':' + c.serial;
    const li = kept[key] || clientItem(c);
    delete kept[key];
    return li;
  });
  for (const li of Object.values(kept)) li.remove();
  items.forEach((li, i) => { if (ul.children[i] !== li) ul.insertBefore(li, ul.children[i] || null); });
  $('no-connections').hidden = list.length > 0;
  $('conn-count').textContent = list.length ? '(' + list.length + ')' : '';
}

async function act(path, body) {
  const { status, data } = await api(path, body);
  if (status === 200) {
    notice('');
    if (data.type === 'status') renderStatus(data);
  } else {
    notice(data.error || ('Ошибка ' + status));
    if (status === 409) refreshStatus();
  }
  return status;
}

async function sendMessage(c, input) {
  if (!input.value) return;
  if (await act('/api/send', { slot: c.slot, serial: c.serial, text: input.value }) === 200)
    input.value = '';
}
function disconnect(c) { act('/api/disconnect', { slot: c.slot, serial: c.serial }); }
$('listen-port').addEventListener('input', (ev) => { ev.target.dataset.edited = '1'; });
$('btn-listen').addEventListener('click', async () => {
  const field = $('listen-port');
  if (await act('/api/listen', { port: field.value }) === 200) {
    delete field.dataset.edited;
    if (state.status) field.value = state.status.portText || '';
  }
});
$('btn-stop').addEventListener('click', () => act('/api/stop', {}));
$('btn-clear').addEventListener('click', () => act('/api/clear-log', {}));

// ---- log lines --------------------------------------------------------------

const kMaxShown = 1000;

function addLine(list, text) {
  const box = $(list);
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  box.append(el('li', text));
  while (box.children.length > kMaxShown) box.firstChild.remove();
  if (atEnd) box.scrollTop = box.scrollHeight;
}

function takeLine(kind, number, text) {
  if (kind === 'log') {
    if (number <= state.lastLog) return;
    state.lastLog = number;
    addLine('log', text);
  } else {
    if (number <= state.lastMess) return;
    state.lastMess = number;
    addLine('mess', text);
  }
}

async function refreshLines() {
  const { status, data } = await api('/api/log?log=' + state.lastLog + '&mess=' + state.lastMess);
  if (status !== 200) return;
  for (const l of data.log) takeLine('log', l.number, l.text);
  for (const l of data.messages) takeLine('mess', l.number, l.text);
}

async function refreshStatus() {
  const { status, data } = await api('/api/status');
  if (status === 200) renderStatus(data);
}

async function refreshAll() { await refreshStatus(); await refreshLines(); await refreshCheck(); }


// An address with the token in it (?token=..., as run-demo prints it): the
// token leaves the address bar and the history at once, then signs in once.
async function signInFromAddress() {
  const url = new URL(window.location.href);
  const token = url.searchParams.get('token');
  if (token === null) return;
  url.searchParams.delete('token');
  history.replaceState(null, '', url.pathname + url.search + url.hash);
  const { status, data } = await api('/api/login', { token });
  if (status !== 200) $('login-error').textContent = data.error || ('Ошибка ' + status);
}
