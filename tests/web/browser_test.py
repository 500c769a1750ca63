"""The browser panel in a real browser (headless Chromium) against `ostrel --server --http`,
with the virtual matrix behind a recording relay: what a tap or a recall puts on the line, what
reaches the page from elsewhere, and what is refused.

    browser_test.py OSTREL VMATRIX
OSTREL_SCREENSHOT_DIR, when set, receives screenshots of the page at 16x8 and 128x128 in a
tablet-sized and a phone-sized window, of take and the history on the phone, of an admin's
edit mode and salvo dialog on the phone, and of a phone set to English on 4x4 and 16x16.
"""

import datetime
import json
import os
import re
import socket
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from rig import Rig, chrome, preset_file

OSTREL, VMATRIX = sys.argv[1], sys.argv[2]
del sys.argv[1:3]

SETTINGS = """[portnames]
in1=Camera 1
in5=Podium
out2=Projector left
out4=On air
[locks]
out4=true
"""
PRESETS = preset_file([("Morning", "1 1 2 2<"), ("Keeps air", "3 2 4 3["),
                       ("Only air", "4 1<"), ("Empty", "")])


def waiter(browser, seconds):
    """A wait that looks again when the page redrew what it found: the grid and the lists are
    drawn anew on every state message, whenever it arrives."""
    return WebDriverWait(browser, seconds, ignored_exceptions=[StaleElementReferenceException])


def request(rig, method, path, body=None, headers=None, token=True):
    """Status and decoded answer of one API request."""
    data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
    all_headers = {"Content-Type": "application/json"}
    if token:
        all_headers["Authorization"] = "Bearer " + rig.token
    all_headers.update(headers or {})
    req = urllib.request.Request(rig.base + path, data=data, method=method, headers=all_headers)
    try:
        with urllib.request.urlopen(req, timeout=10) as response:
            return response.status, response.read(), response.headers
    except urllib.error.HTTPError as error:
        return error.code, error.read(), error.headers


