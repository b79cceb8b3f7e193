#!/usr/bin/python3
"""The web console in a real browser: Debian's chromium, headless, driven by
chromium-driver through Selenium, against a running korveld on the demo bases
with a connected test client.

  browser_test.py --bin BUILD/bin --screenshots DIR

The page lists the client; a message typed into its box reaches the client as
"$Mess=..."; the client's own "$Mess=" appears without a reload; the recipe
inspector shows the totals the server sends for the dish; "disconnect" closes
the client. At a phone's width the tables scroll inside their boxes and the
chart keeps its values. When korveld stops, the page says so within 5 s and
holds its actions; started again on the same ports, it is back by itself (and
asks for the token when its session has not outlived the restart).
Screenshots of the page, the inspector and the lost server at 1366 px, and of
the page and the inspector at 390 px, go to DIR.
"""
import argparse
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

MARKER = b"<\xa5>"  # the frame end marker in Windows-1251

DESKTOP = {"width": 1366, "height": 768, "deviceScaleFactor": 1, "mobile": False}
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True}
# The servers a test started besides the first, stopped at the end whatever happens.
STARTED = []


# The lines korveld logs once it listens, with the ports the system gave for 0.
LISTENING = re.compile(r"^Сервер запущен\. .*\. Слушаем порт: (\d+)$", re.M)
WEB = re.compile(r"^Веб-консоль: http://[^\n]*:(\d+)/$", re.M)
TOKEN_FILE = re.compile(r"^Веб-консоль: токен доступа создан при запуске, он в файле (\S+)", re.M)


def announced_ports(server, log_path, timeout=20):
    """The protocol and web ports that korveld's log names."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        with open(log_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        port, web = LISTENING.search(text), WEB.search(text)
        if port and web:
            return int(port.group(1)), int(web.group(1))
        if server.poll() is not None:
            raise RuntimeError("korveld ended: " + text)
        time.sleep(0.05)
    raise RuntimeError("korveld announced no ports: " + text)


def address_with_token(log_path, web_port):
    """The console's address as run-demo prints it: the token korveld made
    at start (read from the file its log names) in the query."""
    with open(log_path, encoding="utf-8", errors="replace") as f:
        named = TOKEN_FILE.search(f.read())
    assert named, "korveld named no token file"
    with open(named.group(1), encoding="ascii") as f:
        token = f.read().strip()
    return "http://127.0.0.1:%d/?token=%s" % (web_port, token), token


class Client:
    """One protocol client on loopback."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffer = b""
        self.closed = False

    def send(self, text):
        self.sock.sendall(text.encode("cp1251") + MARKER)

    def frame(self, timeout=10):
        deadline = time.time() + timeout
        while MARKER not in self.buffer:
            left = deadline - time.time()
            if left <= 0:
                raise TimeoutError("no frame; have %r" % self.buffer)
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                self.closed = True
                raise EOFError("closed; have %r" % self.buffer)
            self.buffer += chunk
        frame, self.buffer = self.buffer.split(MARKER, 1)
        return frame.decode("cp1251")

    def wait_closed(self, timeout=10):
        self.sock.settimeout(timeout)
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return True
            self.buffer += chunk

