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
    presetsUtf8: "预案文件看起来是 UTF-8 文本，预案名称无法识别；请另存为 GBK 编码",
    origins: { grid: "网格", "control page": "控制页", "port list": "端口列表", preset: "预案",
               scheduler: "定时调度", undo: "撤销", browser: "浏览器",
               "videohub client": "路由协议客户端", mqtt: "MQTT" },
    roles: { admin: "管理员", operator: "操作员" },
    notDone: "未完成：{r}", cancel: "取消", save: "保存",
    salvoSave: "保存为预案", salvoTitle: "保存为预案",
    salvoChosen: "预选的 {n} 个切换，{m}", salvoShown: "当前显示的 {n} 个切换，{m}",
    salvoVga: "“仅VGA”的切换不能存为预案（预案按端口表切换，没有仅VGA的形式）",
    salvoNothing: "没有可保存的切换：没有预选，也没有已知的路由", salvoSaved: "已保存预案：{n}",
    rename: "改名", remove: "删除", renameTitle: "预案改名", removeTitle: "删除预案",
    removeText: "删除预案“{n}”？", renamed: "预案已改名：{n}", removed: "已删除预案：{n}",
    edit: "编辑", editHint: "编辑：点输入或输出的标题可改名，点“锁定”可锁定或解锁输出",
    portTitle: "{k} {p} 名称", portText: "名称最多 32 个字符；留空则删除名称",
    named: "{k} {p} 已命名：{n}", unnamed: "{k} {p} 的名称已删除",
    lock: "锁定", lockedNow: "输出 {o} 已锁定", unlockedNow: "输出 {o} 已解锁",
    otherLanguage: "English", zoomIn: "放大格子", zoomOut: "缩小格子"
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
    presetsUtf8: "The preset file looks like UTF-8 text, so its names cannot be read: save it as GBK",
    origins: { grid: "Grid", "control page": "Control page", "port list": "Port list",
               preset: "Preset", scheduler: "Scheduler", undo: "Undo", browser: "Browser",
               "videohub client": "Videohub client", mqtt: "MQTT" },
    roles: { admin: "admin", operator: "operator" },
    notDone: "Not done: {r}", cancel: "Cancel", save: "Save",
    salvoSave: "Save as preset", salvoTitle: "Save as preset",
    salvoChosen: "The {n} preselected switches, {m}", salvoShown: "The {n} switches shown, {m}",
    salvoVga: "VGA-only switches cannot be saved as a preset (a preset is a port list, " +
              "which has no VGA-only form)",
    salvoNothing: "Nothing to save: nothing is preselected and no routing is known",
    salvoSaved: "Preset saved: {n}",
    rename: "Rename", remove: "Delete", renameTitle: "Rename preset", removeTitle: "Delete preset",
    removeText: "Delete the preset \"{n}\"?", renamed: "Preset renamed: {n}",
    removed: "Preset deleted: {n}",
    edit: "Edit", editHint: "Edit: tap an input's or an output's header to name it, " +
                            "\"Lock\" to lock or unlock an output",
    portTitle: "Name of {k} {p}", portText: "At most 32 characters; empty removes the name",
    named: "{k} {p} is now named {n}", unnamed: "{k} {p} has no name now",
    lock: "Lock", lockedNow: "Output {o} locked", unlockedNow: "Output {o} unlocked",
    otherLanguage: "中文", zoomIn: "Larger cells", zoomOut: "Smaller cells"
  }
};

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

// The API states its refusals in English for every client, but for the preset file's own
// errors, which come in the server's language; each page says every refusal in its own language.
// One it does not know is shown as the server said it.
const FIELDS_ZH = { output: "输出", input: "输入", index: "预案", port: "端口", name: "名称",
                    seen: "原名称", before: "起点", limit: "条数", routes: "切换列表",
                    kind: "端口类型", locked: "锁定", command: "命令", since: "起始时间" };