class BrowserPanel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(OSTREL, VMATRIX, settings=SETTINGS, presets=PRESETS, extra=["--poll", "1"])
        cls.browser = chrome()
        cls.wait = waiter(cls.browser, 10)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.rig.close()

    def sign_in(self, token):
        self.browser.delete_all_cookies()
        self.browser.get(self.rig.base + "/")
        self.wait.until(lambda b: b.current_url.endswith("/login"))
        field = self.browser.find_element(By.ID, "token")
        field.clear()
        field.send_keys(token)
        self.browser.find_element(By.ID, "signin").click()

    def open_page(self):
        self.sign_in(self.rig.token)
        self.wait.until(lambda b: b.execute_script("return document.body.dataset.ready") == "true")
        self.wait.until(lambda b: b.find_element(By.ID, "live").get_attribute("data-state") == "on")
        self.rig.relay.take()

    def cell(self, output, input):
        return self.browser.find_element(
            By.CSS_SELECTOR, '.cell[data-output="%d"][data-input="%d"]' % (output, input))

    def lit(self, output, input):
        return "on" in self.cell(output, input).get_attribute("class").split()

    def message(self):
        return self.browser.find_element(By.ID, "message").text

    def test_1_the_page_needs_the_token(self):
        self.browser.delete_all_cookies()
        self.browser.get(self.rig.base + "/")
        self.assertTrue(self.browser.current_url.endswith("/login"))
        self.assertEqual(self.browser.find_elements(By.ID, "grid"), [])
        self.sign_in("not-the-token-" + "x" * 30)
        # The refusal is a new page: wait for it rather than read the form being left.
        waiter(self.browser, 10).until(
            lambda b: any("令牌不正确" in e.text for e in b.find_elements(By.ID, "failed")))
        self.assertEqual(self.browser.find_elements(By.ID, "grid"), [])
        # Without the cookie the live channel opens and closes at once, with nothing said.
        outcome = self.browser.execute_async_script("""
            const done = arguments[0];
            const ws = new WebSocket("ws://" + location.host + "/api/events");
            let said = 0;
            ws.onmessage = () => said++;
            ws.onclose = () => done(said);
            setTimeout(() => done("still open"), 5000);""")
        self.assertEqual(outcome, 0)

        self.open_page()
        cookie = self.browser.get_cookie("ostrel_session")
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie["sameSite"], "Strict")
        self.assertNotIn(self.rig.token, cookie["value"])
        heads = self.browser.find_elements(By.CSS_SELECTOR, "#grid .colhead[data-input]")
        rows = self.browser.find_elements(By.CSS_SELECTOR, "#grid .rowhead[data-output]")
        self.assertEqual([h.text for h in heads], [str(i) for i in range(1, 17)])
        self.assertEqual([r.find_element(By.CLASS_NAME, "num").text for r in rows],
                         [str(o) for o in range(1, 9)])
        self.assertIn("Projector left", rows[1].text)
        self.assertIn("locked", rows[3].get_attribute("class"))
        self.assertEqual(heads[4].get_attribute("title"), "Podium")
        link = self.browser.find_element(By.ID, "link")
        self.assertEqual(link.get_attribute("data-state"), "open")
        self.assertIn(self.rig.relay.slave_path, link.text)
        # The routing the matrix reported at start: output o shows input o.
        self.assertTrue(self.lit(3, 3))

    def test_2_a_tap_sends_the_grids_bytes_for_each_mode(self):
        self.open_page()
        for mode, output, input, expected in (("all", 3, 5, b"A03<05!"),
                                              ("video", 2, 16, b"A02[16!"),
                                              ("vga", 1, 9, b"A01(09!"),
                                              ("audio", 3, 7, b"A03{07!")):
            with self.subTest(mode=mode):
                self.browser.find_element(By.CSS_SELECTOR, '#modes [data-mode="%s"]' % mode).click()
                self.cell(output, input).click()
                self.assertIn(expected, self.rig.relay.wait_for(expected))
                # A status reply holds video routes only and sets the audio entries to them, so
                # the next poll takes an audio-only route back off the page.
                if mode != "audio":
                    self.wait.until(lambda b: self.lit(output, input))
        # Back to the video entries: output 3's audio went to 7, its video stayed at 5.
        self.browser.find_element(By.CSS_SELECTOR, '#modes [data-mode="all"]').click()
        self.wait.until(lambda b: self.lit(3, 5) and not self.lit(3, 7))

    def test_3_a_change_through_the_control_server_reaches_the_page(self):
        self.open_page()
        self.assertFalse(self.lit(6, 11))
        with socket.create_connection(("127.0.0.1", self.rig.tcp_port), timeout=5) as client:
            client.sendall(b"A06<11!")
            client.shutdown(socket.SHUT_WR)
            client.recv(4096)
        # The next poll's reply shows it.
        self.wait.until(lambda b: self.lit(6, 11))

    def test_4_a_preset_recall_sends_the_preset_switch_without_locked_outputs(self):
        self.open_page()
        buttons = self.browser.find_elements(By.CSS_SELECTOR, "#preset-list button.recall")
        self.assertEqual(len(buttons), 4)
        buttons[0].click()
        self.assertIn(b"A\x01\x01\x02\x02<#", self.rig.relay.wait_for(b"<#"))
        buttons[1].click()  # output 4 is locked: its pair is left out
        self.assertIn(b"A\x03\x02[#", self.rig.relay.wait_for(b"[#"))
        self.wait.until(lambda b: "4" in self.message() and "预案" in self.message())
        buttons[2].click()  # nothing but the locked output: nothing sent
        self.wait.until(lambda b: "未切换" in self.message())
        # The server's reason, in the page's language.
        self.assertIn("预案 3 的输出都已锁定", self.message())
        self.assertEqual(self.rig.relay.quiet_for(0.5), b"")

    def test_5_a_locked_output_is_refused(self):
        self.open_page()
        self.cell(4, 2).click()
        self.wait.until(lambda b: "已锁定" in self.message())
        self.assertEqual(self.rig.relay.quiet_for(0.5), b"")
        self.assertFalse(self.lit(4, 2))

    def test_6_bad_api_requests_are_refused_and_send_nothing(self):
        self.rig.relay.take()
        cases = [
            ("bad JSON", "/api/switch", b'{"output": 1,', {}, True, 400, "bad JSON"),
            ("not an object", "/api/switch", b"[1, 2]", {}, True, 400, "JSON object"),
            ("unknown field", "/api/switch", {"output": 1, "input": 1, "force": True}, {},
             True, 400, "unknown field 'force'"),
            ("output too high", "/api/switch", {"output": 9, "input": 1}, {}, True, 400,
             "outside 1..8"),
            ("input zero", "/api/switch", {"output": 1, "input": 0}, {}, True, 400,
             "outside 1..16"),
            ("fraction", "/api/switch", {"output": 1.5, "input": 1}, {}, True, 400, "whole"),
            ("text port", "/api/switch", {"output": "1", "input": 1}, {}, True, 400, "whole"),
            ("bad mode", "/api/switch", {"output": 1, "input": 1, "mode": "both"}, {}, True,
             400, "mode"),
            ("locked", "/api/switch", {"output": 4, "input": 1}, {}, True, 409, "locked"),
            ("preset out of range", "/api/preset", {"index": 5}, {}, True, 400, "outside 1..4"),
            ("empty preset", "/api/preset", {"index": 4}, {}, True, 409, "no output-input pair"),
            ("raw is off", "/api/raw", {"command": "*!"}, {}, True, 403, "--http-raw"),
            ("no token", "/api/switch", {"output": 1, "input": 1}, {}, False, 401, "token"),
            ("other origin", "/api/switch", {"output": 1, "input": 1},
             {"Origin": "http://evil.example"}, True, 403, "origin"),
            ("form post", "/api/switch", b"output=1&input=1",
             {"Content-Type": "application/x-www-form-urlencoded"}, True, 415, "json"),
        ]
        for name, path, body, headers, token, status, reason in cases:
            with self.subTest(name):
                code, answer, _ = request(self.rig, "POST", path, body, headers, token)
                self.assertEqual(code, status, answer)
                error = json.loads(answer)["error"]
                self.assertIn(reason, error)
                self.assertNotIn("\n", error)
        self.assertEqual(self.rig.relay.quiet_for(0.5), b"")
        code, answer, headers = request(self.rig, "GET", "/api/state")
        self.assertEqual(code, 200)
        state = json.loads(answer)
        self.assertEqual((state["inputs"], state["outputs"], state["locked"]), (16, 8, [4]))
        self.assertIn("script-src 'self'", headers["Content-Security-Policy"])
        self.assertIsNone(headers.get("Access-Control-Allow-Origin"))

    def chosen(self, output, input):
        return "chosen" in self.cell(output, input).get_attribute("class").split()

    def test_7_take_sends_this_browsers_preselection_as_one_switch(self):
        self.open_page()
        take_mode = self.browser.find_element(By.ID, "take-mode")
        take = self.browser.find_element(By.ID, "take")
        self.assertFalse(take.is_displayed())
        take_mode.click()
        self.assertTrue(take.is_displayed())
        for output, input in ((3, 5), (6, 7), (6, 9), (7, 2), (7, 2)):
            self.cell(output, input).click()
        self.assertTrue(self.chosen(3, 5) and self.chosen(6, 9))
        self.assertFalse(self.chosen(6, 7) or self.chosen(7, 2))
        self.assertFalse(self.lit(3, 5))
        take.click()
        expected = b"A\x03\x05\x06\x09<#"
        seen = self.rig.relay.wait_for(expected)
        # Nothing went out for the preselection itself: the take is the first command.
        self.assertEqual(seen.replace(b"*!", b""), expected)
        self.wait.until(lambda b: "已执行 2" in self.message())
        self.assertFalse(self.chosen(3, 5))
        self.wait.until(lambda b: self.lit(3, 5) and self.lit(6, 9))
        # Enter on the page takes too; with nothing preselected a take says so and sends nothing.
        self.cell(1, 4).click()
        self.browser.find_element(By.TAG_NAME, "body").send_keys(Keys.ENTER)
        self.assertIn(b"A01<04!", self.rig.relay.wait_for(b"A01<04!"))
        take.click()
        self.wait.until(lambda b: "没有预选的切换" in self.message())
        # Another browser has preselections of its own: none of these.
        other = self.browser.execute_script("return document.querySelectorAll('.cell.chosen').length")
        self.assertEqual(other, 0)
        take_mode.click()
        self.assertFalse(take.is_displayed())

    def test_8_the_history_view_lists_switches_by_output(self):
        self.open_page()
        self.cell(3, 12).click()
        self.assertIn(b"A03<12!", self.rig.relay.wait_for(b"A03<12!"))
        self.cell(2, 11).click()
        self.assertIn(b"A02<11!", self.rig.relay.wait_for(b"A02<11!"))
        self.browser.find_element(By.ID, "history-open").click()
        # Read in one go: every poll's reply refreshes the open view.
        rows = lambda: self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#history-rows tr.history-row'),"
            " (r) => r.innerText)")
        self.wait.until(lambda b: rows() and "41 30 32 3c 31 31 21" in rows()[0])
        first = rows()[0]
        self.assertIn("浏览器 · 127.0.0.1", first)
        self.assertIn("2 Projector left ← 11", first)
        field = self.browser.find_element(By.ID, "history-output")
        field.clear()
        field.send_keys("3", Keys.TAB)
        self.wait.until(lambda b: rows() and all("3 ← " in r for r in rows()))
        self.assertIn("3 ← 12", rows()[0])
        self.assertTrue(all("2 Projector left ←" not in r for r in rows()))
        self.browser.find_element(By.ID, "history-close").click()
        self.assertFalse(self.browser.find_element(By.ID, "history").is_displayed())


    def test_9_the_touch_layout_names_ports_and_sources_in_words(self):
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        try:
            self.open_page()
            self.cell(1, 1).click()
            self.wait.until(lambda b: self.lit(1, 1))
            layout = self.browser.execute_script("""
                const box = (e) => e.getBoundingClientRect();
                const heads = document.querySelectorAll('#grid .colhead');
                return {
                  width: document.documentElement.scrollWidth,
                  head5: heads[4].innerText,
                  headName: getComputedStyle(heads[4], '::after').content,
                  row1: document.querySelector('#grid .rowhead[data-output="1"]').innerText,
                  modes: Array.from(document.querySelectorAll('#modes button'), (b) =>
                           getComputedStyle(b, '::after').content + '|' + b.innerText),
                  buttons: Array.from(document.querySelectorAll('#modes button, #takebar button:not([hidden])'),
                                      (b) => box(b).height),
                };""")
            self.assertLessEqual(layout["width"], 390)  # nothing pushes the page sideways
            self.assertEqual(layout["headName"], '"Podium"')
            self.assertEqual(layout["head5"], "5")
            self.assertIn("← 1 Camera 1", layout["row1"].replace("\n", " "))
            self.assertEqual([m.split("|")[1] for m in layout["modes"]],
                             ["全部", "仅视频", "仅VGA", "仅音频"])
            self.assertTrue(all(not any(c in m.split("|")[0] for c in "<[({")
                                for m in layout["modes"]))
            self.assertTrue(all(h >= 40 for h in layout["buttons"]), layout["buttons"])
            # A long press on an input's header says its whole name.
            head = self.browser.find_element(By.CSS_SELECTOR, '#grid .colhead[data-input="5"]')
            head.click()
            self.wait.until(lambda b: "Podium" in self.message())
            folder = os.environ.get("OSTREL_SCREENSHOT_DIR")
            if folder:
                os.makedirs(folder, exist_ok=True)
                self.browser.find_element(By.ID, "take-mode").click()
                self.cell(2, 5).click()
                self.cell(3, 1).click()
                self.browser.save_screenshot(os.path.join(folder, "web-touch-take.png"))
                self.browser.find_element(By.ID, "take-mode").click()
                self.browser.find_element(By.ID, "history-open").click()
                self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "tr.history-row"))
                self.browser.save_screenshot(os.path.join(folder, "web-touch-history.png"))
                self.browser.find_element(By.ID, "history-close").click()
        finally:
            self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def sign_in(browser, base, token, name=""):
    """Signs `browser` in with `token` and `name` and waits for the live page."""
    browser.delete_all_cookies()
    browser.get(base + "/login")
    browser.find_element(By.ID, "token").send_keys(token)
    if name:
        browser.find_element(By.ID, "name").send_keys(name)
    browser.find_element(By.ID, "signin").click()
    wait = waiter(browser, 20)
    wait.until(lambda b: b.execute_script("return document.body.dataset.ready") == "true")
    wait.until(lambda b: b.find_element(By.ID, "live").get_attribute("data-state") == "on")


