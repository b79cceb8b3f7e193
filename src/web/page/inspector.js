// The recipe inspector's tab: the groups and dishes to pick from, the
// recipe's totals as a chart, its rows and the frames the server sent.
'use strict';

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

// The groups are loaded once, when the tab is first shown or a recipe is
// opened from elsewhere; a load that found none is tried again next time.
let groupsLoading = null;
function ensureGroups() {
  if (!groupsLoading) {
    groupsLoading = loadGroups().finally(() => {
      if (!$('group-select').options.length) groupsLoading = null;
    });
  }
  return groupsLoading;
}

function hasOption(select, value) {
  return Array.from(select.options).some((o) => o.value === value);
}

// Opens the recipe of a group by its code (what the client asks for), also
// one that the dish list does not name.
async function openRecipe(group, code) {
  showView('inspector');
  await ensureGroups();
  const groups = $('group-select');
  if (!hasOption(groups, group)) addOption(groups, group);
  if (groups.value !== group) {
    groups.value = group;
    await loadDishes();
  }
  const dishes = $('dish-select');
  if (!hasOption(dishes, code)) addOption(dishes, code, code + ' (нет в списке блюд)');
  dishes.value = code;
  await inspect();
}

function addOption(select, value, text) {
  const o = el('option', text || value);
  o.value = value;
  select.append(o);
}

// "#recipe?group=...&code=...", as the base check links a recipe.
function openRecipeFromAddress() {
  if (!location.hash.startsWith('#recipe?')) return;
  const q = new URLSearchParams(location.hash.slice('#recipe?'.length));
  if (q.get('group') !== null && q.get('code') !== null) openRecipe(q.get('group'), q.get('code'));
}
window.addEventListener('hashchange', openRecipeFromAddress);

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
