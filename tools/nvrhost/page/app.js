// The page of `nvrhost serve`: live views of the cameras and, for the one
// selected, its settings, PTZ head, alarm inputs and request log. It uses
// the server's JSON API and its live views only.
"use strict";

const token = new URLSearchParams(location.search).get("token");
// A view with no picture for this long shows "reconnecting".
const kStallMs = 2000;
const kAlarmPollMs = 250;
const kLogPollMs = 1000;
const kPositionPollMs = 1000;

const $ = (selector, root = document) => root.querySelector(selector);
const enc = encodeURIComponent;

function withToken(path) {
  if (!token) return path;
  return path + (path.includes("?") ? "&" : "?") + "token=" + enc(token);
}

// One call of the API: its JSON answer, or an Error with the server's text.
async function api(method, path, body) {
  const headers = {};
  if (token) headers.Authorization = "Bearer " + token;
  const init = { method, headers };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const response = await fetch("/api/" + path, init);
  const type = response.headers.get("Content-Type") || "";
  const answer = type.startsWith("application/json") ? await response.json() : await response.blob();
  if (!response.ok) {
    const error = new Error(answer && answer.error ? answer.error : "HTTP " + response.status);
    error.status = response.status;
    error.answer = answer;
    throw error;
  }
  return answer;
}

const cameraPath = (address) => "cameras/" + enc(address);

// ---------------------------------------------------------------------------
// Live views

// Fragmented MP4 from the server's WebSocket into Media Source Extensions.
class Mp4Player {
  constructor(video) {
    this.video = video;
    this.queue = [];
    this.source = null;
    this.buffer = null;
  }

  // The codec of an initialisation segment, from its avcC box.
  static codecOf(bytes) {
    for (let i = 4; i + 8 < bytes.length; i++) {
      if (bytes[i] === 0x61 && bytes[i + 1] === 0x76 && bytes[i + 2] === 0x63 && bytes[i + 3] === 0x43) {
        const hex = (b) => b.toString(16).padStart(2, "0").toUpperCase();
        return "avc1." + hex(bytes[i + 5]) + hex(bytes[i + 6]) + hex(bytes[i + 7]);
      }
    }
    return "avc1.42C01E";
  }

  static isInit(bytes) {
    return bytes.length > 8 && String.fromCharCode(bytes[4], bytes[5], bytes[6], bytes[7]) === "ftyp";
  }

  // A new stream: a media source of its own, its timeline from zero.
  reset(init) {
    this.close();
    const codec = Mp4Player.codecOf(init);
    this.queue = [init];
    this.source = new MediaSource();
    const source = this.source;
    this.video.src = URL.createObjectURL(source);
    source.addEventListener("sourceopen", () => {
      if (source !== this.source) return;
      URL.revokeObjectURL(this.video.src);
      this.buffer = source.addSourceBuffer('video/mp4; codecs="' + codec + '"');
      this.buffer.mode = "segments";
      this.buffer.addEventListener("updateend", () => this.pump());
      this.pump();
    });
  }

  append(bytes) {
    if (!this.source) return;
    this.queue.push(bytes);
    this.pump();
  }

  pump() {
    const buffer = this.buffer;
    if (!buffer || buffer.updating) return;
    this.followLiveEdge();
    if (this.trim()) return;
    const next = this.queue.shift();
    if (!next) return;
    try {
      buffer.appendBuffer(next);
    } catch (e) {
      this.queue = [];
    }
  }

  // Plays at the newest picture: a viewer who joined, or fell behind,
  // jumps to it.
  followLiveEdge() {
    const ranges = this.video.buffered;
    if (!ranges.length) return;
    const end = ranges.end(ranges.length - 1);
    const start = ranges.start(ranges.length - 1);
    if (this.video.currentTime < start || end - this.video.currentTime > 1.0)
      this.video.currentTime = Math.max(start, end - 0.1);
    if (this.video.paused) this.video.play().catch(() => {});
  }

  // Drops what was played long ago; true when a removal is under way.
  trim() {
    const ranges = this.video.buffered;
    if (!ranges.length) return false;
    const start = ranges.start(0);
    if (this.video.currentTime - start < 20) return false;
    this.buffer.remove(start, this.video.currentTime - 10);
    return true;
  }

