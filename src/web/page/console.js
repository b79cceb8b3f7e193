// The operator's web console. Everything that came from a client or the
// server is put into the page as text (textContent), never as markup.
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
  $('console-view').hidden = true;
  $('inspector-view').hidden = true;
}

async function startSession() {
  const { data } = await api('/api/session');
  if (!data.authenticated) { showLogin(); return; }
  state.csrf = data.csrf;
  $('login').hidden = true;
  showView('console');
  await refreshAll();
  connectLive();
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

function showView(name) {
  $('console-view').hidden = name !== 'console';
  $('inspector-view').hidden = name !== 'inspector';
  $('tab-console').classList.toggle('active', name === 'console');
  $('tab-inspector').classList.toggle('active', name === 'inspector');
  if (name === 'inspector' && !$('group-select').options.length) loadGroups();
}
$('tab-console').addEventListener('click', () => showView('console'));
$('tab-inspector').addEventListener('click', () => showView('inspector'));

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

async function refreshAll() { await refreshStatus(); await refreshLines(); }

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
  if (!hadSession || ($('console-view').hidden && $('inspector-view').hidden)) {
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

// ---- recipe inspector -------------------------------------------------------

function fillSelect(select, items) {
  select.replaceChildren();
  for (const it of items) {
    const o = el('option', it);
    o.value = it;
    select.append(o);
  }
}

async function loadGroups() {
  const { status, data } = await api('/api/groups');
  if (status !== 200) { notice(data.error || ('Ошибка ' + status)); return; }
  if (data.error) notice('Группы блюд: ' + data.error);
  fillSelect($('group-select'), data.groups.map((g) => g.name));
  await loadDishes();
}

async function loadDishes() {
  const group = $('group-select').value;
  if (!group) return;
  const { status, data } = await api('/api/dishes?group=' + encodeURIComponent(group));
  if (status !== 200) { notice(data.error || ('Ошибка ' + status)); return; }
  fillSelect($('dish-select'), data.dishes);
  if (data.error) notice('Блюда группы: ' + data.error);
}
$('group-select').addEventListener('change', loadDishes);

const kTotalNames = { Bel: 'Белки', Gir: 'Жиры', MD: 'Моно- и дисахариды', Kr: 'Крахмал', Kl: 'Клетчатка' };

function number(v) {
  return typeof v === 'number' ? String(Math.round(v * 1000) / 1000).replace('.', ',') : String(v);
}

// The bar chart of the totals, drawn at the box's own width in CSS pixels so
// that its texts keep their size; the space for the labels and the values is
// measured, so no value runs past the edge. It is drawn again when the box
// changes width.
const chartState = { totals: [], width: 0 };

function drawChart(totals) {
  const box = $('chart');
  chartState.totals = totals;
  chartState.width = box.clientWidth;
  box.replaceChildren();
  if (!totals.length || !chartState.width) return;
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', 'Итоги рецептуры');
  box.append(svg);
  const text = (content, x, y) => {
    const t = document.createElementNS(ns, 'text');
    t.setAttribute('x', x); t.setAttribute('y', y);
    t.setAttribute('font-size', '13');
    t.textContent = content;
    svg.append(t);
    return t;
  };
  const labels = totals.map((t) => text(kTotalNames[t.name] || t.name, 0, 0));
  const values = totals.map((t) => text(t.text, 0, 0));
  const widest = (list) => Math.max(0, ...list.map((t) => t.getComputedTextLength()));
  const w = chartState.width, valueRoom = Math.ceil(widest(values)) + 8;
  let left = Math.ceil(widest(labels)) + 12;
  // Too narrow for a label beside its bar: each label goes above its bar.
  const stacked = w - left - valueRoom < 80;
  if (stacked) left = 0;
  const rowH = stacked ? 40 : 30, barTop = stacked ? 18 : 4, barH = stacked ? 16 : 20;
  const barRoom = Math.max(1, w - left - valueRoom);
  const max = Math.max(1e-9, ...totals.map((t) => t.value));
  totals.forEach((t, i) => {
    const y = 5 + i * rowH;
    const width = Math.max(1, barRoom * Math.max(0, t.value) / max);
    labels[i].setAttribute('y', stacked ? y + 12 : y + 18);
    const bar = document.createElementNS(ns, 'rect');
    bar.setAttribute('x', left); bar.setAttribute('y', y + barTop);
    bar.setAttribute('height', barH);
    bar.setAttribute('width', width);
    bar.setAttribute('fill', ['#2f6f4f', '#c28a2c', '#5a7fb5', '#8a5a9e', '#6b8e23'][i % 5]);
    bar.setAttribute('data-name', t.name);
    svg.insertBefore(bar, values[0]);
    values[i].setAttribute('x', Math.min(left + width + 4, w - valueRoom + 4));
    values[i].setAttribute('y', y + barTop + barH - 5);
  });
  const h = totals.length * rowH + 10;
  svg.setAttribute('width', w);
  svg.setAttribute('height', h);
  svg.setAttribute('viewBox', '0 0 ' + w + ' ' + h);
}

new ResizeObserver(() => {
  if (chartState.totals.length && $('chart').clientWidth !== chartState.width) drawChart(chartState.totals);
}).observe($('chart'));

// A dish's or a semi-finished product's own row holds per-cent factors for
// the sums of its contents, not amounts: they are shown as such.
const kFactorNames = [['bel', 'белки'], ['gir', 'жиры'], ['md', 'МД'], ['kr', 'крахмал'], ['kl', 'клетчатка']];

function factorsCell(r) {
  const td = el('td', 'коэффициенты, %: ' + kFactorNames.map(([k, n]) => n + ' ' + number(r[k])).join(' · '),
                'factors');
  td.colSpan = kFactorNames.length;
  return td;
}

function scrollBox(content) {
  const box = el('div', null, 'scroll');
  box.append(content);
  return box;
}

function recipeTable(recipe, index) {
  const t = el('table', null, 'recipe');
  const cap = el('caption', index === 0 ? 'Рецептура блюда' : 'Полуфабрикат (рецептура ' + recipe.slot + ')');
  const head = el('tr');
  for (const h of ['Код', 'Наименование', 'Нетто', 'Брутто', 'Выход', 'Белки', 'Жиры', 'МД', 'Крахмал', 'Клетчатка'])
    head.append(el('th', h));
  const thead = el('thead'); thead.append(head);
  const tbody = el('tbody');
  // Semi-finished products nest: a row's parent is the item code of the
  // dish or semi-finished row it belongs to.
  const depth = {};
  for (const r of recipe.rows) depth[r.kod] = r.parent in depth ? depth[r.parent] + 1 : 0;
  for (const r of recipe.rows) {
    const tr = el('tr');
    const level = r.parent in depth ? depth[r.parent] + 1 : 0;
    const own = /^(bld|pfx)/i.test(r.kod);
    tr.className = 'level' + Math.min(level, 4) + (own ? ' group' : '');
    const name = el('td', r.name, 'name');
    name.style.paddingLeft = (6 + 18 * level) + 'px';
    tr.append(el('td', r.kod), name);
    for (const v of [r.netto, r.brutto, r.out]) tr.append(el('td', number(v), 'num'));
    if (own) tr.append(factorsCell(r));
    else for (const v of [r.bel, r.gir, r.md, r.kr, r.kl]) tr.append(el('td', number(v), 'num'));
    tbody.append(tr);
  }
  t.append(cap, thead, tbody);
  return t;
}

async function inspect() {
  const group = $('group-select').value, dish = $('dish-select').value;
  if (!group || !dish) return;
  const { status, data } = await api('/api/recipe?group=' + encodeURIComponent(group) +
                                     '&dish=' + encodeURIComponent(dish));
  if (status !== 200) { notice(data.error || ('Ошибка ' + status)); return; }
  notice(data.error || '');
  $('inspect-result').hidden = false;
  $('inspect-title').textContent = dish + ' — ' + group;
  const totals = $('totals');
  totals.replaceChildren();
  for (const t of data.totals) {
    const tr = el('tr');
    tr.dataset.name = t.name;
    tr.append(el('td', (kTotalNames[t.name] || t.name) + ' (' + t.name + ')'), el('td', t.text, 'num total'));
    totals.append(tr);
  }
  drawChart(data.totals);
  const recipes = $('recipes');
  recipes.replaceChildren();
  data.recipes.forEach((r, i) => recipes.append(scrollBox(recipeTable(r, i))));
  const skipped = $('skipped');
  skipped.replaceChildren();
  for (const s of data.skipped) skipped.append(el('li', s));
  if (!data.skipped.length) skipped.append(el('li', 'Нет', 'muted'));
  const frames = $('frames');
  frames.replaceChildren();
  for (const f of data.frames) frames.append(el('li', f));
}
$('inspect-btn').addEventListener('click', inspect);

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

setLive(false);
signInFromAddress().finally(startSession);