class AdminPanel(unittest.TestCase):
    """An admin on a phone-sized page edits presets, names and locks; an operator's browser
    beside it sees every edit and offers none."""

    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(OSTREL, VMATRIX, settings=SETTINGS, presets=PRESETS, admin=True)
        cls.admin = chrome(390, 844)
        cls.admin.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        cls.operator = chrome()
        # A space in the name: the form sends it as '+'.
        sign_in(cls.admin, cls.rig.base, cls.rig.admin_token, "Chief Ops")
        sign_in(cls.operator, cls.rig.base, cls.rig.token)
        cls.wait = waiter(cls.admin, 10)

    @classmethod
    def tearDownClass(cls):
        cls.admin.quit()
        cls.operator.quit()
        cls.rig.close()

    def click(self, selector, browser=None):
        """Clicks what `selector` finds, finding it again when a state message redrew it first."""
        def clicked(b):
            b.find_element(By.CSS_SELECTOR, selector).click()
            return True
        waiter(browser or self.admin, 10).until(clicked)

    def text(self, element_id, browser=None):
        return (browser or self.admin).find_element(By.ID, element_id).text

    def answer_dialog(self, name=None, ok=True):
        """Types `name` into the open dialog (when given) and presses its OK or Cancel."""
        self.wait.until(lambda b: b.find_element(By.ID, "ask").is_displayed())
        if name is not None:
            field = self.admin.find_element(By.ID, "ask-name")
            field.clear()
            field.send_keys(name)
        self.click("#ask-ok" if ok else "#ask-cancel")

    def preset_names(self, browser):
        return browser.execute_script(
            "return Array.from(document.querySelectorAll('#preset-list .preset-name'),"
            " (e) => e.firstChild.textContent)")

    def preset_file_holds(self, entries):
        """The preset file on disk is the window's form of `entries`, whatever its save time."""
        with open(self.rig.preset_path, "rb") as f:
            lines = f.read().split(b"\r\n")
        expected = preset_file(entries).split(b"\r\n")
        return (len(lines) == len(expected) and lines[:1] + lines[2:] == expected[:1] + expected[2:]
                and re.fullmatch(r"//保存时间: [0-9. :]+", lines[1].decode("gbk")) is not None)

    def test_1_a_salvo_is_saved_from_pending_routes_renamed_and_deleted(self):
        original = [("Morning", "1 1 2 2<"), ("Keeps air", "3 2 4 3["), ("Only air", "4 1<"),
                    ("Empty", "")]
        self.assertIn("Chief Ops", self.text("user"))
        self.assertIn("管理员", self.text("user"))
        # VGA alone has no port-list form: refused in the page, no dialog.
        self.click('#modes [data-mode="vga"]')
        self.click("#salvo-save")
        self.assertIn("不能存为预案", self.text("message"))
        self.assertFalse(self.admin.find_element(By.ID, "ask").is_displayed())
        self.click('#modes [data-mode="all"]')

        self.click("#take-mode")
        self.click('.cell[data-output="2"][data-input="5"]')
        self.click('.cell[data-output="3"][data-input="1"]')
        self.click("#salvo-save")
        self.wait.until(lambda b: "预选的 2 个切换" in self.text("ask-text"))
        folder = os.environ.get("OSTREL_SCREENSHOT_DIR")
        if folder:
            os.makedirs(folder, exist_ok=True)
            self.admin.find_element(By.ID, "ask-name").send_keys("晨会")
            self.admin.save_screenshot(os.path.join(folder, "web-admin-salvo-dialog.png"))
        self.answer_dialog("晨会")
        self.wait.until(lambda b: "已保存预案：晨会" in self.text("message"))
        self.assertTrue(self.preset_file_holds(original + [("晨会", "2 5 3 1<")]))
        # Saving switched nothing: the preselection still waits for a take.
        self.assertEqual(len(self.admin.find_elements(By.CSS_SELECTOR, ".cell.chosen")), 2)
        self.click("#take-mode")
        waiter(self.operator, 10).until(lambda b: self.preset_names(b)[-1:] == ["晨会"])

        # A name the file cannot keep: the reason in Chinese, the dialog open for another try,
        # nothing written.
        with open(self.rig.preset_path, "rb") as f:
            before = f.read()
        self.click('#preset-list button.rename[data-index="5"]')
        self.answer_dialog("早//会")
        self.wait.until(lambda b: "名称不能含“//”" in self.text("ask-error"))
        with open(self.rig.preset_path, "rb") as f:
            self.assertEqual(f.read(), before)
        self.answer_dialog("晚间")
        self.wait.until(lambda b: not b.find_element(By.ID, "ask").is_displayed())
        self.assertTrue(self.preset_file_holds(original + [("晚间", "2 5 3 1<")]))
        waiter(self.operator, 10).until(lambda b: self.preset_names(b)[-1:] == ["晚间"])

        # Someone else renames the entry while the dialog is open: the page's rename is refused,
        # and the page says why and shows the entry as it is now.
        self.click('#preset-list button.rename[data-index="5"]')
        self.wait.until(lambda b: b.find_element(By.ID, "ask").is_displayed())
        code, answer, _ = request(self.rig, "POST", "/api/presets/rename",
                                  {"index": 5, "seen": "晚间", "name": "别人改的"},
                                  headers={"Authorization": "Bearer " + self.rig.admin_token})
        self.assertEqual(code, 200, answer)
        self.answer_dialog("夜间")
        self.wait.until(lambda b: "预案 5 在文件中已被改动" in self.text("message"))
        self.wait.until(lambda b: self.preset_names(b)[-1:] == ["别人改的"])
        self.assertFalse(self.admin.find_element(By.ID, "ask").is_displayed())

        self.click('#preset-list button.delete[data-index="5"]')
        self.wait.until(lambda b: "别人改的" in self.text("ask-text"))
        self.answer_dialog()
        self.wait.until(lambda b: "已删除预案" in self.text("message"))
        self.assertTrue(self.preset_file_holds(original))
        waiter(self.operator, 10).until(lambda b: len(self.preset_names(b)) == 4)

    def test_2_names_and_locks_edited_by_an_admin_reach_an_operator(self):
        self.click("#edit-mode")
        self.assertEqual(len(self.admin.find_elements(By.CSS_SELECTOR, "#grid button.lock")), 8)
        self.click('#grid .colhead[data-input="3"]')
        self.wait.until(lambda b: "输入 3" in self.text("ask-title"))
        self.answer_dialog("Lectern")
        self.wait.until(lambda b: "Lectern" in self.text("message"))
        self.click('#grid button.lock[data-output="6"]')
        self.wait.until(lambda b: b.find_element(
            By.CSS_SELECTOR, '#grid button.lock[data-output="6"]').get_attribute("aria-pressed")
            == "true")
        # A tap on a cell while editing switches nothing.
        self.rig.relay.take()
        self.click('.cell[data-output="1"][data-input="2"]')
        self.assertIn("编辑", self.text("message"))
        folder = os.environ.get("OSTREL_SCREENSHOT_DIR")
        if folder:
            os.makedirs(folder, exist_ok=True)
            self.admin.save_screenshot(os.path.join(folder, "web-admin-edit.png"))

        waiter(self.operator, 10).until(lambda b: b.execute_script("""
            const head = document.querySelector('#grid .colhead[data-input="3"]');
            const row = document.querySelector('#grid .rowhead[data-output="6"]');
            return head.dataset.name === "Lectern" && row.classList.contains("locked");"""))
        self.assertIn("操作员", self.text("user", self.operator))
        shown = self.operator.execute_script("""
            return Array.from(document.querySelectorAll(
                '#salvo-save, #edit-mode, #grid .lock, #preset-list .rename, #preset-list .delete'))
              .filter((e) => getComputedStyle(e).display !== "none").map((e) => e.outerHTML);""")
        self.assertEqual(shown, [])
        status = self.operator.execute_async_script("""
            const done = arguments[0];
            fetch("/api/locks", {method: "POST", headers: {"Content-Type": "application/json"},
                                 body: JSON.stringify({output: 6, locked: false})})
              .then((r) => done(r.status));""")
        self.assertEqual(status, 403)
        # Out of edit mode a tap switches again, and that switch is the first thing on the line.
        self.click("#edit-mode")
        self.assertEqual(self.admin.find_elements(By.CSS_SELECTOR, "#grid button.lock"), [])
        self.click('.cell[data-output="1"][data-input="3"]')
        self.assertEqual(self.rig.relay.wait_for(b"A01<03!").replace(b"*!", b""), b"A01<03!")

    def test_3_every_refusal_an_admin_meets_is_said_in_chinese(self):
        # What the server answers, put through the page's own translation: English left in a
        # reason means the server's words and the page's table drifted apart.
        cases = [
            ("/api/presets/add", {"name": " ", "routes": [{"output": 1, "input": 1}]}),
            ("/api/presets/add", {"name": "a\nb", "routes": [{"output": 1, "input": 1}]}),
            ("/api/presets/add", {"name": "a//b", "routes": [{"output": 1, "input": 1}]}),
            ("/api/presets/add", {"name": "笑\U0001F600", "routes": [{"output": 1, "input": 1}]}),
            ("/api/presets/add", {"name": "名" * 501, "routes": [{"output": 1, "input": 1}]}),
            ("/api/presets/add", {"name": "S", "routes": []}),
            ("/api/presets/add",
             {"name": "S", "routes": [{"output": 1, "input": 1}], "mode": "vga"}),
            ("/api/presets/rename", {"index": 1, "seen": "Not it", "name": "S"}),
            ("/api/presets/delete", {"index": 1, "seen": "Not it"}),
            ("/api/names", {"kind": "input", "port": 1, "name": "x" * 33}),
            ("/api/names", {"kind": "output", "port": 1, "name": "a\u0007b"}),
        ]
        said = self.admin.execute_async_script("""
            const [cases, done] = arguments;
            Promise.all(cases.map(([path, body]) => fetch(path, {
                method: "POST", headers: {"Content-Type": "application/json"},
                body: JSON.stringify(body)}).then(async (r) => [r.status, (await r.json()).error])))
              .then((answers) => done(answers.map(([status, error]) =>
                                                   [status, error, reasonText(error)])));""",
            cases)
        for (path, body), (status, english, chinese) in zip(cases, said):
            with self.subTest(path=path, body=str(body)[:40]):
                self.assertIn(status, (400, 409))
                self.assertIsNone(re.search("[a-z]{2,}", chinese), (english, chinese))
        # A file saved as UTF-8 by an editor is never rewritten: each edit is refused, said in
        # Chinese, and the file stays byte for byte.
        with open(self.rig.preset_path, "rb") as f:
            own = f.read()
        foreign = "//预案\r\n\r\n预案: 早会\r\n1 1 2 2<\r\n\r\n".encode("utf-8")
        with open(self.rig.preset_path, "wb") as f:
            f.write(foreign)
        try:
            cases = [("/api/presets/add", {"name": "S", "routes": [{"output": 1, "input": 1}]}),
                     ("/api/presets/rename", {"index": 1, "seen": "", "name": "S"}),
                     ("/api/presets/delete", {"index": 1, "seen": ""})]
            said = self.admin.execute_async_script("""
                const [cases, done] = arguments;
                Promise.all(cases.map(([path, body]) => fetch(path, {
                    method: "POST", headers: {"Content-Type": "application/json"},
                    body: JSON.stringify(body)}).then(async (r) => [r.status, (await r.json()).error])))
                  .then((answers) => done(answers.map(([status, error]) =>
                                                       [status, error, reasonText(error)])));""",
                cases)
            for (path, _), (status, english, chinese) in zip(cases, said):
                with self.subTest(path=path, file="utf-8"):
                    self.assertEqual(status, 409, english)
                    self.assertIn("UTF-8", english)
                    self.assertIn("预案文件看起来是 UTF-8 文本", chinese)
            with open(self.rig.preset_path, "rb") as f:
                self.assertEqual(f.read(), foreign)
        finally:
            with open(self.rig.preset_path, "wb") as f:
                f.write(own)
        self.assertTrue(self.preset_file_holds(
            [("Morning", "1 1 2 2<"), ("Keeps air", "3 2 4 3["), ("Only air", "4 1<"),
             ("Empty", "")]))

    def test_4_the_history_shows_the_sign_in_name_the_origin_and_a_fixed_date(self):
        # The browser's locale says month first; the page keeps its own numeric form, in the
        # viewer's own time zone.
        self.admin.execute_cdp_cmd("Emulation.setLocaleOverride", {"locale": "en-US"})
        self.admin.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": "Asia/Kolkata"})
        try:
            self.admin.refresh()
            self.wait.until(lambda b: b.execute_script("return document.body.dataset.ready"))
            self.rig.relay.take()
            self.click('.cell[data-output="7"][data-input="9"]')
            self.assertIn(b"A07<09!", self.rig.relay.wait_for(b"A07<09!"))
            self.click("#history-open")
            first = lambda: self.admin.execute_script(
                "const row = document.querySelector('#history-rows tr.history-row');"
                "return row && Array.from(row.cells, (c) => c.textContent)")
            self.wait.until(lambda b: first() and "30 37 3c 30 39" in first()[4])
            at = json.loads(self.admin.execute_async_script("""
                const done = arguments[0];
                fetch("/api/history?limit=1&output=7").then((r) => r.text()).then(done);"""))
            moment = datetime.datetime.fromisoformat(at["rows"][0]["at"].replace("Z", "+00:00"))
            local = moment.astimezone(datetime.timezone(datetime.timedelta(hours=5, minutes=30)))
            self.assertEqual(first()[0], local.strftime("%Y-%m-%d %H:%M:%S"))
            self.assertEqual(first()[1], "浏览器 · Chief Ops (127.0.0.1)")
            self.click("#history-close")
        finally:
            self.admin.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": ""})
            self.admin.execute_cdp_cmd("Emulation.setLocaleOverride", {})


PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True}
NO_LATIN_WORD = re.compile(r"[a-z]{2,}")
NO_CHINESE = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")

# Requests a page can send that the server refuses, each with what it probes.
REFUSED = [
    ("bad JSON", "/api/switch", '{"output": 1,'),
    ("no object", "/api/switch", "[1, 2]"),
    ("unknown field", "/api/switch", {"output": 1, "input": 1, "force": True}),
    ("a port missing", "/api/switch", {"output": 1}),
    ("a fraction", "/api/switch", {"output": 1.5, "input": 1}),
    ("a port outside", "/api/switch", {"output": 9, "input": 1}),
    ("a bad mode", "/api/switch", {"output": 1, "input": 1, "mode": "both"}),
    ("locked", "/api/switch", {"output": 4, "input": 1}),
    ("VGA above 99", "/api/take",
     {"routes": [{"output": 1, "input": 1}, {"output": 2, "input": 2}], "mode": "vga"}),
    ("routes not a list", "/api/take", {"routes": 3}),
    ("a route with a stray field", "/api/take", {"routes": [{"output": 1, "input": 1, "x": 1}]}),
    ("an output twice", "/api/take",
     {"routes": [{"output": 1, "input": 1}, {"output": 1, "input": 2}]}),
    ("nothing preselected", "/api/take", {"routes": []}),
    ("a preset outside", "/api/preset", {"index": 9}),
    ("an empty preset", "/api/preset", {"index": 4}),
    ("every output locked", "/api/preset", {"index": 3}),
    ("raw off", "/api/raw", {"command": "*!"}),
    ("operator edits", "/api/locks", {"output": 1, "locked": True}),
    ("no such request", "/api/reboot", {}),
]