const fieldZh = (field) => FIELDS_ZH[field] || field;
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
  [/^the body is too large.*$/, "请求内容太大"],
  [/^the matrix cannot be reached: its serial device is gone.*$/,
    "无法连接矩阵：串口设备已断开（正在等待重连），命令未发送"],
  [/^this needs the admin role: sign in with the admin token$/, "需要管理员权限：请用管理员令牌登录"],
  [/^a name cannot hold a control character$/, "名称不能含控制字符"],
  [/^a name has at most (\d+) characters$/, "名称最多 $1 个字符"],
  [/^the name is empty$/, "名称为空"],
  [/^the name holds a line break or a control character$/, "名称不能含换行或控制字符"],
  [/^the name holds "\/\/", which starts a comment in the preset file$/,
    "名称不能含“//”（在预案文件中它表示注释）"],
  [/^the name holds characters the preset file \(GBK\) cannot keep$/,
    "名称含有预案文件（GBK 编码）无法保存的字符"],
  [/^the name is longer than (\d+) bytes in the preset file$/, "名称在预案文件中超过 $1 字节"],
  [/^the name begins with an invisible byte-order mark \(U\+FEFF\)$/,
    "名称以不可见的字节顺序标记（U+FEFF）开头"],
  [/^the preset routes nothing$/, "预案中没有任何切换"],
  [/^a preset cannot route VGA alone$/, "预案不能“仅VGA”切换"],
  [/^no preset file was given, so none can be written$/, "没有指定预案文件，无法保存"],
  [/^preset (\d+) has changed in the file meanwhile: look at the list again$/,
    "预案 $1 在文件中已被改动：请重新查看列表"],
  [/^the preset file looks like UTF-8 text, not GBK: saving would drop the presets it holds; save it as GBK first$/,
    "预案文件看起来是 UTF-8 文本而不是 GBK：保存会丢失其中的预案；请先将它另存为 GBK 编码"],
  [/^the preset file holds binary data \(byte (\d+)\): saving would drop what it holds$/,
    "预案文件含有二进制数据（第 $1 字节）：保存会丢失其中的内容"],
  [/^the preset file has text outside every preset \(line (\d+)\): saving would drop it$/,
    "预案文件第 $1 行的文字不属于任何预案：保存会丢失它"],
  [/^another program is writing the preset file; nothing was changed, try again$/,
    "另一个程序正在写入预案文件，未作改动，请重试"],
  [/^at most (\d+) routes at once$/, "一次最多 $1 个切换"],
  [/^'(\w+)' must be a whole number from (\d+) to (\d+)$/,
    (m, field, low, high) => fieldZh(field) + "须为 " + low + "～" + high + " 的整数"],
  [/^(\w+) (\S+) is outside (\d+)\.\.(\d+)$/, (m, field, n, low, high) =>
    fieldZh(field) + " " + n + " 不在 " + low + "～" + high + " 之内"],
  [/^bad JSON at offset (\d+).*$/, "请求内容不是有效的 JSON（第 $1 个字符处）"],
  [/^the body must be a JSON object$/, "请求内容须为 JSON 对象"],
  [/^the body must be sent as application\/json$/, "请求内容须以 JSON 格式发送"],
  [/^unknown field '(.*)'$/, "未知的字段“$1”"],
  [/^'(\w+)' is missing$/, (m, field) => "缺少" + fieldZh(field)],
  [/^'(\w+)' must be a whole number$/, (m, field) => fieldZh(field) + "须为整数"],
  [/^'(\w+)' must be a (text|string)$/, (m, field) => fieldZh(field) + "须为文字"],
  [/^'routes' must be a list of \{output, input\}$/, "切换列表须为输出和输入的列表"],
  [/^each route must be \{output, input\}$/, "每个切换须只含一个输出和一个输入"],
  [/^mode must be one of all, video, vga, audio$/, "切换方式须为 全部、仅视频、仅VGA、仅音频 之一"],
  [/^'kind' must be input or output$/, "端口类型须为输入或输出"],
  [/^'locked' must be true or false$/, "锁定须为是或否"],
  [/^'since' must be a date and time \(ISO 8601\) or milliseconds$/,
    "起始时间须为日期时间（ISO 8601）或毫秒数"],
  [/^too many wrong tokens: try again in (\d+) s$/, "令牌错误次数过多：请 $1 秒后再试"],
  [/^(\w+) is not allowed here$/, "这里不接受 $1 请求"],
  [/^no such request$/, "没有这个请求"],
  [/^no such page$/, "没有这个页面"],
  [/^live updates come over a WebSocket, and too many listen now$/,
    "实时更新须经由 WebSocket 连接，且现在连接的页面过多"],
  [/^too many pages listen now$/, "现在接收实时更新的页面过多"],
  [/^the request took too long$/, "请求用时过长"],
  [/^the request's head is too long$/, "请求头过长"]
];

// The preset file's errors come in the server's language, as its window says them: "无法写入预案
// 文件 "/etc/ostrel/x.vxp"：无法建立锁文件" or "Cannot write the preset file "…": its lock file
// cannot be made". Either is said in the page's language; the system's own words for why (a
// file system's error) stay as they came.
const FILE_VERBS = [["打开", "open"], ["读取", "read"], ["创建", "create"], ["写入", "write"]];
const FILE_WHYS = [["这是一个目录", "it is a folder"], ["另一个程序正在写入它", "another program is writing it"],
                   ["无法建立锁文件", "its lock file cannot be made"]];

function fileErrorText(reason, english) {
  const zh = /^无法(\S+?)预案文件 "(.*)"：(.*)$/.exec(reason);
  const en = /^Cannot (\w+) the preset file "(.*)": (.*)$/.exec(reason);
  const found = zh || en;
  if (!found) return null;
  const side = zh ? 0 : 1;
  const verb = FILE_VERBS.find((v) => v[side] === found[1]);
  if (!verb) return null;
  const why = FILE_WHYS.find((w) => w[side] === found[3]);
  const whyText = why ? why[english ? 1 : 0] : found[3];
  return english ? "Cannot " + verb[1] + ' the preset file "' + found[2] + '": ' + whyText
                 : "无法" + verb[0] + '预案文件 "' + found[2] + '"：' + whyText;
}

