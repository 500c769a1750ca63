// The matrix panel in the browser: draws the grid from /api/state, keeps it current from the
// live channel, and switches through the JSON API only.
"use strict";

const TEXTS = {
  zh: {
    title: "矩阵控制", modes: { all: "全部", video: "仅视频", vga: "仅VGA", audio: "仅音频" },
    presets: "预案", recall: "切换", logout: "退出", noPresets: "没有预案（用 --presets 指定预案文件）",
    linkOpen: "串口 {p} 已连接", linkWaiting: "串口 {p} 等待重连", linkClosed: "串口未打开",
    liveOn: "实时更新", liveOff: "实时更新中断，正在重连…",
    sent: "已切换：输出 {o} ← 输入 {i}", presetSent: "已调用预案：{n}",
    skipped: "（跳过已锁定的输出 {l}）", locked: "输出 {o} 已锁定，未切换", refused: "未切换：{r}",
    failed: "无法连接服务器", input: "输入", output: "输出", signedOut: "请重新登录", lockMark: "锁定",
    presetsUtf8: "预案文件看起来是 UTF-8 文本，预案名称无法识别；请另存为 GBK 编码"
  },
  en: {
    title: "Matrix control", modes: { all: "All", video: "Video", vga: "VGA", audio: "Audio" },
    presets: "Presets", recall: "Recall", logout: "Sign out",
    noPresets: "No presets (give a preset file with --presets)",
    linkOpen: "Serial {p} open", linkWaiting: "Serial {p} waiting to reopen",
    linkClosed: "Serial port not open", liveOn: "Live", liveOff: "Live updates lost, reconnecting…",
    sent: "Switched: output {o} ← input {i}", presetSent: "Preset recalled: {n}",
    skipped: " (locked outputs {l} left out)", locked: "Output {o} is locked: not switched",
    refused: "Not switched: {r}", failed: "Cannot reach the server", input: "Input",
    output: "Output", signedOut: "Please sign in again", lockMark: "locked",
    presetsUtf8: "The preset file looks like UTF-8 text, so its names cannot be read: save it as GBK"
  }
};