def refusals_said(browser, cases):
    """The server's answers to `cases`, as the page then says them: [status, error, shown]."""
    return browser.execute_async_script("""
        const [cases, done] = arguments;
        Promise.all(cases.map(([_, path, body]) => fetch(path, {
            method: "POST", headers: {"Content-Type": "application/json"},
            body: typeof body === "string" ? body : JSON.stringify(body)})
          .then(async (r) => [r.status, (await r.json()).error])))
          .then((answers) => done(answers.map(([status, error]) =>
                                              [status, error, reasonText(error)])));""", cases)


class PhonePage(unittest.TestCase):
    """The page on a phone set to English (390 x 844), served by a server that speaks Chinese,
    on a 4x4 and a 16x16 matrix."""

    @classmethod
    def setUpClass(cls):
        cls.presets_dir = tempfile.TemporaryDirectory(prefix="ostrel-phone-")
        cls.presets = os.path.join(cls.presets_dir.name, "presets.vxp")
        with open(cls.presets, "wb") as f:
            f.write(PRESETS)
        cls.rigs = {}
        try:
            cls.rigs["AV-4x4"] = Rig(OSTREL, VMATRIX, model="AV-4x4", settings=SETTINGS,
                                     extra=["--presets", cls.presets], admin=True)
            cls.rigs["AV-16x16"] = Rig(OSTREL, VMATRIX, model="AV-16x16", settings=SETTINGS,
                                       presets=PRESETS)
            cls.browser = chrome(390, 844, language="en-US")
            cls.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
        except Exception:
            cls.tearDownClass()
            raise
        cls.wait = waiter(cls.browser, 10)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "browser", None):
            cls.browser.quit()
        for rig in cls.rigs.values():
            rig.close()
        cls.presets_dir.cleanup()

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def test_1_fingers_reach_every_cell_and_the_grid_box_fits_the_grid(self):
        for model, (inputs, outputs) in (("AV-4x4", (4, 4)), ("AV-16x16", (16, 16))):
            with self.subTest(model=model):
                rig = self.rigs[model]
                sign_in(self.browser, rig.base, rig.token)
                layout = self.browser.execute_script("""
                    const box = (e) => e.getBoundingClientRect();
                    const shown = (e) => e.offsetParent !== null && !e.closest("dialog, #history");
                    const gridbox = document.getElementById("gridbox");
                    const grid = box(document.getElementById("grid"));
                    const presets = document.querySelector("#preset-list button.recall");
                    return {
                      cells: Array.from(document.querySelectorAll("#grid .cell"), (c) =>
                                        [box(c).width, box(c).height]),
                      targets: Array.from(document.querySelectorAll("button, #grid .colhead, #grid .rowhead"))
                                 .filter(shown).map((e) => [e.id || e.className || e.textContent,
                                                            box(e).width, box(e).height]),
                      page: document.documentElement.scrollWidth,
                      box: [gridbox.clientWidth, gridbox.clientHeight, box(gridbox).right,
                            box(gridbox).bottom],
                      scroll: [gridbox.scrollWidth, gridbox.scrollHeight],
                      grid: [grid.width, grid.height],
                      presetBottom: box(presets).bottom,
                    };""")
                self.assertEqual(len(layout["cells"]), inputs * outputs)
                small = [c for c in layout["cells"] if min(c) < 44]
                self.assertEqual(small, [], "cells under 44 px")
                small = [t for t in layout["targets"] if min(t[1:]) < 44]
                self.assertEqual(small, [], "targets under 44 px")
                self.assertLessEqual(layout["page"], 390)  # nothing pushes the page sideways
                width, height, right, bottom = layout["box"]
                self.assertLessEqual(right, 390)
                self.assertLessEqual(bottom, 844)
                # A recall button is in sight without scrolling the page.
                self.assertLessEqual(layout["presetBottom"], 844)
                if model == "AV-4x4":
                    # The box is the grid's size: no scrolling, no empty room.
                    self.assertEqual(layout["scroll"], [width, height])
                    self.assertLessEqual(width - layout["grid"][0], 1)
                    self.assertLessEqual(height - layout["grid"][1], 1)
                else:
                    # Wider and taller than a phone: the box scrolls, the page does not.
                    self.assertGreater(layout["scroll"][0], width)
                    self.assertGreater(layout["scroll"][1], height)
                # + and - zoom the cells; - stops at a finger's size.
                cell = lambda: self.cell_size()
                self.browser.find_element(By.ID, "zoom-in").click()
                self.assertGreater(cell(), 44)
                for _ in range(6):
                    if self.browser.find_element(By.ID, "zoom-out").is_enabled():
                        self.browser.find_element(By.ID, "zoom-out").click()
                self.assertEqual(cell(), 44)
                folder = os.environ.get("OSTREL_SCREENSHOT_DIR")
                if folder:
                    os.makedirs(folder, exist_ok=True)
                    self.browser.find_element(
                        By.CSS_SELECTOR, '.cell[data-output="2"][data-input="3"]').click()
                    self.wait.until(lambda b: "input 3" in self.text("message"))
                    self.browser.execute_async_script(
                        "const done = arguments[0];"
                        "requestAnimationFrame(() => requestAnimationFrame(done));")
                    self.browser.save_screenshot(
                        os.path.join(folder, "web-phone-%s-en.png" % model))

    def cell_size(self):
        return self.browser.execute_script(
            "return document.querySelector('#grid .cell').getBoundingClientRect().width")

    def languages(self):
        return self.browser.execute_script("""
            return [document.documentElement.lang, document.getElementById("title").textContent,
                    Array.from(document.querySelectorAll("#modes button"), (b) => b.textContent)];""")

    def test_2_the_browsers_language_with_a_toggle_and_every_refusal_in_it(self):
        rig = self.rigs["AV-4x4"]
        self.browser.delete_all_cookies()
        self.browser.get(rig.base + "/login")
        self.assertEqual(self.browser.find_element(By.ID, "signin").text, "Sign in")
        # The sign-in page has the toggle too; signing in anew (cookies gone) is English again.
        self.browser.find_element(By.ID, "lang-toggle").click()
        self.wait.until(lambda b: b.find_element(By.ID, "signin").text == "登录")
        sign_in(self.browser, rig.base, rig.token)
        english = ["en", "Matrix control", ["All", "Video", "VGA", "Audio"]]
        chinese = ["zh-CN", "矩阵控制", ["全部", "仅视频", "仅VGA", "仅音频"]]
        self.assertEqual(self.languages(), english)
        self.browser.find_element(By.CSS_SELECTOR, '.cell[data-output="4"][data-input="1"]').click()
        self.wait.until(lambda b: "Output 4 is locked" in self.text("message"))

        said = refusals_said(self.browser, REFUSED)
        for (what, _, _), (status, error, shown) in zip(REFUSED, said):
            with self.subTest(what, language="en"):
                self.assertGreaterEqual(status, 400)
                self.assertIsNone(NO_CHINESE.search(shown), (error, shown))

        # The toggle: Chinese at once, and kept for the pages the server serves next.
        self.browser.find_element(By.ID, "lang-toggle").click()
        self.assertEqual(self.languages(), chinese)
        self.assertEqual(self.browser.get_cookie("ostrel_lang")["value"], "zh")
        for (what, _, _), (status, error, _) in zip(REFUSED, said):
            with self.subTest(what, language="zh"):
                shown = self.browser.execute_script("return reasonText(arguments[0])", error)
                # Field names the request itself sent (in quotes) and option names may stay.
                self.assertIsNone(NO_LATIN_WORD.search(re.sub("“[^”]*”|--[a-z-]+", "", shown)),
                                  (error, shown))
        self.browser.refresh()
        self.wait.until(lambda b: b.execute_script("return document.body.dataset.ready"))
        self.assertEqual(self.languages(), chinese)
        code, answer, _ = request(rig, "GET", "/api/state",
                                  headers={"Accept-Language": "en", "Cookie": "ostrel_lang=zh"})
        self.assertEqual(json.loads(answer)["lang"], "zh")
        self.browser.find_element(By.ID, "lang-toggle").click()
        self.assertEqual(self.languages(), english)
        self.browser.refresh()
        self.wait.until(lambda b: b.execute_script("return document.body.dataset.ready"))
        self.assertEqual(self.languages(), english)

    def test_3_the_preset_files_own_errors_come_in_the_pages_language(self):
        # The server says why a file cannot be written in its own language, Chinese; the English
        # page says it in English.
        rig = self.rigs["AV-4x4"]
        sign_in(self.browser, rig.base, rig.admin_token)
        gone = self.presets_dir.name + "-gone"
        os.rename(self.presets_dir.name, gone)
        try:
            said = refusals_said(self.browser, [
                ("no lock file", "/api/presets/add",
                 {"name": "S", "routes": [{"output": 1, "input": 1}]})])
        finally:
            os.rename(gone, self.presets_dir.name)
        status, error, shown = said[0]
        self.assertEqual(status, 500, error)
        self.assertIn("无法建立锁文件", error)
        self.assertEqual(shown, 'Cannot write the preset file "%s": its lock file cannot be made'
                         % self.presets)

    def test_4_a_sign_in_link_becomes_a_session_and_leaves_no_token_behind(self):
        rig = self.rigs["AV-16x16"]
        self.browser.delete_all_cookies()
        self.browser.get(rig.base + "/login#token=" + rig.token + "&name=Phone%201")
        self.wait.until(lambda b: b.execute_script("return document.body.dataset.ready") == "true")
        self.wait.until(lambda b: b.find_element(By.ID, "live").get_attribute("data-state") == "on")
        self.assertEqual(self.browser.current_url, rig.base + "/")
        cookie = self.browser.get_cookie("ostrel_session")
        self.assertTrue(cookie["httpOnly"])
        self.assertIn("Phone 1", self.text("user"))
        entries = self.browser.execute_cdp_cmd("Page.getNavigationHistory", {})["entries"]
        self.assertTrue(entries)
        for entry in entries:
            self.assertNotIn(rig.token, entry["url"])
        # A link with a wrong token: the sign-in page says so, in English, and keeps no token.
        self.browser.delete_all_cookies()
        wrong = "not-the-token-" + "y" * 30
        self.browser.get(rig.base + "/login#token=" + wrong)
        self.wait.until(lambda b: "That token is not right." in self.text("failed"))
        self.assertNotIn(wrong, self.browser.current_url)
        self.assertIsNone(self.browser.get_cookie("ostrel_session"))
        for entry in self.browser.execute_cdp_cmd("Page.getNavigationHistory", {})["entries"]:
            self.assertNotIn(wrong, entry["url"])
        # The server's log shows the token once, at start, and never again.
        rig.wait_for_log(r'signed in as operator "Phone 1"')
        self.assertEqual(rig.log.count(rig.token), 1)
        self.assertNotIn(wrong, rig.log)


