// The base check's tab: starts the server's check of the dish base, shows
// its progress, then the findings by kind as a chart and as a table that
// can be filtered by group, kind and severity. Each recipe links to the
// inspector by its group and code, so that recipes of equal names stay apart.
'use strict';

const checkView = { state: null, result: null, resultTime: null, fetching: false };
const kSeverityNames = { reply: 'меняет ответ', none: 'без последствий' };
const kMaxFindingRows = 2000;

function localTime(iso) {
  return iso ? new Date(iso).toLocaleString('ru-RU') : '—';
}

function kindTitle(kind) {
  const known = ((checkView.result && checkView.result.kinds) || []).find((k) => k.kind === kind);
  return known && known.title ? known.title : kind;
}

function checkStateText(s) {
  switch (s.state) {
    case 'running': return s.total ? 'Проверено ' + s.done + ' из ' + s.total + ' рецептур' : 'Проверка запускается…';
    case 'done': return 'Проверка завершена ' + localTime(s.ended) + '.';
    case 'cancelled': return 'Проверка отменена ' + localTime(s.ended) + '.';
    case 'failed': return 'Проверка не удалась: ' + (s.error || 'причина неизвестна');
    default: return 'Проверка ещё не запускалась.';
  }
}

// The state, as pushed or fetched: the progress, and the result once a new
// one is there. A state older than the one shown (an action's answer that
// comes after a push) is dropped.
function renderCheckState(s) {
  const shown = checkView.state;
  if (shown && shown.instance === s.instance && s.seq < shown.seq) return;
  checkView.state = s;
  const running = s.state === 'running';
  if (!$('check-start').dataset.held) $('check-start').disabled = running;
  if (!$('check-cancel').dataset.held) $('check-cancel').disabled = !running;
  $('check-progress-box').hidden = s.state === 'idle';
  $('check-progress').max = Math.max(1, s.total);
  $('check-progress').value = Math.min(s.done, s.total);
  $('check-progress-text').textContent = s.total ? Math.floor(100 * s.done / s.total) + ' %' : '';
  const line = $('check-state');
  line.textContent = checkStateText(s);
  line.className = s.state === 'failed' ? 'error' : 'muted';
  if (s.resultTime && s.resultTime !== checkView.resultTime) fetchCheckResult();
  // A server started anew has no result yet: the one shown was another's.
  if (!s.resultTime) {
    checkView.result = checkView.resultTime = null;
    $('check-result').hidden = true;
  }
  renderOutdated(s.outdated);
}

function renderOutdated(outdated) {
  const box = $('check-outdated');
  box.hidden = !outdated;
  box.textContent = outdated ? 'Результат устарел: база блюд изменена ' + localTime(outdated) +
                               '. Запустите проверку снова.' : '';
  $('check-result').classList.toggle('outdated', !!outdated);
}

async function refreshCheck() {
  const { status, data } = await api('/api/check');
  if (status === 200) renderCheckState(data);
}

async function fetchCheckResult() {
  if (checkView.fetching) return;
  checkView.fetching = true;
  const { status, data } = await api('/api/check/result');
  checkView.fetching = false;
  if (status !== 200 || !data.result) return;
  checkView.result = data.result;
  checkView.resultTime = data.resultTime;
  renderCheckResult();
  renderCheckState(data);
}

function fillFilter(select, allText, values, names) {
  const kept = select.value;
  select.replaceChildren();
  const all = el('option', allText);
  all.value = '';
  select.append(all);
  for (const v of values) {
    const o = el('option', names ? names(v) : v);
    o.value = v;
    select.append(o);
  }
  select.value = values.includes(kept) ? kept : '';
}

function renderCheckResult() {
  const r = checkView.result;
  const findings = r.findings || [];
  $('check-result').hidden = false;
  $('check-time').textContent = '(от ' + localTime(checkView.resultTime) + ')';
  $('check-summary').textContent = 'База: ' + r.base + ' · групп: ' + r.groups + ' · рецептур: ' +
      r.recipes + ' · с ошибками: ' + r.faulty + ' · замечаний: ' + findings.length;
  const unique = (key) => [...new Set(findings.map((f) => f[key]))];
  fillFilter($('check-group'), 'Все группы', unique('group'));
  fillFilter($('check-kind'), 'Все виды', unique('kind'), kindTitle);
  fillFilter($('check-severity'), 'Любое влияние', ['reply', 'none'], (v) => kSeverityNames[v]);
  drawKinds(findings);
  renderFindings();
}