def screenshot(driver, path, metrics):
    """A picture of the whole page at the width of `metrics`."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
    time.sleep(0.2)
    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           dict(metrics, height=max(metrics["height"], height)))
    time.sleep(0.3)
    driver.save_screenshot(path)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)


# The words in the page's tables that the browser broke across lines (a
# hyphen may end a line, so it separates words here).
BROKEN_WORDS = """
const broken = [];
for (const cell of document.querySelectorAll('main:not([hidden]) :is(th, td)')) {
  const walk = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    for (const m of n.data.matchAll(/[^\\s-]+/g)) {
      const r = document.createRange();
      r.setStart(n, m.index);
      r.setEnd(n, m.index + m[0].length);
      if (Array.from(r.getClientRects()).filter((x) => x.width > 0).length > 1) broken.push(m[0]);
    }
  }
}
return broken;
"""

# The chart's texts that reach past the chart, or a chart past its box.
CLIPPED_CHART_TEXTS = """
const svg = document.querySelector('#chart svg');
if (!svg) return [];
const box = document.getElementById('chart').getBoundingClientRect();
const s = svg.getBoundingClientRect();
const out = [];
if (s.right > box.right + 0.5) out.push('chart ' + s.right + ' > box ' + box.right);
for (const t of svg.querySelectorAll('text')) {
  const r = t.getBoundingClientRect();
  if (r.left < s.left - 0.5 || r.right > s.right + 0.5) out.push(t.textContent);
}
return out;
"""


def clipped_chart_texts(driver):
    return driver.execute_script(CLIPPED_CHART_TEXTS)


def check_phone_width(driver, path):
    """At 390 px nothing runs off the side of the page: a table wider than
    its box scrolls inside the box instead of breaking its words, and the
    chart keeps all its values in view."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
    WebDriverWait(driver, 5).until(lambda d: d.execute_script("return window.innerWidth") == 390)
    time.sleep(0.3)
    overflow = driver.execute_script(
        "return document.documentElement.scrollWidth - window.innerWidth")
    assert overflow <= 1, "page wider than a phone by %s px" % overflow
    unboxed = driver.execute_script(
        "return Array.from(document.querySelectorAll('main table'))"
        ".filter((t) => !t.closest('.scroll')).length")
    assert unboxed == 0, "%d tables outside a scrolling box" % unboxed
    broken = driver.execute_script(BROKEN_WORDS)
    assert not broken, "words broken across lines at 390 px: %s" % broken[:10]
    if driver.find_elements(By.CSS_SELECTOR, "#inspector-view:not([hidden]) #recipes table"):
        # Ten columns do not fit a phone: the recipe scrolls in its box.
        assert driver.execute_script(
            "const b = document.querySelector('#recipes .scroll');"
            "return b.scrollWidth > b.clientWidth"), "the recipe table does not scroll"
        WebDriverWait(driver, 5).until(lambda d: not clipped_chart_texts(d),
                                       "chart texts clipped: %s" % clipped_chart_texts(driver))
    screenshot(driver, path, PHONE)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", DESKTOP)
    time.sleep(0.2)


def check_factor_rows(driver):
    """The dish's and the semi-finished products' own rows hold per-cent
    factors: they are shown as factors in one cell, not as amounts under
    the nutrient columns, which the product rows fill."""
    for row in driver.find_elements(By.CSS_SELECTOR, "#recipes tr.group"):
        factors = row.find_elements(By.CSS_SELECTOR, "td.factors")
        assert len(factors) == 1, row.text
        assert factors[0].get_attribute("colspan") == "5"
        assert factors[0].text.startswith("коэффициенты, %: белки "), factors[0].text
        assert len(row.find_elements(By.CSS_SELECTOR, "td.num")) == 3, row.text  # netto .. yield
    dish = driver.find_element(By.CSS_SELECTOR, "#recipes tr.level0.group td.factors").text
    assert "жиры" in dish and "клетчатка" in dish, dish
    for row in driver.find_elements(By.CSS_SELECTOR, "#recipes tbody tr:not(.group)"):
        assert not row.find_elements(By.CSS_SELECTOR, "td.factors"), row.text
        assert len(row.find_elements(By.CSS_SELECTOR, "td.num")) == 8, row.text


# Copies of the demo's second courses that make the planted base large
# enough for its check to report progress on the way.
PLANTED_COPIES = 300


