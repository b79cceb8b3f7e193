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
  const r = await fetch(path, init);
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

function renderStatus(s) {
  state.status = s;
  const st = $('status');
  st.textContent = s.listening ? 'Слушаем порт ' + s.port : 'Сервер остановлен';
  st.className = 'pill ' + (s.listening ? 'on' : 'off');
  $('port').textContent = s.listening ? s.port : (s.portText || '—');
  $('version').textContent = s.version;
  $('uptime').textContent = formatUptime(s.uptime);
  $('btn-listen').disabled = s.listening;
  $('btn-stop').disabled = !s.listening;

  const bases = $('bases');
  bases.replaceChildren();
  for (const b of s.bases) {
    const tr = el('tr');
    tr.append(el('td', b.name), el('td', b.path), el('td', b.exists ? formatSize(b.size) : '—', 'num'),
              el('td', b.modified ? new Date(b.modified).toLocaleString('ru-RU') : '—'),
              el('td', b.whole ? 'открыта полностью' : (b.exists ? 'открыта не полностью' : 'нет файла')));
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
$('btn-listen').addEventListener('click', () => act('/api/listen', {}));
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

// ---- live channel (polling only while it is down) -----------------------------

function setLive(on) {
  const l = $('live');
  l.textContent = on ? 'в реальном времени' : 'обновление раз в 2 с';
  l.className = 'pill ' + (on ? 'on' : 'off');
}

function connectLive() {
  if (state.socket) return;
  let ws;
  try { ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/api/live'); }
  catch (e) { startPolling(); return; }
  state.socket = ws;
  ws.addEventListener('open', () => { stopPolling(); setLive(true); refreshLines(); });
  ws.addEventListener('message', (ev) => {
    let batch;
    try { batch = JSON.parse(ev.data); } catch (e) { return; }
    for (const e of batch) {
      if (e.type === 'log' || e.type === 'mess') takeLine(e.type, e.number, e.text);
      else if (e.type === 'cleared') $('log').replaceChildren();
      else if (e.type === 'status') renderStatus(e);
    }
  });
  ws.addEventListener('close', () => {
    state.socket = null;
    setLive(false);
    startPolling();
    setTimeout(connectLive, 5000);
  });
}

function startPolling() {
  if (state.poll) return;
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
  if (status !== 200) return;
  if (data.error) notice('Группы блюд: ' + data.error);
  fillSelect($('group-select'), data.groups.map((g) => g.name));
  await loadDishes();
}

async function loadDishes() {
  const group = $('group-select').value;
  if (!group) return;
  const { status, data } = await api('/api/dishes?group=' + encodeURIComponent(group));
  if (status !== 200) return;
  fillSelect($('dish-select'), data.dishes);
  if (data.error) notice('Блюда группы: ' + data.error);
}
$('group-select').addEventListener('change', loadDishes);

const kTotalNames = { Bel: 'Белки', Gir: 'Жиры', MD: 'Моно- и дисахариды', Kr: 'Крахмал', Kl: 'Клетчатка' };

function number(v) {
  return typeof v === 'number' ? String(Math.round(v * 1000) / 1000).replace('.', ',') : String(v);
}

function chart(totals) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  const w = 420, rowH = 30, left = 150, h = totals.length * rowH + 10;
  svg.setAttribute('viewBox', '0 0 ' + w + ' ' + h);
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', 'Итоги рецептуры');
  const max = Math.max(1e-9, ...totals.map((t) => t.value));
  totals.forEach((t, i) => {
    const y = 5 + i * rowH;
    const label = document.createElementNS(ns, 'text');
    label.setAttribute('x', 0); label.setAttribute('y', y + 18);
    label.setAttribute('font-size', '12');
    label.textContent = kTotalNames[t.name] || t.name;
    const bar = document.createElementNS(ns, 'rect');
    bar.setAttribute('x', left); bar.setAttribute('y', y + 4);
    bar.setAttribute('height', rowH - 10);
    bar.setAttribute('width', Math.max(1, (w - left - 70) * Math.max(0, t.value) / max));
    bar.setAttribute('fill', ['#2f6f4f', '#c28a2c', '#5a7fb5', '#8a5a9e', '#6b8e23'][i % 5]);
    bar.setAttribute('data-name', t.name);
    const value = document.createElementNS(ns, 'text');
    value.setAttribute('x', left + 4 + (w - left - 70) * Math.max(0, t.value) / max);
    value.setAttribute('y', y + 18); value.setAttribute('font-size', '12');
    value.textContent = t.text;
    svg.append(label, bar, value);
  });
  return svg;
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
    tr.className = 'level' + Math.min(level, 4) + (/^(bld|pfx)/i.test(r.kod) ? ' group' : '');
    const name = el('td', r.name, 'name');
    name.style.paddingLeft = (6 + 18 * level) + 'px';
    tr.append(el('td', r.kod), name);
    for (const v of [r.netto, r.brutto, r.out, r.bel, r.gir, r.md, r.kr, r.kl]) tr.append(el('td', number(v), 'num'));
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
  $('chart').replaceChildren();
  if (data.totals.length) $('chart').append(chart(data.totals));
  const recipes = $('recipes');
  recipes.replaceChildren();
  data.recipes.forEach((r, i) => recipes.append(recipeTable(r, i)));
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
