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
    takeMode: "预选后执行", take: "执行", takeClear: "清除", chosen: "已预选 {n} 个切换，按“执行”发出",
    taken: "已执行 {n} 个切换", nothing: "没有预选的切换，未发送命令",
    history: "历史记录", historyOutput: "输出端口（0 为全部）", close: "关闭",
    historyHead: ["时间", "来源", "方式", "输出 ← 输入", "命令"], historyNone: "没有记录",
    historyOff: "历史记录不可用",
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
    takeMode: "Preselect, then take", take: "Take", takeClear: "Clear",
    chosen: "{n} preselected: press Take to send them", taken: "Took {n} switches",
    nothing: "Nothing is preselected: nothing sent",
    history: "History", historyOutput: "Output (0 for all)", close: "Close",
    historyHead: ["Time", "Origin", "Mode", "Output ← input", "Bytes"], historyNone: "No switches",
    historyOff: "The history is not available",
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
let takeMode = false;
const chosen = new Map(); // output -> input, preselected in this browser, in the order chosen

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
                 name ? '<span class="name">' + escapeHtml(name) + "</span>" : "",
                 '<span class="src"></span></div>'];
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
  // A touch screen never hovers: the names stand in the headers, cut short, and a long press
  // (or a click) on a header says the whole name.
  const named = Object.keys(inNames).some((k) => k <= n && inNames[k]);
  $("grid").classList.toggle("named", named);
  for (let i = 1; i <= n; i++) {
    // The name is drawn from an attribute, so the header's own text stays its number.
    const name = inNames[i] ? ' title="' + escapeHtml(inNames[i]) + '" data-name="' +
                              escapeHtml(inNames[i]) + '"' : "";
    parts.push('<div class="colhead" data-input="', i, '"', name, ">", i, "</div>");
  }
  parts.push("</div>");
  for (let o = 1; o <= Math.min(m, FIRST_ROWS); o++) parts.push(rowHtml(o, outNames));
  const grid = $("grid");
  grid.innerHTML = parts.join("");
  collectRows(grid);
  showChosen();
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
    showChosen();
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

function showChosen() {
  for (const cell of document.querySelectorAll("#grid .cell.chosen")) cell.classList.remove("chosen");
  for (const [o, i] of chosen) {
    if (o > rows.length || i > state.inputs) { chosen.delete(o); continue; }
    rows[o - 1][i - 1].classList.add("chosen");
  }
}