def write_planted_base(args, work, env):
    """A dish base written by korvel-base demo from the demo's sources with
    faults planted among clean recipes; the folder that holds it (DB/).

    In "Вторые блюда 3" (one of many copies of "Вторые блюда") a recipe
    without products and, beside "Гуляш из говядины", a second one whose code
    differs from it by a trailing blank (a client cannot tell them apart);
    the group "Напитки" listed twice."""
    source = os.path.join(work, "planted-source")
    shutil.copytree(os.path.join(args.bin, "..", "share", "korvel", "demo"), source)
    path = os.path.join(source, "dish-base.json")
    with open(path, encoding="utf-8") as f:
        base = json.load(f)
    second = next(g for g in base["groups"] if g["name"] == "Вторые блюда")
    for i in range(2, PLANTED_COPIES + 2):
        copy = json.loads(json.dumps(second))
        copy["name"], copy["table"] = "Вторые блюда %d" % i, "Vtorye%d" % i
        if i == 3:
            goulash = next(r for r in copy["recipes"] if r["code"] == "Гуляш из говядины")
            twin = json.loads(json.dumps(goulash))
            twin["code"] = "Гуляш из говядины "
            empty = dict(json.loads(json.dumps(goulash)), code="Пустое блюдо", items=[])
            copy["recipes"] += [twin, empty]
        base["groups"].append(copy)
    drinks = next(g for g in base["groups"] if g["name"] == "Напитки")
    base["groups"].append(dict(json.loads(json.dumps(drinks)), table="Napitki2"))
    with open(path, "w", encoding="utf-8") as f:
        json.dump(base, f, ensure_ascii=False)
    out = os.path.join(work, "planted")
    subprocess.run([os.path.join(args.bin, "korvel-base"), "demo", "--source", source, out],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    return out


# What the check tab's state line said while a check ran, as it changed.
WATCH_CHECK_STATE = """
window.checkStates = [];
new MutationObserver(() => window.checkStates.push(
    document.getElementById('check-state').textContent))
  .observe(document.getElementById('check-state'), {childList: true, characterData: true, subtree: true});
"""

METRICS = """
const done = arguments[0];
fetch('/metrics', {credentials: 'same-origin'}).then((r) => r.text()).then(done);
"""


def findings_rows(driver):
    """The findings table's rows: (group, recipe shown, code linked, kind, severity)."""
    rows = []
    for tr in driver.find_elements(By.CSS_SELECTOR, "#check-findings tr"):
        links = tr.find_elements(By.CSS_SELECTOR, "a.recipe-link")
        rows.append((tr.find_element(By.CSS_SELECTOR, "td").text,
                     links[0].get_attribute("data-code") if links else None,
                     tr.get_attribute("data-kind"), tr.get_attribute("data-severity")))
    return rows


def wait_check_ended(driver, wanted, timeout=60):
    WebDriverWait(driver, timeout, poll_frequency=0.1).until(
        lambda d: d.find_element(By.ID, "check-state").text.startswith(wanted),
        "the check did not end: %s" % driver.find_element(By.ID, "check-state").text)


def pick(driver, select_id, value):
    Select(driver.find_element(By.ID, select_id)).select_by_value(value)


def check_base_check(driver, args, work, env):
    """The tab "Проверка базы": no figures in /metrics before a check; a check
    of the demo base; the dish base replaced by a planted one outdates that
    result; the check again shows its progress, then the planted findings,
    the chart by kind and a table that the filters narrow; /metrics has the
    findings; a recipe's link opens it in the inspector by its code (the two
    recipes that look alike stay apart); a cancelled check says so."""
    wait = WebDriverWait(driver, 15, ignored_exceptions=[StaleElementReferenceException])
    assert "korvel_base_findings" not in driver.execute_async_script(METRICS)
    driver.find_element(By.ID, "tab-check").click()
    assert driver.find_element(By.ID, "check-state").text == "Проверка ещё не запускалась."
    driver.find_element(By.ID, "check-start").click()
    wait_check_ended(driver, "Проверка завершена")
    wait.until(lambda d: d.find_element(By.ID, "check-result").is_displayed())
    summary = driver.find_element(By.ID, "check-summary").text
    assert "групп: 5 · рецептур: 21 · с ошибками: 0" in summary, summary
    assert not driver.find_element(By.ID, "check-outdated").is_displayed()

    planted = write_planted_base(args, work, env)
    os.replace(os.path.join(planted, "DB", "bl_base.mdb"), os.path.join(work, "DB", "bl_base.mdb"))
    changed = time.strftime("%H:%M:%S", time.localtime(
        os.stat(os.path.join(work, "DB", "bl_base.mdb")).st_mtime))
    wait.until(lambda d: d.find_element(By.ID, "check-outdated").is_displayed())
    outdated = driver.find_element(By.ID, "check-outdated").text
    assert outdated.startswith("Результат устарел: база блюд изменена ") and changed in outdated, \
        (outdated, changed)

    driver.execute_script(WATCH_CHECK_STATE)
    driver.find_element(By.ID, "check-start").click()
    wait.until(lambda d: d.find_element(By.ID, "check-progress-box").is_displayed())
    assert driver.find_element(By.ID, "check-cancel").is_enabled()
    assert not driver.find_element(By.ID, "check-start").is_enabled()
    wait_check_ended(driver, "Проверка завершена")
    wait.until(lambda d: not d.find_element(By.ID, "check-outdated").is_displayed())
    recipes = int(re.search(r"рецептур: (\d+)",
                            driver.find_element(By.ID, "check-summary").text).group(1))
    assert recipes > 21 + PLANTED_COPIES * 5, recipes
    progress = [tuple(map(int, m.groups())) for m in
                (re.fullmatch(r"Проверено (\d+) из (\d+) рецептур", t)
                 for t in driver.execute_script("return window.checkStates")) if m]
    assert any(0 < done < total == recipes for done, total in progress), progress
    assert [done for done, _ in progress] == sorted(done for done, _ in progress), progress
    print("base check: %d recipes, %d progress states shown on the way" % (recipes, len(progress)))

    # Exactly the planted faults: none in the clean recipes and copies.
    rows = findings_rows(driver)
    assert sorted(rows, key=str) == sorted([
        ("Вторые блюда 3", "Гуляш из говядины ", "ambiguous_dish_names", "reply"),
        ("Вторые блюда 3", "Пустое блюдо", "no_products", "reply"),
        ("Напитки", None, "group_listed_twice", "reply")], key=str), rows
    bars = {b.get_attribute("data-kind"): int(b.find_element(By.CSS_SELECTOR, ".kind-count").text)
            for b in driver.find_elements(By.CSS_SELECTOR, "#check-chart .kind-row")}
    assert sum(bars.values()) == len(rows), (bars, len(rows))

    # The twin's code shows its trailing blank.
    codes = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#check-findings .code")]
    assert codes == ["код «Гуляш из говядины »"], codes
    screenshot(driver, os.path.join(args.screenshots, "web-check.png"), DESKTOP)
    check_phone_width(driver, os.path.join(args.screenshots, "web-check-phone.png"))

    # Each filter narrows the table to its rows; a bar picks its kind.
    empty_kind = next(k for g, c, k, _ in rows if c == "Пустое блюдо")
    driver.find_element(By.CSS_SELECTOR, "#check-chart .kind-row[data-kind='%s']" % empty_kind).click()
    assert Select(driver.find_element(By.ID, "check-kind")).first_selected_option \
        .get_attribute("value") == empty_kind
    shown = findings_rows(driver)
    assert shown and all(k == empty_kind for _, _, k, _ in shown) and len(shown) == bars[empty_kind]
    pick(driver, "check-kind", "")
    pick(driver, "check-group", "Напитки")
    shown = findings_rows(driver)
    assert shown and all(g == "Напитки" for g, _, _, _ in shown), shown
    pick(driver, "check-group", "")
    for severity in ("reply", "none"):
        pick(driver, "check-severity", severity)
        shown = findings_rows(driver)
        assert len(shown) == sum(s == severity for _, _, _, s in rows)
        assert all(s == severity for _, _, _, s in shown)
    pick(driver, "check-severity", "")

    metrics = driver.execute_async_script(METRICS)
    for kind in bars:
        for severity in ("reply", "none"):
            count = sum(k == kind and s == severity for _, _, k, s in rows)
            line = 'korvel_base_findings{kind="%s",severity="%s"} %d' % (kind, severity, count)
            assert line in metrics.splitlines(), (line, metrics)
    stamp = re.search(r"^korvel_base_check_timestamp_seconds (\S+)$", metrics, re.M)
    assert stamp and abs(float(stamp.group(1)) - time.time()) < 120, metrics

    # A recipe's link opens it in the inspector by its group and code: the
    # goulash with the trailing blank, of "Вторые блюда 3" (not the one of the
    # same name beside it, nor those of "Вторые блюда" and the other copies).
    for code in ("Пустое блюдо", "Гуляш из говядины "):
        driver.find_element(By.ID, "tab-check").click()
        link = next(a for a in driver.find_elements(By.CSS_SELECTOR, "#check-findings a.recipe-link")
                    if a.get_attribute("data-code") == code)
        link.click()
        wait.until(lambda d: d.find_element(By.ID, "inspector-view").is_displayed())
        wait.until(lambda d: d.find_element(By.ID, "inspect-title").text ==
                   code.strip() + " — Вторые блюда 3")
        assert Select(driver.find_element(By.ID, "group-select")).first_selected_option \
            .get_attribute("value") == "Вторые блюда 3"
        assert driver.find_element(By.ID, "dish-select").get_attribute("value") == code
        # The reply served for that very code (the frame as the page holds it).
        reply = driver.execute_script("return document.querySelector('#frames li').textContent")
        assert reply.startswith("$HSDishes=") and "<Str>%s<Sc>" % code in reply, reply
        assert driver.current_url.endswith("#recipe?" + urllib.parse.urlencode(
            {"group": "Вторые блюда 3", "code": code})), driver.current_url

    # A check cancelled while it runs says so; the result before it stays.
    # The cancel follows the start's answer at once: the check of the
    # planted base takes far longer than that.
    driver.find_element(By.ID, "tab-check").click()
    driver.execute_async_script(
        "const done = arguments[0];"
        "checkAction('/api/check/start').then(() => checkAction('/api/check/cancel')).then(done);")
    wait_check_ended(driver, "Проверка отменена")
    assert not driver.find_element(By.ID, "notice").is_displayed(), \
        driver.find_element(By.ID, "notice").text
    assert driver.find_element(By.ID, "check-result").is_displayed()
    assert driver.find_element(By.ID, "check-start").is_enabled()
    assert not driver.find_element(By.ID, "check-cancel").is_enabled()
    # A tab chosen by hand leaves the recipe's address.
    assert "#recipe?" not in driver.current_url, driver.current_url
    driver.find_element(By.ID, "tab-console").click()


def set_web_settings(env, lines):
    """The settings file's group [Web], replaced by lines (the rest kept)."""
    settings = os.path.join(env["XDG_CONFIG_HOME"], "Велдора", "Велдора.ini")
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    kept, in_web = [], False
    if os.path.exists(settings):
        with open(settings, encoding="utf-8") as f:
            for line in f.read().splitlines():
                if line.startswith("["):
                    in_web = line.strip().lower() == "[web]"
                if not in_web:
                    kept.append(line)
    with open(settings, "w", encoding="utf-8") as f:
        f.write("\n".join(kept + ["[Web]"] + lines) + "\n")


def ports_below_ephemeral_range():
    """Two ports under the low end of ip_local_port_range, at random."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    top = max(low, 4096)
    return random.sample(range(max(1024, top - 12000), top), 2)


def start_korveld(args, work, env, name, port, web_port, attempts=5):
    """korveld on the given ports (0: any free one); the process and its ports.
    A port just left by the server before may need a moment to be free."""
    for attempt in range(attempts):
        log_path = os.path.join(work, name + ".log")
        with open(log_path, "wb") as log:
            server = subprocess.Popen(
                [os.path.join(args.bin, "korveld"), "/DIR:" + work, "/PORT:%d" % port,
                 "--web=127.0.0.1:%d" % web_port], env=env, stdout=log,
                stderr=subprocess.STDOUT)
        server.args_log = log_path
        STARTED.append(server)
        try:
            return (server,) + announced_ports(server, log_path, timeout=10)
        except RuntimeError:
            if attempt == attempts - 1:
                raise
            server.terminate()
            server.wait(10)
            time.sleep(0.5)


def check_listen_port_field(driver, port):
    """The port field beside Listen shows the port of the last start; Listen
    starts the server on the port typed there. Back on `port` at the end."""
    wait = WebDriverWait(driver, 10, ignored_exceptions=[StaleElementReferenceException])
    field = driver.find_element(By.ID, "listen-port")
    started_with = field.get_attribute("value")
    assert re.fullmatch(r"\d+", started_with), started_with
    # First port 0, which the system turns into a free one (a port picked here
    # and freed again could be taken by another test before the server binds
    # it), then the server's own port again.
    for target in (0, port):
        driver.find_element(By.ID, "btn-stop").click()
        wait.until(lambda d: d.find_element(By.ID, "btn-listen").is_enabled())
        field.clear()
        field.send_keys(str(target))
        driver.find_element(By.ID, "btn-listen").click()
        wanted = ("Слушаем порт %d" % target) if target else None

        def listening(d):
            text = d.find_element(By.ID, "status").text
            if wanted:
                return wanted in text
            m = re.search(r"Слушаем порт (\d+)", text)
            return m and int(m.group(1)) not in (0, port)
        wait.until(listening)
        assert not driver.find_element(By.ID, "notice").is_displayed(), \
            driver.find_element(By.ID, "notice").text
        assert field.get_attribute("value") == str(target)


def stop_and_see_banner(driver, server):
    """Stops korveld; the seconds until the page shows that it is gone."""
    stopped = time.monotonic()
    server.terminate()
    server.wait(10)
    WebDriverWait(driver, 5, poll_frequency=0.05).until(
        lambda d: d.find_element(By.ID, "offline").is_displayed(),
        "no banner within 5 s of the server's end")
    return time.monotonic() - stopped


def check_server_gone_and_back(driver, server, args, work, env, port, web_port):
    """korveld ends (SIGTERM): within 5 s the page shows the alert, greys what
    it shows, holds its actions and says when it last heard from the server;
    a failed action says why. korveld started again on the same ports: the
    page is back by itself, with the new server's lines after a mark. Started
    once more with a token: the old session is gone and the page asks for it."""
    client = Client(port)
    line = "0 - 127.0.0.1 (%d)" % client.sock.getsockname()[1]
    WebDriverWait(driver, 10).until(lambda d: any(
        e.text == line for e in d.find_elements(By.CSS_SELECTOR, "#connections li .who")))

    lost_after = stop_and_see_banner(driver, server)
    banner = driver.find_element(By.ID, "offline")
    assert banner.get_attribute("role") == "alert"
    assert driver.find_element(By.ID, "offline-title").text == "Нет связи с сервером"
    since = driver.find_element(By.ID, "offline-since").text
    assert re.match(r"Последний ответ сервера — в \d\d:\d\d:\d\d\. ", since), since
    assert driver.find_element(By.ID, "live").text == "нет связи"
    assert float(driver.execute_script(
        "return getComputedStyle(document.getElementById('console-view')).opacity")) < 1
    controls = driver.find_elements(By.CSS_SELECTOR, "main button, main input, main select")
    enabled = [c.get_attribute("id") or c.get_attribute("class") for c in controls
               if c.is_enabled()]
    assert controls and not enabled, "controls left enabled: %s" % enabled
    # An action that gets no answer says why.
    driver.execute_async_script(
        "const done = arguments[0]; act('/api/clear-log', {}).then(() => done());")
    notice = driver.find_element(By.ID, "notice")
    assert notice.is_displayed() and notice.text == "Действие не выполнено: нет связи с сервером", \
        notice.text
    time.sleep(1.5)  # the retries that fail leave the banner as it is
    assert banner.is_displayed()
    screenshot(driver, os.path.join(args.screenshots, "web-offline.png"), DESKTOP)

    # Back on the same ports, without a token (asked for by Web.Token=none): the
    # page finds it again by itself, with no session to renew.
    set_web_settings(env, ["Token=none"])
    again, _, _ = start_korveld(args, work, env, "korveld-again", port, web_port)
    ready = time.monotonic()
    WebDriverWait(driver, 10, poll_frequency=0.05).until(
        lambda d: not d.find_element(By.ID, "offline").is_displayed(),
        "the banner stays after the restart")
    back_after = time.monotonic() - ready
    wait = WebDriverWait(driver, 10, ignored_exceptions=[StaleElementReferenceException])
    wait.until(lambda d: d.find_element(By.ID, "live").text == "в реальном времени")
    assert "Слушаем порт %d" % port in driver.find_element(By.ID, "status").text
    assert not driver.find_element(By.ID, "notice").is_displayed()
    assert float(driver.execute_script(
        "return getComputedStyle(document.getElementById('console-view')).opacity")) == 1
    assert driver.find_element(By.ID, "btn-clear").is_enabled()
    assert not driver.find_element(By.ID, "btn-listen").is_enabled()  # it listens
    # The old lines stay; the new server's follow the mark.
    wait.until(lambda d: sum("Сервер запущен." in e.text for e in
                             d.find_elements(By.CSS_SELECTOR, "#log li")) == 2)
    lines = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#log li")]
    mark = lines.index("— сервер запущен заново —")
    assert any(l.startswith("Сервер запущен.") for l in lines[mark + 1:]), lines
    # An action reaches the new server (with the new session's anti-forgery token).
    driver.find_element(By.ID, "btn-clear").click()
    wait.until(lambda d: not any("Сервер запущен." in e.text for e in
                                 d.find_elements(By.CSS_SELECTOR, "#log li")))
    assert not driver.find_element(By.ID, "notice").is_displayed(), \
        driver.find_element(By.ID, "notice").text

    # Once more, now with a token: the session of before is not valid there.
    lost_again = stop_and_see_banner(driver, again)
    token = "browser-test-token-0123456789"
    token_file = os.path.join(work, "web-token")
    with open(token_file, "w") as f:
        f.write(token + "\n")
    os.chmod(token_file, 0o600)
    set_web_settings(env, ["TokenFile=%s" % token_file])
    start_korveld(args, work, env, "korveld-token", port, web_port)
    wait.until(lambda d: d.find_element(By.ID, "login").is_displayed())
    assert not driver.find_element(By.ID, "offline").is_displayed()
    assert "сеанс этой страницы не сохранился" in driver.find_element(By.ID, "login-error").text
    driver.find_element(By.ID, "token").send_keys(token)
    driver.find_element(By.CSS_SELECTOR, "#login-form button").click()
    wait.until(lambda d: d.find_element(By.ID, "console-view").is_displayed())
    wait.until(lambda d: d.find_element(By.ID, "live").text == "в реальном времени")
    print("server gone: banner after %.2f s and %.2f s; gone %.2f s after the restart"
          % (lost_after, lost_again, back_after))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--screenshots", required=True)
    args = ap.parse_args()
    os.makedirs(args.screenshots, exist_ok=True)

    work = tempfile.mkdtemp(prefix="korvel-web-")
    server = None
    driver = None
    try:
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_RUNTIME_DIR=work)
        subprocess.run([os.path.join(args.bin, "korvel-base"), "demo", work], check=True,
                       env=env, stdout=subprocess.DEVNULL)
        # Ports below the system's range for port 0: the test starts korveld
        # on them again after stopping it, and no other test's server (each
        # asks for port 0) can take them meanwhile. One taken already by
        # something else: two others.
        for attempt in range(10):
            try:
                server, port, web_port = start_korveld(
                    args, work, env, "korveld", *ports_below_ephemeral_range(), attempts=1)
                break
            except RuntimeError:
                if attempt == 9:
                    raise
        url, token = address_with_token(server.args_log, web_port)

        client = Client(port)
        client_port = client.sock.getsockname()[1]
        # What a client gets for the dish, to compare with the inspector.
        client.send("$GetHSDishes=Вторые блюда<Str>Гуляш из говядины")
        reply = client.frame()
        assert reply.startswith("$HSDishes="), reply
        expected_totals = reply[len("$HSDishes="):].split("<Sc>")[:5]

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1366,768",
                     "--user-data-dir=" + os.path.join(work, "chromium")):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", DESKTOP)
        wait = WebDriverWait(driver, 15, ignored_exceptions=[StaleElementReferenceException])
        driver.get(url)
        # Signed in from the address, which then no longer holds the token.
        wait.until(lambda d: not d.find_element(By.ID, "console-view").get_attribute("hidden"))
        assert token not in driver.current_url, driver.current_url
        assert driver.execute_script("return location.search") == ""

        # The page lists the client, with its address and port.
        line = "0 - 127.0.0.1 (%d)" % client_port
        wait.until(lambda d: any(e.text == line for e in
                                 d.find_elements(By.CSS_SELECTOR, "#connections li .who")))
        wait.until(lambda d: d.find_element(By.ID, "live").text == "в реальном времени")
        assert "Слушаем порт %d" % port in driver.find_element(By.ID, "status").text
        # The bases table: no read of either base refused so far.
        refused = [row.find_elements(By.CSS_SELECTOR, "td")[-1].text
                   for row in driver.find_elements(By.CSS_SELECTOR, "#bases tr")]
        assert refused == ["—", "—"], refused

        # A message typed into the client's box reaches it as $Mess=, in
        # Windows-1251 ("?" for what has no byte there).
        box = driver.find_element(By.CSS_SELECTOR, "#connections li .msg-input")
        box.send_keys("Добрый день, №1 ✓")
        driver.find_element(By.CSS_SELECTOR, "#connections li .send-btn").click()
        got = client.frame()
        assert got == "$Mess=Добрый день, №1 ?", got

        # The client's own $Mess= shows on the page without a reload, as text.
        client.send("$Mess=Здравствуйте <b>сервер</b>")
        text = "Сообщение: 'Здравствуйте <b>сервер</b>' из массива: 0"
        wait.until(lambda d: any(e.text == text for e in
                                 d.find_elements(By.CSS_SELECTOR, "#mess li")))
        assert not driver.find_elements(By.CSS_SELECTOR, "#mess b")
        client.send("$Unknown")
        wait.until(lambda d: any("Неизвестная команда" in e.text for e in
                                 d.find_elements(By.CSS_SELECTOR, "#log li")))
        screenshot(driver, os.path.join(args.screenshots, "web-console.png"), DESKTOP)
        check_phone_width(driver, os.path.join(args.screenshots, "web-console-phone.png"))

        # The recipe inspector shows the totals the server sends.
        driver.find_element(By.ID, "tab-inspector").click()
        wait.until(lambda d: "Вторые блюда" in [o.text for o in
                   Select(d.find_element(By.ID, "group-select")).options])
        Select(driver.find_element(By.ID, "group-select")).select_by_visible_text("Вторые блюда")
        wait.until(lambda d: "Гуляш из говядины" in [o.text for o in
                   Select(d.find_element(By.ID, "dish-select")).options])
        Select(driver.find_element(By.ID, "dish-select")).select_by_visible_text(
            "Гуляш из говядины")
        driver.find_element(By.ID, "inspect-btn").click()
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#totals td.total")) == 5)
        shown = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#totals td.total")]
        assert shown == expected_totals, (shown, expected_totals)
        assert len(driver.find_elements(By.CSS_SELECTOR, "#chart svg rect")) == 5
        assert driver.find_elements(By.CSS_SELECTOR, "#recipes table tbody tr")

        # A dish with semi-finished products shows them nested under it.
        Select(driver.find_element(By.ID, "dish-select")).select_by_visible_text(
            "Котлеты рубленые из говядины")
        driver.find_element(By.ID, "inspect-btn").click()
        wait.until(lambda d: "Котлеты рубленые из говядины" in
                   d.find_element(By.ID, "inspect-title").text)
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#recipes tr.level2.group"))
        nested = driver.find_element(By.CSS_SELECTOR, "#recipes tr.level2.group td.name").text
        assert nested == "Хлеб, замоченный в молоке", nested
        check_factor_rows(driver)
        wait.until(lambda d: not clipped_chart_texts(d))
        screenshot(driver, os.path.join(args.screenshots, "web-inspector.png"), DESKTOP)
        check_phone_width(driver, os.path.join(args.screenshots, "web-inspector-phone.png"))

        check_base_check(driver, args, work, env)

        # "Disconnect" closes the client, after the farewell message.
        driver.find_element(By.ID, "tab-console").click()
        driver.find_element(By.CSS_SELECTOR, "#connections li .discon-btn").click()
        assert client.frame() == "$Mess=Администратор системы отключил Вас!"
        assert client.wait_closed()
        wait.until(lambda d: not d.find_elements(By.CSS_SELECTOR, "#connections li"))

        check_server_gone_and_back(driver, server, args, work, env, port, web_port)
        check_listen_port_field(driver, port)
        print("browser test passed")
        return 0
    except Exception:
        if driver is not None:
            driver.save_screenshot(os.path.join(args.screenshots, "failure.png"))
            for entry in driver.get_log("browser"):
                print("browser:", entry, file=sys.stderr)
            print("page:", driver.find_element(By.TAG_NAME, "body").text, file=sys.stderr)
        if server is not None:
            print("korveld:", open(os.path.join(work, "korveld.log"), encoding="utf-8").read(),
                  file=sys.stderr)
        for later in STARTED:
            print("later korveld:", open(later.args_log, encoding="utf-8").read(), file=sys.stderr)
        raise
    finally:
        if driver is not None:
            driver.quit()
        for process in [server] + STARTED:
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