  close() {
    this.queue = [];
    this.buffer = null;
    if (this.source && this.source.readyState === "open") {
      try { this.source.endOfStream(); } catch (e) { /* already ended */ }
    }
    this.source = null;
    this.video.removeAttribute("src");
    this.video.load();
  }
}

class LiveView {
  constructor(address, tile) {
    this.address = address;
    this.tile = tile;
    this.picture = $(".picture", tile);
    this.overlay = $(".overlay", tile);
    this.streamSelect = $("select.stream", tile);
    this.figures = $(".figures", tile);
    this.socket = null;
    this.player = null;
    this.lastData = 0;
    this.openedAt = 0;
    this.phase = "";
    this.retry = null;
    this.watch = setInterval(() => this.check(), 250);
    this.streamSelect.addEventListener("change", () => this.restart());
  }

  get streamId() { return this.streamSelect.value; }

  start() {
    this.stop();
    this.openedAt = performance.now();
    this.lastData = performance.now();
    this.tile.dataset.firstFrameMs = "";
    this.showOverlay("connecting");
    if (this.streamId.includes("/H264/")) this.startSocket();
    else this.startImage();
  }

  startSocket() {
    const video = document.createElement("video");
    video.className = "live";
    video.muted = true;
    video.autoplay = true;
    video.playsInline = true;
    this.picture.prepend(video);
    this.player = new Mp4Player(video);
    const firstFrame = () => {
      if (!this.tile.dataset.firstFrameMs)
        this.tile.dataset.firstFrameMs = String(Math.round(performance.now() - this.openedAt));
    };
    if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(firstFrame);
    else video.addEventListener("loadeddata", firstFrame, { once: true });
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    const url = scheme + location.host + withToken("/ws/" + cameraPath(this.address) + "/streams/" + this.streamId);
    const socket = new WebSocket(url);
    socket.binaryType = "arraybuffer";
    this.socket = socket;
    socket.onmessage = (event) => {
      if (socket !== this.socket) return;
      if (typeof event.data === "string") {
        const said = JSON.parse(event.data);
        this.phase = said.phase || "";
        this.failure = said.failure || said.error || "";
        return;
      }
      const bytes = new Uint8Array(event.data);
      this.lastData = performance.now();
      if (Mp4Player.isInit(bytes)) {
        this.player.reset(bytes);
        if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(firstFrame);
      } else {
        this.player.append(bytes);
      }
    };
    socket.onclose = () => {
      if (socket !== this.socket) return;
      this.socket = null;
      this.scheduleRetry();
    };
  }

  startImage() {
    const img = document.createElement("img");
    img.className = "live";
    img.alt = "live view";
    img.addEventListener("load", () => {
      this.lastData = performance.now();
      if (!this.tile.dataset.firstFrameMs)
        this.tile.dataset.firstFrameMs = String(Math.round(performance.now() - this.openedAt));
      this.hideOverlay();
    });
    img.addEventListener("error", () => this.scheduleRetry());
    img.src = withToken("/api/" + cameraPath(this.address) + "/streams/" + this.streamId + "/live");
    this.picture.prepend(img);
    this.image = img;
  }

  scheduleRetry() {
    this.showOverlay("reconnecting");
    if (this.retry || document.hidden) return;
    this.retry = setTimeout(() => { this.retry = null; this.start(); }, 1000);
  }

  stop() {
    clearTimeout(this.retry);
    this.retry = null;
    if (this.socket) {
      const socket = this.socket;
      this.socket = null;
      socket.close();
    }
    if (this.player) this.player.close();
    this.player = null;
    if (this.image) this.image.src = "";
    this.image = null;
    for (const old of this.picture.querySelectorAll(".live")) old.remove();
  }

  restart() { this.start(); }

  close() {
    clearInterval(this.watch);
    this.stop();
  }

  // The picture moves: no overlay. Nothing came for a while, or the server
  // says the stream is down: "reconnecting" until pictures come again.
  check() {
    if (document.hidden || this.retry) return;
    const video = $("video.live", this.picture);
    if (video) {
      const quality = video.getVideoPlaybackQuality();
      this.tile.dataset.frames = String(quality.totalVideoFrames);
      this.figures.textContent = quality.totalVideoFrames + " frames decoded";
    }
    if (!this.socket && !this.image) return;
    const silent = performance.now() - this.lastData > kStallMs;
    const down = this.phase === "waiting" || (this.phase === "connecting" && this.tile.dataset.firstFrameMs);
    if (silent || down) this.showOverlay("reconnecting");
    else if (this.tile.dataset.firstFrameMs) this.hideOverlay();
  }

