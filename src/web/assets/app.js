// The matrix panel in the browser: draws the grid from /api/state, keeps it current from the
// live channel, and switches through the JSON API only. Its texts are in texts.js.
"use strict";

// The language the server chose for this browser (its toggle, else its Accept-Language); the
// toggle switches it in place.
let T = TEXTS[document.documentElement.lang === "en" ? "en" : "zh"];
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
let editing = false;   // an admin's edit mode: headers rename their port, rows show a lock toggle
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

function isAdmin() {
  return !!state && !!state.user && state.user.role === "admin";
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
                 name ? ' title="' + escapeHtml(name) + '"' : "", ">",
                 editing ? '<button type="button" class="lock" data-output="' + o +
                           '" aria-pressed="' + isLocked + '">' + escapeHtml(T.lock) + "</button>"
                         : "",
                 '<span class="num">', o, "</span>",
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
    if (isAdmin()) {
      // Kept together: where the list is narrow they go under the name as one pair.
      const edits = document.createElement("span");
      edits.className = "preset-edit";
      for (const [cls, word] of [["rename", T.rename], ["delete", T.remove]]) {
        const edit = document.createElement("button");
        edit.type = "button";
        edit.className = cls;
        edit.dataset.index = k + 1;
        edit.textContent = word;
        edits.appendChild(edit);
      }
      li.appendChild(edits);
    }
    list.appendChild(li);
  });
}

function showUser() {
  const user = state.user || { role: "operator", name: "" };
  const role = T.roles[user.role] || user.role;
  const shown = $("user");
  shown.textContent = user.name ? user.name + " · " + role : role;
  shown.dataset.role = user.role;
  $("salvo-save").hidden = !isAdmin();
  $("edit-mode").hidden = !isAdmin();
  if (!isAdmin() && editing) setEditing(false);
}