// The findings by kind as bars: the part that changes a client's reply in
// red, the part passed over without effect in grey. A bar picks its kind in
// the table's filter.
function drawKinds(findings) {
  const counts = {};
  for (const f of findings) {
    const c = counts[f.kind] || (counts[f.kind] = { reply: 0, none: 0 });
    c[f.severity] += 1;
  }
  const kinds = Object.keys(counts).sort((a, b) =>
    (counts[b].reply + counts[b].none) - (counts[a].reply + counts[a].none) || a.localeCompare(b));
  const max = Math.max(1, ...kinds.map((k) => counts[k].reply + counts[k].none));
  const chart = $('check-chart');
  chart.replaceChildren();
  if (!kinds.length) chart.append(el('p', 'Замечаний нет: каждая рецептура считается без ошибок.', 'muted'));
  for (const kind of kinds) {
    const c = counts[kind];
    const row = el('button', null, 'kind-row');
    row.type = 'button';
    row.dataset.kind = kind;
    row.title = 'Показать только: ' + kindTitle(kind);
    const track = el('span', null, 'kind-track');
    for (const severity of ['reply', 'none']) {
      if (!c[severity]) continue;
      const part = el('span', null, 'kind-bar ' + severity);
      part.style.width = (100 * c[severity] / max) + '%';
      part.title = kSeverityNames[severity] + ': ' + c[severity];
      track.append(part);
    }
    row.append(el('span', kindTitle(kind), 'kind-name'), track,
               el('span', String(c.reply + c.none), 'kind-count'));
    row.addEventListener('click', () => { $('check-kind').value = kind; renderFindings(); });
    chart.append(row);
  }
}

function recipeCell(f) {
  const td = el('td', null, 'recipe-cell');
  if (f.code === null || f.code === undefined) {
    td.textContent = f.recipe || '—';
    return td;
  }
  const a = el('a', f.recipe || f.code, 'recipe-link');
  a.href = '#recipe?' + new URLSearchParams({ group: f.group, code: f.code });
  a.dataset.group = f.group;
  a.dataset.code = f.code;
  a.title = 'Код рецептуры: ' + f.code;
  a.addEventListener('click', (ev) => {
    ev.preventDefault();
    history.pushState(null, '', a.getAttribute('href'));
    openRecipe(f.group, f.code);
  });
  td.append(a);
  // The code itself where the name does not show it: another text, or
  // blanks at its ends that set it apart from a twin.
  if ((f.recipe && f.recipe !== f.code) || f.code !== f.code.trim())
    td.append(el('div', 'код «' + f.code + '»', 'muted code'));
  return td;
}

function renderFindings() {
  const group = $('check-group').value, kind = $('check-kind').value, severity = $('check-severity').value;
  const all = (checkView.result && checkView.result.findings) || [];
  const shown = all.filter((f) => (!group || f.group === group) && (!kind || f.kind === kind) &&
                                  (!severity || f.severity === severity));
  const body = $('check-findings');
  body.replaceChildren();
  for (const f of shown.slice(0, kMaxFindingRows)) {
    const tr = el('tr', null, 'finding ' + f.severity);
    tr.dataset.kind = f.kind;
    tr.dataset.severity = f.severity;
    tr.append(el('td', f.group), recipeCell(f), el('td', kindTitle(f.kind)),
              el('td', kSeverityNames[f.severity] || f.severity, 'severity'),
              el('td', f.position ?? '—', 'num'), el('td', f.product ?? '—'),
              el('td', f.column ?? '—'), el('td', f.text, 'finding-text'));
    body.append(tr);
  }
  $('check-shown').textContent = 'Показано ' + Math.min(shown.length, kMaxFindingRows) + ' из ' +
      shown.length + (shown.length < all.length ? ' (всего ' + all.length + ')' : '') +
      (shown.length > kMaxFindingRows ? '; уточните отбор' : '');
  for (const row of $('check-chart').querySelectorAll('.kind-row'))
    row.classList.toggle('picked', row.dataset.kind === kind);
}
for (const id of ['check-group', 'check-kind', 'check-severity'])
  $(id).addEventListener('change', renderFindings);

async function checkAction(path) {
  const { status, data } = await api(path, {});
  if (status === 200) { notice(''); renderCheckState(data); }
  else { notice(data.error || ('Ошибка ' + status)); refreshCheck(); }
}
$('check-start').addEventListener('click', () => checkAction('/api/check/start'));
$('check-cancel').addEventListener('click', () => checkAction('/api/check/cancel'));

// Without the push channel, a running check is asked about every second.
setInterval(() => {
  const live = state.socket && state.socket.readyState === WebSocket.OPEN;
  if (!live && !link.offline && checkView.state && checkView.state.state === 'running') refreshCheck();
}, 1000);