class Screenshots(unittest.TestCase):
    """The page at 16x8 and 128x128, tablet and phone; only with OSTREL_SCREENSHOT_DIR."""

    @unittest.skipUnless(os.environ.get("OSTREL_SCREENSHOT_DIR"), "OSTREL_SCREENSHOT_DIR not set")
    def test_screenshots(self):
        folder = os.environ["OSTREL_SCREENSHOT_DIR"]
        os.makedirs(folder, exist_ok=True)
        for model in ("AV-16x8", "AV-128x128"):
            rig = Rig(OSTREL, VMATRIX, model=model, settings=SETTINGS, presets=PRESETS)
            try:
                for size, (width, height) in (("tablet", (1024, 768)), ("phone", (390, 844))):
                    browser = chrome(width, height)
                    try:
                        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                            "width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": size == "phone"})
                        browser.get(rig.base + "/login")
                        browser.find_element(By.ID, "token").send_keys(rig.token)
                        browser.find_element(By.ID, "signin").click()
                        waiter(browser, 20).until(
                            lambda b: b.execute_script("return document.body.dataset.ready"))
                        browser.find_element(By.CSS_SELECTOR,
                                             '.cell[data-output="2"][data-input="5"]').click()
                        waiter(browser, 10).until(
                            lambda b: "5" in b.find_element(By.ID, "message").text)
                        # The switch's redraw is on screen after the next two frames.
                        browser.execute_async_script(
                            "const done = arguments[0];"
                            "requestAnimationFrame(() => requestAnimationFrame(done));")
                        path = os.path.join(folder, "web-%s-%s.png" % (model, size))
                        browser.save_screenshot(path)
                    finally:
                        browser.quit()
            finally:
                rig.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