function applyState(next) {
  const rebuild = !state || next.inputs !== state.inputs || next.outputs !== state.outputs ||
                  JSON.stringify(next.names) !== JSON.stringify(state.names) ||
                  JSON.stringify(next.locked) !== JSON.stringify(state.locked);
  const presetsChanged = !state || JSON.stringify(next.presets) !== JSON.stringify(state.presets) ||
                         next.presetsLookLikeUtf8 !== state.presetsLookLikeUtf8;
  const userChanged = !!next.user &&
                      JSON.stringify(next.user) !== JSON.stringify(state && state.user);
  state = Object.assign(state || {}, next);
  if (userChanged) showUser();
  if (rebuild) buildGrid(); else showRouting();
  if (presetsChanged || userChanged) showPresets();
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

function reasonText(reason) {
  return reasonIn(T === TEXTS.en ? "en" : "zh", reason);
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

// The viewer's local time in one numeric form, whatever the browser's own locale says:
// "2026-12-16 14:03:11" in either language.
function localTime(iso) {
  const t = new Date(iso);
  if (isNaN(t.getTime())) return iso;
  const two = (n) => String(n).padStart(2, "0");
  return t.getFullYear() + "-" + two(t.getMonth() + 1) + "-" + two(t.getDate()) + " " +
         two(t.getHours()) + ":" + two(t.getMinutes()) + ":" + two(t.getSeconds());
}

async function showHistory() {
  const output = Number($("history-output").value) || 0;
  const query = "/api/history?limit=100" + (output > 0 ? "&output=" + output : "");
  let answer;
  try {
    const response = await fetch(query, { credentials: "same-origin" });
    answer = await response.json();
    if (!response.ok) { say(fill(T.notDone, { r: reasonText(answer.error || "") }), true); return; }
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
    const cells = [localTime(row.at),
                   (T.origins[row.origin] || row.origin) + (row.actor ? " · " + row.actor : ""),
                   modeWord(row.mode), routes, row.bytes];
    cells.forEach((text, k) => {
      const td = tr.insertCell();
      if (k === 0) { // a narrow screen breaks the moment between its date and its time only
        td.className = "at";
        text.split(" ").forEach((part, n) => {
          if (n > 0) td.append(" ");
          const span = document.createElement("span");
          span.textContent = part;
          td.appendChild(span);
        });
      } else {
        td.textContent = text;
      }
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

async function refreshState() {
  try {
    const response = await fetch("/api/state", { credentials: "same-origin" });
    if (response.ok) applyState(await response.json());
  } catch (e) { /* the live channel brings it once the server is back */ }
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

// Every fixed text of the page, in the language of T.
function applyTexts() {
  document.documentElement.lang = T === TEXTS.en ? "en" : "zh-CN";
  document.title = "Ostrel · " + T.title;
  $("title").textContent = T.title;
  $("presets-title").textContent = T.presets;
  $("logout").textContent = T.logout;
  for (const b of document.querySelectorAll("#modes button")) b.textContent = T.modes[b.dataset.mode];
  $("salvo-save").textContent = T.salvoSave;
  $("edit-mode").textContent = T.edit;
  $("ask-cancel").textContent = T.cancel;
  $("take-mode").textContent = T.takeMode;
  $("take").textContent = T.take;
  $("take-clear").textContent = T.takeClear;
  $("history-open").textContent = T.history;
  $("history-title").textContent = T.history;
  $("history-output-label").textContent = T.historyOutput;
  $("history-close").textContent = T.close;
  $("history-head").textContent = "";
  for (const text of T.historyHead) {
    const th = document.createElement("th");
    th.textContent = text;
    $("history-head").appendChild(th);
  }
  const toggle = $("lang-toggle");
  toggle.textContent = T.otherLanguage;
  toggle.lang = T === TEXTS.en ? "zh-CN" : "en";
  $("zoom-in").setAttribute("aria-label", T.zoomIn);
  $("zoom-in").title = T.zoomIn;
  $("zoom-out").setAttribute("aria-label", T.zoomOut);
  $("zoom-out").title = T.zoomOut;
  $("live").textContent = $("live").dataset.state === "on" ? T.liveOn : T.liveOff;
}

// The toggle: the page says everything again in the other language at once, keeping what this
// browser has preselected, and the choice is kept in a cookie the server reads for its pages.
function toggleLanguage() {
  const next = T === TEXTS.en ? "zh" : "en";
  document.cookie = "ostrel_lang=" + next + "; Path=/; Max-Age=31536000; SameSite=Strict";
  T = TEXTS[next];
  applyTexts();
  say("");
  if (!state) return;
  showUser();
  buildGrid();
  showPresets();
  showLink();
  if (!$("history").hidden) showHistory();
}

// The cells' size: the style's own for the screen, or one chosen with + and −, kept in this
// browser. A finger's target never gets smaller than 44 px on a touch screen.
const CELL_SIZES = [34, 44, 52, 64, 80];
function smallestCell() {
  return matchMedia("(pointer: coarse), (max-width: 760px)").matches ? 44 : 34;
}
function cellSize() {
  const chosenSize = Number(localStorage.getItem("ostrel.cell"));
  return CELL_SIZES.includes(chosenSize) ? Math.max(chosenSize, smallestCell()) : 0;
}
function applyZoom() {
  const size = cellSize();
  const grid = $("grid");
  if (size) grid.style.setProperty("--cell", size + "px"); else grid.style.removeProperty("--cell");
  const shown = size || parseFloat(getComputedStyle(grid).getPropertyValue("--cell")) || 44;
  $("zoom-out").disabled = shown <= smallestCell();
  $("zoom-in").disabled = shown >= CELL_SIZES[CELL_SIZES.length - 1];
}
function zoom(step) {
  const grid = $("grid");
  const now = cellSize() || parseFloat(getComputedStyle(grid).getPropertyValue("--cell")) || 44;
  const sizes = CELL_SIZES.filter((size) => size >= smallestCell());
  let at = sizes.findIndex((size) => size >= now);
  if (at < 0) at = sizes.length - 1;
  const next = sizes[Math.min(sizes.length - 1, Math.max(0, at + step))];
  localStorage.setItem("ostrel.cell", String(next));
  applyZoom();
}

async function start() {
  applyTexts();
  applyZoom();
  $("lang-toggle").addEventListener("click", toggleLanguage);
  $("zoom-in").addEventListener("click", () => zoom(1));
  $("zoom-out").addEventListener("click", () => zoom(-1));
  for (const b of document.querySelectorAll("#modes button"))
    b.addEventListener("click", () => setMode(b.dataset.mode));
  $("grid").addEventListener("click", (event) => {
    const lock = event.target.closest("button.lock");
    if (lock) { toggleLock(Number(lock.dataset.output)); return; }
    const cell = event.target.closest(".cell");
    // While editing, a slip of the finger onto the grid switches nothing.
    if (cell) { if (editing) say(T.editHint); else tap(cell); }
    const head = event.target.closest(".colhead[data-input], .rowhead");
    if (head) { if (editing) nameDialog(head); else sayPortName(head); }
  });
  let press = null;
  $("grid").addEventListener("pointerdown", (event) => {
    const head = event.target.closest(".colhead, .rowhead");
    if (head && !editing) press = setTimeout(() => sayPortName(head), 500);
  });
  for (const end of ["pointerup", "pointercancel", "pointerleave"])
    $("grid").addEventListener(end, () => clearTimeout(press));
  $("preset-list").addEventListener("click", (event) => {
    const button = event.target.closest("button");
    if (!button) return;
    const index = Number(button.dataset.index);
    if (button.classList.contains("recall")) recall(index);
    else if (button.classList.contains("rename")) renamePreset(index);
    else if (button.classList.contains("delete")) deletePreset(index);
  });
  $("salvo-save").addEventListener("click", saveSalvo);
  $("edit-mode").addEventListener("click", () => setEditing(!editing));
  $("ask-cancel").addEventListener("click", () => $("ask").close());
  $("ask").addEventListener("close", () => { dialogAct = null; });
  $("ask-form").addEventListener("submit", submitDialog);
  $("take-mode").addEventListener("click", () => setTakeMode(!takeMode));
  $("take").addEventListener("click", take);
  $("take-clear").addEventListener("click", () => { chosen.clear(); showChosen(); });
  $("history-open").addEventListener("click", () => { $("history").hidden = false; showHistory(); });
  $("history-close").addEventListener("click", () => { $("history").hidden = true; });
  $("history-output").addEventListener("change", showHistory);
  document.addEventListener("keydown", (event) => {
    // Enter takes where it would press nothing else: on the page or the grid, not on a button.
    const free = event.target === document.body || event.target.closest("#gridbox");
    if (takeMode && $("history").hidden && !$("ask").open &&
        (event.key === "F9" || (event.key === "Enter" && free))) {
      event.preventDefault();
      take();
    }
  });
  const response = await fetch("/api/state", { credentials: "same-origin" });
  if (response.status === 401) { window.location.assign("/login"); return; }
  applyState(await response.json());
  document.body.dataset.ready = "true";
  connectLive();
}

start();