  showOverlay(text) {
    this.overlay.textContent = text;
    this.overlay.hidden = false;
    this.tile.dataset.state = text;
  }

  hideOverlay() {
    this.overlay.hidden = true;
    this.tile.dataset.state = "live";
  }
}

// ---------------------------------------------------------------------------
// Cameras

const views = new Map();  // address -> LiveView
let selected = null;      // address of the camera the panels show

async function loadCameras() {
  const answer = await api("GET", "cameras");
  const addresses = answer.cameras.map((camera) => camera.address);
  for (const [address, view] of views) {
    if (!addresses.includes(address)) {
      view.close();
      view.tile.remove();
      views.delete(address);
    }
  }
  for (const camera of answer.cameras) {
    if (!views.has(camera.address)) addView(camera.address);
  }
  if (!selected || !views.has(selected)) select(addresses[0] || null);
}

function addView(address) {
  const tile = document.createElement("article");
  tile.className = "view";
  tile.dataset.camera = address;
  tile.innerHTML =
    '<div class="title"><strong></strong>' +
    '<select class="stream"><option>0/H264/0</option><option>0/MJPEG/0</option></select>' +
    '<button class="snapshot">Snapshot</button></div>' +
    '<div class="picture"><div class="overlay">connecting</div></div>' +
    '<div class="figures"></div>';
  $("strong", tile).textContent = address;
  tile.addEventListener("click", (event) => {
    if (event.target.closest("select, button")) return;
    select(address);
  });
  $(".snapshot", tile).addEventListener("click", () => snapshot(address, $("select.stream", tile).value));
  $("#views").append(tile);
  const view = new LiveView(address, tile);
  views.set(address, view);
  if (!document.hidden) view.start();
}

async function snapshot(address, streamId) {
  const panel = $("#snapshot-panel");
  panel.hidden = false;
  try {
    const image = await api("GET", cameraPath(address) + "/snapshot?stream=" + enc(streamId));
    const img = $("#snapshot");
    if (img.src) URL.revokeObjectURL(img.src);
    img.src = URL.createObjectURL(image);
  } catch (e) {
    $("#snapshot").alt = "snapshot failed: " + e.message;
  }
}

function select(address) {
  selected = address;
  for (const [other, view] of views) view.tile.classList.toggle("selected", other === address);
  $("#camera").hidden = !address;
  if (!address) return;
  $("#camera-title").textContent = address;
  $("#identity").textContent = "";
  $("#log").textContent = "";
  logAfter = 0;
  loadSettings(address);
  loadPtz(address);
  pollAlarms();
}

$("#add-camera").addEventListener("submit", async (event) => {
  event.preventDefault();
  const form = event.target;
  const body = { address: form.address.value };
  if (form.user.value) body.user = form.user.value;
  if (form.password.value) body.password = form.password.value;
  $("#add-error").textContent = "";
  try {
    const camera = await api("POST", "cameras", body);
    form.reset();
    await loadCameras();
    select(camera.address);
  } catch (e) {
    $("#add-error").textContent = e.message;
  }
});

$("#remove-camera").addEventListener("click", async () => {
  if (!selected) return;
  await api("POST", cameraPath(selected) + "/remove", {});
  selected = null;
  await loadCameras();
});

$("#identify").addEventListener("click", async () => {
  const address = selected;
  $("#identity").textContent = "asking...";
  try {
    const answer = await api("GET", cameraPath(address) + "/identify");
    const model = answer.query.model || answer.query.family || "";
    $("#identity").textContent = answer.outcome + (model ? ": " + model : "") +
      (answer.query.serial ? ", serial " + answer.query.serial : "");
  } catch (e) {
    $("#identity").textContent = e.message;
  }
});

// ---------------------------------------------------------------------------
// Settings

function paramsQuery(params) {
  return Object.entries(params || {}).map(([k, v]) => enc(k) + "=" + enc(v)).join("&");
}

