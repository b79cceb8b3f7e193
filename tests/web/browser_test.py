#!/usr/bin/python3
"""The web console in a real browser: Debian's chromium, headless, driven by
chromium-driver through Selenium, against a running korveld on the demo bases
with a connected test client.

  browser_test.py --bin BUILD/bin --screenshots DIR

The page lists the client; a message typed into its box reaches the client as
"$Mess=..."; the client's own "$Mess=" appears without a reload; the recipe
inspector shows the totals the server sends for the dish; "disconnect" closes
the client. Screenshots of the page and of the inspector at 1280x800 go to DIR.
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

MARKER = b"<\xa5>"  # the frame end marker in Windows-1251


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
        log = open(os.path.join(work, "korveld.log"), "wb")
        server = subprocess.Popen(
            [os.path.join(args.bin, "korveld"), "/DIR:" + work, "/PORT:0",
             "--web=127.0.0.1:0"], env=env, stdout=log, stderr=subprocess.STDOUT)
        port, web_port = announced_ports(server, log.name)
        url, token = address_with_token(log.name, web_port)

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
                     "--disable-dev-shm-usage", "--window-size=1280,800",
                     "--user-data-dir=" + os.path.join(work, "chromium")):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 1280, "height": 800, "deviceScaleFactor": 1,
                                "mobile": False})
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
        driver.save_screenshot(os.path.join(args.screenshots, "web-console.png"))

        # A phone's width: nothing runs off the side.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 390, "height": 800, "deviceScaleFactor": 1,
                                "mobile": True})
        time.sleep(0.3)
        overflow = driver.execute_script(
            "return document.documentElement.scrollWidth - window.innerWidth")
        assert overflow <= 1, "page wider than a phone by %s px" % overflow
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 1280, "height": 800, "deviceScaleFactor": 1,
                                "mobile": False})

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
        driver.save_screenshot(os.path.join(args.screenshots, "web-inspector.png"))

        # "Disconnect" closes the client, after the farewell message.
        driver.find_element(By.ID, "tab-console").click()
        driver.find_element(By.CSS_SELECTOR, "#connections li .discon-btn").click()
        assert client.frame() == "$Mess=Администратор системы отключил Вас!"
        assert client.wait_closed()
        wait.until(lambda d: not d.find_elements(By.CSS_SELECTOR, "#connections li"))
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
        raise
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.terminate()
            try:
                server.wait(10)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