function showRouting() {
  const entries = shownEntries(), pending = shownPending();
  for (let o = 0; o < rows.length; o++) {
    const input = entries[o] || 0, waiting = pending[o] || 0;
    if (input !== lit[o]) {
      const at = [lit[o]];
      mark(rows[o], at, input, "on");
      lit[o] = at[0];
      // The source as text on the row: "3 Projector left ← 5 Camera 2".
      const src = rows[o].length ? rows[o][0].parentNode.querySelector(".src") : null;
      if (src) src.textContent = input >= 1 && input <= state.inputs
        ? "← " + portText(state.names.inputs, input) : "";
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
  return { ok: response.ok, status: response.status, reason: reasonText(answer.error || ""),
           answer };
}

// The API states its refusals in English for every client; the Chinese page says the ones a
// person can meet in its own language. One it does not know is shown as the server said it.
const REASONS_ZH = [
  [/^output (\d+) is locked$/, "输出 $1 已锁定"],
  [/^VGA only cannot be switched for ports above 99$/, "端口号大于 99 时不能“仅VGA”切换"],
  [/^VGA only takes one route of ports up to 99$/, "“仅VGA”只能执行一路端口号不大于 99 的切换"],
  [/^no such port$/, "没有这个端口"],
  [/^nothing is preselected$/, "没有预选的切换"],
  [/^every preselected output is locked$/, "预选的输出都已锁定"],
  [/^output (\d+) is preselected twice$/, "输出 $1 被预选了两次"],
  [/^preset (\d+) names no output-input pair$/, "预案 $1 没有任何输出-输入对"],
  [/^every output of preset (\d+) is locked$/, "预案 $1 的输出都已锁定"],
  [/^no preset file was given$/, "没有指定预案文件"],
  [/^the command is empty$/, "命令为空"],
  [/^raw commands are off \(start with --http-raw\)$/, "不允许发送任意命令（启动时加 --http-raw）"],
  [/^sign in first: the token is missing or wrong$/, "请先登录：令牌缺少或不正确"],
  [/^requests from another origin are refused$/, "拒绝来自其他网页的请求"],
  [/^the body is too large/, "请求内容太大"],
  [/^the matrix cannot be reached: its serial device is gone/,
    "无法连接矩阵：串口设备已断开（正在等待重连），命令未发送"],
  [/^(output|input|index) (\S+) is outside (\d+)\.\.(\d+)$/, (m, what, n, low, high) =>
    ({ output: "输出", input: "输入", index: "预案" }[what]) + " " + n + " 不在 " + low + "～" +
    high + " 之内"]
];

function reasonText(reason) {
  if (T !== TEXTS.zh) return reason;
  for (const [pattern, text] of REASONS_ZH)
    if (pattern.test(reason)) return reason.replace(pattern, text);
  return reason;
}

function choose(output, input) {
  if (chosen.get(output) === input) chosen.delete(output); // a second tap lets it go
  else { chosen.delete(output); chosen.set(output, input); }
  showChosen();
  say(fill(T.chosen, { n: chosen.size }));
}

async function take() {
  if (chosen.size === 0) { say(T.nothing, true); return; }
  const routes = Array.from(chosen, ([output, input]) => ({ output, input }));
  const result = await post("/api/take", { routes, mode });
  if (!result.ok) { say(fill(T.refused, { r: result.reason }), true); return; }
  chosen.clear();
  showChosen();
  const skipped = result.answer.skippedLocked || [];
  say(fill(T.taken, { n: routes.length - skipped.length }) +
      (skipped.length ? fill(T.skipped, { l: skipped.join(", ") }) : ""));
}

function setTakeMode(on) {
  takeMode = on;
  $("take-mode").setAttribute("aria-pressed", String(on));
  $("take").hidden = !on;
  $("take-clear").hidden = !on;
  if (!on) { chosen.clear(); showChosen(); }
}

function modeWord(name) {
  return T.modes[name] || name;
}

async function showHistory() {
  const output = Number($("history-output").value) || 0;
  const query = "/api/history?limit=100" + (output > 0 ? "&output=" + output : "");
  let answer;
  try {
    const response = await fetch(query, { credentials: "same-origin" });
    answer = await response.json();
    if (!response.ok) { say(fill(T.refused, { r: answer.error || "" }), true); return; }
  } catch (e) { say(T.failed, true); return; }
  const body = $("history-rows");
  body.textContent = "";
  if (!answer.available || answer.rows.length === 0) {
    const tr = body.insertRow();
    const td = tr.insertCell();
    td.colSpan = 5;
    td.textContent = answer.available ? T.historyNone : T.historyOff;
    return;
  }
  const names = state.names;
  for (const row of answer.rows) {
    const tr = body.insertRow();
    tr.className = "history-row";
    const routes = row.routes.map((r) => portText(names.outputs, r.output) + " ← " +
                                         portText(names.inputs, r.input)).join(", ");
    const cells = [new Date(row.at).toLocaleString(document.documentElement.lang),
                   row.origin + (row.actor ? " · " + row.actor : ""), modeWord(row.mode), routes,
                   row.bytes];
    cells.forEach((text, k) => {
      const td = tr.insertCell();
      td.textContent = text;
      if (k === 4) td.className = "bytes";
    });
  }
}

function sayPortName(head) {
  const input = head.dataset.input;
  say(input ? T.input + " " + portText(state.names.inputs, Number(input))
            : T.output + " " + portText(state.names.outputs, Number(head.dataset.output)));
}

async function tap(cell) {
  const output = Number(cell.dataset.output), input = Number(cell.dataset.input);
  if (takeMode) { choose(output, input); return; }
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
    else if (message.type === "routing") {
      applyRouting(message);
      if (!$("history").hidden) showHistory();
    }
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
    const head = event.target.closest(".colhead, .rowhead");
    if (head) sayPortName(head);
  });
  let press = null;
  $("grid").addEventListener("pointerdown", (event) => {
    const head = event.target.closest(".colhead, .rowhead");
    if (head) press = setTimeout(() => sayPortName(head), 500);
  });
  for (const end of ["pointerup", "pointercancel", "pointerleave"])
    $("grid").addEventListener(end, () => clearTimeout(press));
  $("preset-list").addEventListener("click", (event) => {
    const button = event.target.closest("button.recall");
    if (button) recall(Number(button.dataset.index));
  });
  $("take-mode").textContent = T.takeMode;
  $("take").textContent = T.take;
  $("take-clear").textContent = T.takeClear;
  $("take-mode").addEventListener("click", () => setTakeMode(!takeMode));
  $("take").addEventListener("click", take);
  $("take-clear").addEventListener("click", () => { chosen.clear(); showChosen(); });
  $("history-open").textContent = T.history;
  $("history-title").textContent = T.history;
  $("history-output-label").textContent = T.historyOutput;
  $("history-close").textContent = T.close;
  for (const text of T.historyHead) {
    const th = document.createElement("th");
    th.textContent = text;
    $("history-head").appendChild(th);
  }
  $("history-open").addEventListener("click", () => { $("history").hidden = false; showHistory(); });
  $("history-close").addEventListener("click", () => { $("history").hidden = true; });
  $("history-output").addEventListener("change", showHistory);
  document.addEventListener("keydown", (event) => {
    // Enter takes where it would press nothing else: on the page or the grid, not on a button.
    const free = event.target === document.body || event.target.closest("#gridbox");
    if (takeMode && $("history").hidden && (event.key === "F9" || (event.key === "Enter" && free))) {
      event.preventDefault();
      take();
    }
  });
  $("live").textContent = T.liveOff;
  const response = await fetch("/api/state", { credentials: "same-origin" });
  if (response.status === 401) { window.location.assign("/login"); return; }
  applyState(await response.json());
  document.body.dataset.ready = "true";
  connectLive();
}

start();