async function loadSettings(address) {
  const box = $("#settings");
  box.textContent = "reading...";
  try {
    const answer = await api("GET", cameraPath(address) + "/properties");
    if (address !== selected) return;
    box.textContent = "";
    for (const property of answer.properties) box.append(settingRow(address, property));
  } catch (e) {
    box.textContent = e.message;
  }
}

function makeControl(property) {
  if (property.type === "number") {
    const input = document.createElement("input");
    input.type = "range";
    input.min = property.range.min;
    input.max = property.range.max;
    input.step = property.range.step || 1;
    return input;
  }
  if (property.type === "list") {
    const select = document.createElement("select");
    for (const value of property.range.values) {
      const option = document.createElement("option");
      option.value = option.textContent = value;
      select.append(option);
    }
    return select;
  }
  const input = document.createElement("input");
  input.type = "text";
  return input;
}

function settingRow(address, property) {
  const row = document.createElement("div");
  row.className = "setting";
  row.dataset.name = property.name;
  const name = document.createElement("div");
  name.className = "name";
  name.textContent = property.name;
  const control = makeControl(property);
  control.className = "control";
  control.disabled = !property.writable || !!property.error;
  const meta = document.createElement("div");
  meta.className = "meta";
  const current = document.createElement("span");
  current.className = "current";
  const fallback = document.createElement("span");
  fallback.className = "default";
  const reset = document.createElement("button");
  reset.className = "reset";
  reset.textContent = "reset to default";
  const error = document.createElement("div");
  error.className = "error";
  meta.append("value ", current, ", default ", fallback, " ");
  const hasDefault = property.default && property.default.length > 0;
  if (property.writable && hasDefault) meta.append(reset);
  row.append(name, control, meta, error);

  const show = (value) => {
    current.textContent = value === null || value === undefined ? "-" : value;
    if (value !== null && value !== undefined) control.value = value;
    row.dataset.value = current.textContent;
  };
  show(property.value);
  fallback.textContent = hasDefault ? property.default[0] : "-";
  if (property.error) error.textContent = property.error.text;

  const write = async (value) => {
    error.textContent = "";
    row.dataset.writing = "1";
    try {
      const answer = await api("PUT", cameraPath(address) + "/properties/" + enc(property.name),
                               { value: String(value), params: property.params });
      show(answer.value);
    } catch (e) {
      error.textContent = e.message + (e.answer && e.answer.code !== undefined ?
        " (code " + e.answer.code + ")" : "");
      // The control goes back to what the camera holds.
      try {
        const query = paramsQuery(property.params);
        const now = await api("GET", cameraPath(address) + "/properties/" + enc(property.name) +
                              (query ? "?" + query : ""));
        show(now.value);
      } catch (again) {
        show(current.textContent);
      }
    } finally {
      delete row.dataset.writing;
    }
  };
  control.addEventListener("change", () => write(control.value));
  if (control.type === "range") control.addEventListener("input", () => { current.textContent = control.value; });
  reset.addEventListener("click", () => write(property.default[0]));
  return row;
}

// ---------------------------------------------------------------------------
// PTZ

let positionTimer = null;

function ptzError(e) { $("#ptz-error").textContent = e ? e.message : ""; }

async function loadPtz(address) {
  clearInterval(positionTimer);
  ptzError(null);
  try {
    const features = await api("GET", cameraPath(address) + "/ptz/features");
    const moves = features.axes.pan.length + features.axes.tilt.length + features.axes.zoom.length;
    $("#ptz-none").hidden = moves > 0;
    $("#ptz").hidden = moves === 0;
    if (!moves) return;
    $(".presets").hidden = !features.presets;
    loadPresets(address);
    readPosition(address);
    positionTimer = setInterval(() => readPosition(address), kPositionPollMs);
  } catch (e) {
    $("#ptz-none").hidden = false;
    $("#ptz").hidden = true;
  }
}

async function readPosition(address) {
  if (document.hidden || address !== selected) return;
  try {
    const p = await api("GET", cameraPath(address) + "/ptz/position");
    $("#ptz-position").textContent = "pan " + p.pan + ", tilt " + p.tilt + ", zoom " + p.zoom;
    const box = $("#ptz-position");
    box.dataset.pan = p.pan;
    box.dataset.tilt = p.tilt;
    box.dataset.zoom = p.zoom;
  } catch (e) {
    ptzError(e);
  }
}

