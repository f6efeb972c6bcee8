#!/usr/bin/python3
"""The device page of `nvrhost serve` in Debian's headless Chromium.

Starts two simulated cameras (an encoder streaming H.264 over RTSP and a
PTZ dome), `nvrhost serve` with both added, and a headless Chromium driven
by Selenium, then checks what a person sees: the page loads with no console
error; a live view plays, its first frame within 1 s; the brightness slider
writes the camera and "reset to default" puts the default back; the PTZ pad
moves the head and stops on release; a preset is added and recalled; a
stall shows "reconnecting", then live video again; an alarm input lights
within 1 s. Each check saves a screenshot under BUILD/page-screenshots.

Run with Debian's /usr/bin/python3 (python3-selenium is installed for it).
Exit status 0 when every check passed, 1 otherwise, 77 (skipped) when the
browser, its driver or Selenium is missing.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
USER, PASSWORD = "admin", "brisa1234"
# Short, so that a stall is seen and mended within the test's time.
STALL_MS = "1500"

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
except ImportError:
    print("SKIP: python3-selenium is not installed for /usr/bin/python3 (apt-get install python3-selenium)")
    sys.exit(SKIP)
if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
    print("SKIP: Chromium or its driver is missing (apt-get install chromium chromium-driver)")
    sys.exit(SKIP)


def wait_for(check, seconds, what):
    """Polls check() until it returns a true value; fails naming `what`."""
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (seconds, what))
        time.sleep(0.05)


class Camera:
    """One camsim process on a loopback address of its own."""

    def __init__(self, build, workdir, model, host):
        self.log = os.path.join(workdir, "camsim-%s.log" % host)
        self.process = subprocess.Popen(
            [os.path.join(build, "bin", "camsim"), "--model", model, "--host", host, "--user", USER,
             "--password", PASSWORD, "--log", self.log],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith("http://"):
            raise RuntimeError("camsim %s did not start" % model)
        self.address = self.url[len("http://"):].rstrip("/")
        manager = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        manager.add_password(None, self.url, USER, PASSWORD)
        self.opener = urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(manager))

    def get(self, path):
        with self.opener.open(self.url.rstrip("/") + path, timeout=10) as answer:
            return answer.read().decode()

    def position(self):
        # "ok","PAN,TILT,ZOOM",
        return tuple(int(v) for v in self.get("/cgi-bin/get?pt.position").split('"')[3].split(","))

    def requests(self):
        with open(self.log) as lines:
            return [json.loads(line) for line in lines if line.strip()]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Page:
    def __init__(self, build, workdir, cameras):
        env = dict(os.environ, BRISA_STALL_TIMEOUT_MS=STALL_MS)
        command = [os.path.join(build, "bin", "nvrhost"), "--db", os.path.join(workdir, "host.db"), "serve",
                   "--listen", "127.0.0.1:0", "--user", USER, "--password", PASSWORD] + [c.address for c in cameras]
        self.server = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=open(
            os.path.join(workdir, "serve.log"), "w"), text=True, env=env)
        self.url = self.server.stdout.readline().strip()
        if not self.url.startswith("http://"):
            raise RuntimeError("nvrhost serve did not start")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--autoplay-policy=no-user-gesture-required", "--window-size=1400,1400",
                     "--user-data-dir=" + os.path.join(workdir, "chromium")):
            options.add_argument(flag)
        options.set_capability("goog:loggingOptions", {"browser": "ALL"})
        self.browser = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.browser.set_page_load_timeout(30)

    def stop(self):
        try:
            self.browser.quit()
        finally:
            self.server.terminate()
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def tile(self, camera):
        return self.browser.find_element(By.CSS_SELECTOR, '.view[data-camera="%s"]' % camera.address)

    def select(self, camera):
        self.js("arguments[0].querySelector('strong').click()", self.tile(camera))
        wait_for(lambda: self.browser.find_element(By.ID, "camera-title").text == camera.address, 5,
                 "the camera's panels")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    shots = os.path.join(build, "page-screenshots")
    os.makedirs(shots, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="nvrhost-page-")
    base = 100 + os.getpid() % 100
    cameras, page = [], None
    failures = []
    try:
        encoder = Camera(build, workdir, "VE-4101", "127.%d.%d.21" % (base, os.getpid() // 100 % 250))
        dome = Camera(build, workdir, "DP-3320Z", "127.%d.%d.22" % (base, os.getpid() // 100 % 250))
        cameras = [encoder, dome]
        page = Page(build, workdir, cameras)
        browser = page.browser

        def check(name, body):
            started = time.monotonic()
            try:
                body()
                print("ok   %-28s %.1f s" % (name, time.monotonic() - started))
            except Exception:
                failures.append(name)
                print("FAIL %-28s\n%s" % (name, traceback.format_exc()))
            browser.save_screenshot(os.path.join(shots, name + ".png"))

        def loads_without_console_errors():
            browser.get(page.url)
            wait_for(lambda: len(browser.find_elements(By.CSS_SELECTOR, ".view")) == 2, 10, "two live views")
            wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, '.setting[data-name="VpaBrightness"]'), 20,
                     "the settings")
            errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
            assert not errors, "console errors: %s" % errors

        def live_view_plays():
            tile = page.tile(encoder)
            first = wait_for(lambda: tile.get_attribute("data-first-frame-ms"), 15, "the first frame")
            print("     first frame %s ms after the view opened" % first)
            frames = int(wait_for(lambda: tile.get_attribute("data-frames"), 5, "a frame count"))
            wait_for(lambda: int(tile.get_attribute("data-frames") or 0) > frames + 5, 5, "frames decoded")
            # Opened again on a running stream, and from nothing: each within 1 s.
            for _ in range(2):
                page.js("arguments[0].querySelector('select.stream').dispatchEvent(new Event('change'))", tile)
                again = int(wait_for(lambda: tile.get_attribute("data-first-frame-ms"), 5, "the first frame"))
                print("     first frame %d ms after the view opened again" % again)
                assert again < 1000, "first frame after %d ms" % again

        def brightness_slider_writes_the_camera():
            page.select(encoder)
            row = browser.find_element(By.CSS_SELECTOR, '.setting[data-name="VpaBrightness"]')
            default = row.find_element(By.CSS_SELECTOR, ".default").text
            target = "80" if default != "80" else "20"
            page.js("const c = arguments[0].querySelector('input'); c.value = arguments[1];"
                    "c.dispatchEvent(new Event('change'))", row, target)
            wait_for(lambda: row.get_attribute("data-value") == target, 10, "the value written")
            wait_for(lambda: any(r["path"] == "/cgi-bin/set" and r["query"].startswith("image.color.brightness=")
                                 for r in encoder.requests()), 5, "the camera's write")
            row.find_element(By.CSS_SELECTOR, ".reset").click()
            wait_for(lambda: row.get_attribute("data-value") == default, 10, "the default back")
            writes = [r["query"] for r in encoder.requests() if r["path"] == "/cgi-bin/set"
                      and r["query"].startswith("image.color.brightness=")]
            assert len(writes) == 2, writes

        def ptz_pad_moves_and_stops():
            page.select(dome)
            wait_for(lambda: browser.find_element(By.ID, "ptz").is_displayed(), 10, "the PTZ pad")
            start = dome.position()
            right = browser.find_element(By.CSS_SELECTOR, '.pad button[title="right"]')
            actions = ActionChains(browser)
            actions.click_and_hold(right).perform()
            wait_for(lambda: dome.position()[0] != start[0], 5, "the head moving")
            pressed = len(dome.requests())
            actions.release(right).perform()

            def head_actions():
                return [r["query"] for r in dome.requests()[pressed:] if r["query"].startswith("pt.action.")]

            wait_for(lambda: "pt.action.speed=0,0,0" in head_actions(), 5, "the stop at the camera")
            stopped = dome.position()
            assert head_actions()[-1] == "pt.action.speed=0,0,0", head_actions()
            assert dome.position() == stopped, "the head moves on after the release"

        def preset_added_and_recalled():
            browser.find_element(By.ID, "preset-add").click()
            item = wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, "#presets li"), 10, "a preset listed")[0]
            stored = dome.position()
            zoom_in = browser.find_element(By.CSS_SELECTOR, '.zoom button[title="zoom in"]')
            ActionChains(browser).click_and_hold(zoom_in).perform()
            wait_for(lambda: dome.position() != stored, 5, "the head zooming")
            ActionChains(browser).release(zoom_in).perform()
            time.sleep(0.3)
            item.find_element(By.CSS_SELECTOR, ".go").click()
            wait_for(lambda: dome.position() == stored, 10, "the head back at the preset")

        def stall_shows_reconnecting_then_live():
            tile = page.tile(encoder)
            wait_for(lambda: tile.get_attribute("data-state") == "live", 10, "a live view")
            encoder.get("/camsim/freeze")
            wait_for(lambda: tile.get_attribute("data-state") == "reconnecting", 5, '"reconnecting"')
            browser.save_screenshot(os.path.join(shots, "reconnecting.png"))
            wait_for(lambda: tile.get_attribute("data-state") == "live", 20, "live video again")
            # The rebuilt stream plays in a new media source: its count starts again.
            frames = int(tile.get_attribute("data-frames") or 0)
            wait_for(lambda: int(tile.get_attribute("data-frames") or 0) > frames, 5, "frames again")

        def alarm_input_lights():
            page.select(dome)
            light = wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, '.alarm[data-input="0"]'), 10,
                             "the alarm inputs")[0]
            wait_for(lambda: "inactive" in light.get_attribute("class"), 10, "input 0 known")
            dome.get("/camsim/alarm?input=1&state=active")
            started = time.monotonic()
            wait_for(lambda: "active" in light.get_attribute("class").split(), 1.0, "input 0 lit")
            print("     lit %.0f ms after the camera's change" % ((time.monotonic() - started) * 1000))

        check("loads", loads_without_console_errors)
        check("live-view", live_view_plays)
        check("brightness", brightness_slider_writes_the_camera)
        check("ptz-pad", ptz_pad_moves_and_stops)
        check("preset", preset_added_and_recalled)
        check("stall", stall_shows_reconnecting_then_live)
        check("alarm", alarm_input_lights)
    finally:
        if page:
            page.stop()
        for camera in cameras:
            camera.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    print("screenshots in %s" % shots)
    if failures:
        print("failed: %s" % ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