const T = TEXTS[document.documentElement.lang === "en" ? "en" : "zh"];
const $ = (id) => document.getElementById(id);
const fill = (text, values) => text.replace(/\{(\w)\}/g, (_, k) => String(values[k]));
const escapeHtml = (s) => String(s).replace(/[&<>"']/g,
  (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

let state = null;      // the last full state from the server
let mode = "all";
let rows = [];         // rows[o - 1]: the cells of output o, cells[i - 1] for input i
let lit = [];          // lit[o - 1]: the input lit in output o's row, 0 for none
let pendingLit = [];   // pendingLit[o - 1]: the input of output o waiting for the matrix, 0 for none
let locked = new Set();

// "3 Projector left" where the port has a name, "3" where it has none.
function portText(names, port) {
  return names[port] ? port + " " + names[port] : String(port);
}

function say(text, error) {
  const box = $("message");
  box.textContent = text;
  box.classList.toggle("error", !!error);
}

function shownEntries() {
  return mode === "audio" ? state.audio : state.video;
}

// Rows of cells in a scrolled box rather than a table: rows out of sight are skipped by the
// browser's layout (content-visibility). A large grid shows its first screen of rows at once and
// gets the rest in the next task, so a 128 x 128 matrix is on screen as fast as a small one.
const FIRST_ROWS = 24; // more than a tablet or a phone shows at once
let buildCount = 0;

function rowHtml(o, outNames) {
  const isLocked = locked.has(o);
  const name = outNames[o] || "";
  const parts = ['<div class="row', isLocked ? " locked" : "", '" data-output="', o,
                 '"><div class="rowhead', isLocked ? " locked" : "", '" data-output="', o, '"',
                 isLocked ? ' data-lock="' + escapeHtml(T.lockMark) + '"' : "",
                 name ? ' title="' + escapeHtml(name) + '"' : "", '><span class="num">', o, "</span>",
                 name ? '<span class="name">' + escapeHtml(name) + "</span>" : "", "</div>"];
  for (let i = 1; i <= state.inputs; i++)
    parts.push('<div class="cell" data-output="', o, '" data-input="', i, '"></div>');
  parts.push("</div>");
  return parts.join("");
}

function collectRows(grid) {
  rows = Array.from(grid.getElementsByClassName("row"), (row) => Array.from(row.children).slice(1));
}

function buildGrid() {
  const n = state.inputs, m = state.outputs;
  const inNames = state.names.inputs, outNames = state.names.outputs;
  locked = new Set(state.locked);
  const parts = ['<div class="head"><div class="corner">', escapeHtml(T.output + " \\ " + T.input),
                 "</div>"];
  for (let i = 1; i <= n; i++) {
    const name = inNames[i] ? ' title="' + escapeHtml(inNames[i]) + '"' : "";
    parts.push('<div class="colhead" data-input="', i, '"', name, ">", i, "</div>");
  }
  parts.push("</div>");
  for (let o = 1; o <= Math.min(m, FIRST_ROWS); o++) parts.push(rowHtml(o, outNames));
  const grid = $("grid");
  grid.innerHTML = parts.join("");
  collectRows(grid);
  lit = new Array(m).fill(0);
  pendingLit = new Array(m).fill(0);
  showRouting();
  const build = ++buildCount;
  const complete = () => { document.body.dataset.completeMs = String(Math.round(performance.now())); };
  // After the frame that drew the first rows: the page counts as shown (for the load benchmark).
  requestAnimationFrame(() => setTimeout(() => {
    if (!document.body.dataset.readyMs)
      document.body.dataset.readyMs = String(Math.round(performance.now()));
  }, 0));
  if (m <= FIRST_ROWS) { complete(); return; }
  requestAnimationFrame(() => setTimeout(() => {
    if (build !== buildCount) return; // a newer state rebuilt the grid meanwhile
    const rest = [];
    for (let o = FIRST_ROWS + 1; o <= m; o++) rest.push(rowHtml(o, outNames));
    grid.insertAdjacentHTML("beforeend", rest.join(""));
    collectRows(grid);
    showRouting();
    complete();
  }, 0));
}

// Routes a port-list switch asked for that no reply of the matrix has confirmed yet.
function shownPending() {
  const pending = state.pending || {};
  return (mode === "audio" ? pending.audio : pending.video) || [];
}

function mark(row, at, input, cls) {
  if (at[0] >= 1 && at[0] <= row.length) row[at[0] - 1].classList.remove(cls);
  if (input >= 1 && input <= row.length) row[input - 1].classList.add(cls);
  at[0] = input;
}

function showRouting() {
  const entries = shownEntries(), pending = shownPending();
  for (let o = 0; o < rows.length; o++) {
    const input = entries[o] || 0, waiting = pending[o] || 0;
    if (input !== lit[o]) {
      const at = [lit[o]];
      mark(rows[o], at, input, "on");
      lit[o] = at[0];
    }
    if (waiting !== pendingLit[o]) {
      const at = [pendingLit[o]];
      mark(rows[o], at, waiting, "pending");
      pendingLit[o] = at[0];
    }
  }
}

function showLink() {
  const link = $("link");
  link.dataset.state = state.link.state;
  link.textContent = fill(state.link.state === "open" ? T.linkOpen
                          : state.link.state === "waiting" ? T.linkWaiting : T.linkClosed,
                          { p: state.link.port });
  $("model").textContent = state.model ? state.model + " · " + state.inputs + "×" + state.outputs
                                       : state.inputs + "×" + state.outputs;
}

function showPresets() {
  const warning = $("presets-utf8");
  warning.textContent = T.presetsUtf8;
  warning.hidden = !state.presetsLookLikeUtf8;
  const list = $("preset-list");
  list.textContent = "";
  if (state.presets.length === 0) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = T.noPresets;
    list.appendChild(li);
    return;
  }
  state.presets.forEach((preset, k) => {
    const li = document.createElement("li");
    const text = document.createElement("span");
    text.className = "preset-name";
    text.textContent = preset.name || "#" + (k + 1);
    const routing = document.createElement("span");
    routing.className = "preset-routing";
    routing.textContent = preset.routing;
    text.appendChild(routing);
    const button = document.createElement("button");
    button.type = "button";
    button.className = "recall";
    button.dataset.index = k + 1;
    button.textContent = T.recall;
    li.append(text, button);
    list.appendChild(li);
  });
}

function applyState(next) {
  const rebuild = !state || next.inputs !== state.inputs || next.outputs !== state.outputs ||
                  JSON.stringify(next.names) !== JSON.stringify(state.names) ||
                  JSON.stringify(next.locked) !== JSON.stringify(state.locked);
  const presetsChanged = !state || JSON.stringify(next.presets) !== JSON.stringify(state.presets) ||
                         next.presetsLookLikeUtf8 !== state.presetsLookLikeUtf8;
  state = Object.assign(state || {}, next);
  if (rebuild) buildGrid(); else showRouting();
  if (presetsChanged) showPresets();
  showLink();
}

function applyRouting(routing) {
  if (!state) return;
  state.id = routing.id;
  state.video = routing.video;
  state.audio = routing.audio;
  state.pending = routing.pending;
  showRouting();
}

async function post(path, body) {
  let response;
  try {
    response = await fetch(path, {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body), credentials: "same-origin"
    });
  } catch (e) {
    return { ok: false, reason: T.failed };
  }
  if (response.status === 401) {
    say(T.signedOut, true);
    window.location.assign("/login");
  }
  let answer = {};
  try { answer = await response.json(); } catch (e) { /* an empty body */ }
  return { ok: response.ok, status: response.status, reason: answer.error || "", answer };
}

async function tap(cell) {
  const output = Number(cell.dataset.output), input = Number(cell.dataset.input);
  cell.classList.add("sending");
  const result = await post("/api/switch", { output, input, mode });
  cell.classList.remove("sending");
  if (result.ok) say(fill(T.sent, { o: portText(state.names.outputs, output),
                                    i: portText(state.names.inputs, input) }));
  else if (result.status === 409 && locked.has(output)) say(fill(T.locked, { o: output }), true);
  else say(fill(T.refused, { r: result.reason }), true);
}

async function recall(index) {
  const result = await post("/api/preset", { index });
  const name = state.presets[index - 1].name || "#" + index;
  if (!result.ok) {
    say(fill(T.refused, { r: result.reason }), true);
    return;
  }
  const skipped = result.answer.skippedLocked || [];
  say(fill(T.presetSent, { n: name }) + (skipped.length ? fill(T.skipped, { l: skipped.join(", ") }) : ""));
}

function connectLive() {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const socket = new WebSocket(scheme + location.host + "/api/events");
  socket.onopen = () => { $("live").dataset.state = "on"; $("live").textContent = T.liveOn; };
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type === "state") applyState(message);
    else if (message.type === "routing") applyRouting(message);
  };
  socket.onclose = () => {
    $("live").dataset.state = "off";
    $("live").textContent = T.liveOff;
    setTimeout(connectLive, 1000);
  };
}