async function ptz(action, body) {
  if (!selected) return;
  try {
    await api("POST", cameraPath(selected) + "/ptz/" + action, body || {});
    ptzError(null);
  } catch (e) {
    ptzError(e);
  }
}

function speed() { return Number($("#ptz-speed").value); }

function holdToMove(button, body) {
  let moving = false;
  const stop = () => {
    if (!moving) return;
    moving = false;
    ptz("stop").then(() => readPosition(selected));
  };
  button.addEventListener("pointerdown", (event) => {
    event.preventDefault();
    moving = true;
    ptz("move-at", body());
  });
  button.addEventListener("pointerup", stop);
  button.addEventListener("pointerleave", stop);
  button.addEventListener("pointercancel", stop);
}

for (const button of document.querySelectorAll(".pad button[data-pan]")) {
  holdToMove(button, () => ({ pan: Number(button.dataset.pan) * speed(),
                              tilt: Number(button.dataset.tilt) * speed(), zoom: 0 }));
}
for (const button of document.querySelectorAll(".zoom button")) {
  holdToMove(button, () => ({ pan: 0, tilt: 0, zoom: Number(button.dataset.zoom) }));
}
$("#ptz-stop").addEventListener("click", () => ptz("stop").then(() => readPosition(selected)));

async function loadPresets(address) {
  const list = $("#presets");
  try {
    const answer = await api("GET", cameraPath(address) + "/ptz/presets");
    list.textContent = "";
    for (const preset of answer.presets) {
      const item = document.createElement("li");
      item.dataset.preset = preset.preset;
      item.append("preset " + preset.preset + (preset.name ? " " + preset.name : "") + " ");
      const go = document.createElement("button");
      go.className = "go";
      go.textContent = "go";
      go.addEventListener("click", () =>
        ptz("presets/" + preset.preset + "/go").then(() => readPosition(address)));
      const remove = document.createElement("button");
      remove.className = "delete";
      remove.textContent = "delete";
      remove.addEventListener("click", () =>
        ptz("presets/" + preset.preset + "/remove").then(() => loadPresets(address)));
      item.append(go, " ", remove);
      list.append(item);
    }
  } catch (e) {
    ptzError(e);
  }
}

$("#preset-add").addEventListener("click", async () => {
  const address = selected;
  await ptz("presets");
  loadPresets(address);
});

// ---------------------------------------------------------------------------
// Alarm inputs and the request log, followed while the page is shown

async function pollAlarms() {
  const address = selected;
  if (!address || document.hidden) return;
  const box = $("#alarms");
  try {
    const answer = await api("GET", cameraPath(address) + "/alarms");
    if (address !== selected) return;
    if (!answer.inputs.length) box.textContent = "no alarm inputs";
    for (const input of answer.inputs) {
      let item = box.querySelector('.alarm[data-input="' + input.input + '"]');
      if (!item) {
        if (!box.querySelector(".alarm")) box.textContent = "";
        item = document.createElement("span");
        item.dataset.input = input.input;
        box.append(item);
      }
      item.className = "alarm " + (input.state === "active" ? "active" : input.state ? "inactive" : "unknown");
      item.textContent = "input " + input.input + ": " + (input.state || "unknown");
      item.title = input.trouble || "";
    }
  } catch (e) {
    box.textContent = e.message;
  }
}

let logAfter = 0;

async function pollLog() {
  const address = selected;
  if (!address || document.hidden) return;
  try {
    const answer = await api("GET", cameraPath(address) + "/log?after=" + logAfter);
    if (address !== selected) return;
    const list = $("#log");
    for (const line of answer.lines) {
      const item = document.createElement("li");
      item.className = line.source;
      item.value = line.number;
      item.textContent = new Date(line.time).toLocaleTimeString() + " " + line.text;
      list.append(item);
      logAfter = line.number;
    }
    while (list.children.length > 500) list.firstChild.remove();
  } catch (e) {
    /* the next poll tries again */
  }
}

setInterval(pollAlarms, kAlarmPollMs);
setInterval(pollLog, kLogPollMs);

// A hidden tab stops its streams; shown again, it starts them.
document.addEventListener("visibilitychange", () => {
  for (const view of views.values()) {
    if (document.hidden) view.stop();
    else view.start();
  }
});

loadCameras().catch((e) => { $("#add-error").textContent = e.message; });