function reasonText(reason) {
  const english = T === TEXTS.en;
  const file = fileErrorText(reason, english);
  if (file !== null) return file;
  if (english) return reason;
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

// The page's own dialog: a title, a line of text, a name field unless `value` is left out, and
// two buttons. `act(name)` does the work and gives back a refusal to show in the dialog, which
// then stays open for another try, or nothing to close it. It never blocks the page: the live
// channel goes on drawing behind it.
let dialogAct = null;

function openDialog({ title, text, value, ok, danger, act }) {
  $("ask-title").textContent = title;
  $("ask-text").textContent = text;
  const field = $("ask-name");
  field.hidden = value === undefined;
  field.value = value || "";
  $("ask-error").textContent = "";
  $("ask-ok").textContent = ok;
  $("ask-ok").classList.toggle("danger", !!danger);
  $("ask-ok").disabled = false;
  dialogAct = act;
  $("ask").showModal();
  if (!field.hidden) field.focus();
}

async function submitDialog(event) {
  event.preventDefault();
  const act = dialogAct;
  if (!act || $("ask-ok").disabled) return;
  $("ask-ok").disabled = true; // one request per press, however fast the taps come
  let problem;
  try { problem = await act($("ask-name").value); } finally { $("ask-ok").disabled = false; }
  if (dialogAct !== act) return; // cancelled meanwhile
  if (problem) { $("ask-error").textContent = problem; return; }
  $("ask").close();
}

// What "save as preset" keeps: the routes preselected for a take when there are any, otherwise
// every output of the shown routing whose input is known.
function salvoRoutes() {
  if (takeMode && chosen.size > 0)
    return { preselected: true,
             routes: Array.from(chosen, ([output, input]) => ({ output, input })) };
  const entries = shownEntries(), routes = [];
  for (let o = 1; o <= state.outputs; o++) {
    const input = entries[o - 1] || 0;
    if (input >= 1 && input <= state.inputs) routes.push({ output: o, input });
  }
  return { preselected: false, routes };
}

function saveSalvo() {
  // A preset is switched as a port list, and a port list has no form for VGA alone.
  if (mode === "vga") { say(T.salvoVga, true); return; }
  const { preselected, routes } = salvoRoutes();
  if (routes.length === 0) { say(T.salvoNothing, true); return; }
  const salvoMode = mode;
  openDialog({
    title: T.salvoTitle, value: "", ok: T.save,
    text: fill(preselected ? T.salvoChosen : T.salvoShown,
               { n: routes.length, m: modeWord(salvoMode) }),
    act: async (name) => {
      const result = await post("/api/presets/add", { name, routes, mode: salvoMode });
      if (!result.ok) return result.reason;
      say(fill(T.salvoSaved, { n: name.trim() }));
      return null;
    }
  });
}

function presetLabel(index) {
  return state.presets[index - 1].name || "#" + index;
}

// A rename or a delete of the entry the page shows at `index`. When the file no longer has that
// entry there, the dialog's question is void: it closes, and the page says why and shows the list
// as it is now.
async function editPreset(path, body, done) {
  const result = await post(path, body);
  if (result.ok) { say(done()); return null; }
  if (result.status !== 409) return result.reason;
  say(fill(T.notDone, { r: result.reason }), true);
  await refreshState();
  return null;
}

function renamePreset(index) {
  const seen = state.presets[index - 1].name;
  openDialog({
    title: T.renameTitle, text: presetLabel(index), value: seen, ok: T.save,
    act: (name) => editPreset("/api/presets/rename", { index, seen, name },
                              () => fill(T.renamed, { n: name.trim() }))
  });
}

function deletePreset(index) {
  const seen = state.presets[index - 1].name, label = presetLabel(index);
  openDialog({
    title: T.removeTitle, text: fill(T.removeText, { n: label }), ok: T.remove, danger: true,
    act: () => editPreset("/api/presets/delete", { index, seen },
                          () => fill(T.removed, { n: label }))
  });
}

function nameDialog(head) {
  const input = head.classList.contains("colhead");
  const port = Number(input ? head.dataset.input : head.dataset.output);
  const kind = input ? T.input : T.output;
  const names = input ? state.names.inputs : state.names.outputs;
  openDialog({
    title: fill(T.portTitle, { k: kind, p: port }), text: T.portText, value: names[port] || "",
    ok: T.save,
    act: async (name) => {
      const result = await post("/api/names", { kind: input ? "input" : "output", port, name });
      if (!result.ok) return result.reason;
      say(name.trim() ? fill(T.named, { k: kind, p: port, n: name.trim() })
                      : fill(T.unnamed, { k: kind, p: port }));
      return null;
    }
  });
}

async function toggleLock(output) {
  const lock = !locked.has(output);
  const result = await post("/api/locks", { output, locked: lock });
  if (!result.ok) { say(fill(T.notDone, { r: result.reason }), true); return; }
  say(fill(lock ? T.lockedNow : T.unlockedNow, { o: output }));
}

function setEditing(on) {
  editing = on && isAdmin();
  $("edit-mode").setAttribute("aria-pressed", String(editing));
  $("grid").classList.toggle("editing", editing);
  if (state) buildGrid(); // the rows gain or lose their lock toggles
  say(editing ? T.editHint : "");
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