function setMode(next) {
  mode = next;
  for (const b of document.querySelectorAll("#modes button"))
    b.setAttribute("aria-pressed", String(b.dataset.mode === mode));
  for (let o = 0; o < rows.length; o++) { // the shown entries change with the mode
    const row = rows[o];
    if (lit[o] >= 1 && lit[o] <= row.length) row[lit[o] - 1].classList.remove("on");
    lit[o] = 0;
  }
  if (state) showRouting();
}

async function start() {
  document.title = "Ostrel · " + T.title;
  $("title").textContent = T.title;
  $("presets-title").textContent = T.presets;
  $("logout").textContent = T.logout;
  for (const b of document.querySelectorAll("#modes button")) {
    b.textContent = T.modes[b.dataset.mode];
    b.addEventListener("click", () => setMode(b.dataset.mode));
  }
  $("grid").addEventListener("click", (event) => {
    const cell = event.target.closest(".cell");
    if (cell) tap(cell);
  });
  $("preset-list").addEventListener("click", (event) => {
    const button = event.target.closest("button.recall");
    if (button) recall(Number(button.dataset.index));
  });
  $("live").textContent = T.liveOff;
  const response = await fetch("/api/state", { credentials: "same-origin" });
  if (response.status === 401) { window.location.assign("/login"); return; }
  applyState(await response.json());
  document.body.dataset.ready = "true";
  connectLive();
}

start();
