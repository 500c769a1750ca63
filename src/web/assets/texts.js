// The browser panel's texts in its two languages, and the server's refusals said in either.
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

// A refusal as the server gave it, said in `language` ("en" or "zh").
function reasonIn(language, reason) {
  const english = language === "en";
  const file = fileErrorText(reason, english);
  if (file !== null) return file;
  if (english) return reason;
  for (const [pattern, text] of REASONS_ZH)
    if (pattern.test(reason)) return reason.replace(pattern, text);
  return reason;
}
